#pragma once
// The station chooser's rules without Qt: the text of each row, the sort orders behind the
// "Sort" box and the column headers, and which header shows which arrow image.
#include <string>
#include <vector>

#include "core/settings.h"

namespace tavo::ui {

// Bits of `StationChooserFlags`.
namespace station_flags {
constexpr int kNameAscending = 0x1;     // A to Z
constexpr int kByName = 0x2;            // at most one of kByName and kByLastUse is set
constexpr int kLastUseAscending = 0x4;  // oldest first
constexpr int kByLastUse = 0x8;
constexpr int kSortOn = 0x10000;  // the "Sort" box
}  // namespace station_flags

// Images of the chooser's image list, in list order (icons 155, 154, 153, 162).
namespace station_images {
constexpr int kNone = -1;
constexpr int kListFile = 3;  // a station taken from the station list file (icon 162)
// Icon number of an image index, 0 for none.
int IconOf(int image);
}  // namespace station_images

// One row of the chooser: `index` is the station's place in the table (the row's parameter).
struct StationRow {
    int index = 0;
    std::string name;  // as shown: the station's name, or its server in double quotes
    StationTime lastUsed;
    bool fromListFile = false;
};

// The shown name: `Name`, or `Server` in double quotes when the name is empty.
std::string StationRowName(const Station& station);
bool NeverUsed(const StationTime& t);

// Rows in table order for the first `count` stations (held to the table); those at or above
// `fromSettingsFile` came from the station list file.
std::vector<StationRow> StationRows(const Settings& settings, int fromSettingsFile);

// The chooser's comparison: negative when `a` goes before `b`, positive when after, 0 when the
// order says nothing. Sorting on with neither key set answers "after" for any pair.
int CompareStationRows(const StationRow& a, const StationRow& b, int flags);

// Sorts rows as the chooser shows them. A comparison that always answers "after" (sorting on
// without a key) can not order anything, so the rows keep the order they had: the sort is
// stable and only strict answers move a row.
void SortStationRows(std::vector<StationRow>& rows, int flags);

// Header images (station_images::kNone for none) of the "Name" and "Last used" columns.
struct HeaderImages {
    int name = station_images::kNone;
    int lastUsed = station_images::kNone;
    bool operator==(const HeaderImages&) const = default;
};
HeaderImages StationHeaderImages(int flags);

// A click on column 0 ("Name") or 1 ("Last used"); only acts with sorting on. Clicking the
// column already sorted by turns its direction round.
int StationHeaderClicked(int flags, int column);

// The "Sort" box clicked.
int StationSortSwitched(int flags, bool on);

}  // namespace tavo::ui
