/*
 * Builds the station chooser's rows from the settings table and orders them by flag bits: by table
 * index when sorting is off, otherwise by last-use time or by case-folded name. Header clicks and
 * the Sort box only rewrite these bits. StationHeaderImages reads the same bits, with the same
 * priority as the comparison, so the arrows match the order shown.
 */
#include "ui/model/station_order.h"

#include <algorithm>
#include <tuple>

namespace tavo::ui {

namespace station_images {
int IconOf(int image) {
    // Image indices 0 to 3 map to the icons in list order; kNone and any other value give 0.
    static constexpr int kIcons[] = {155, 154, 153, 162};
    return image >= 0 && image < 4 ? kIcons[image] : 0;
}
}  // namespace station_images

namespace {

unsigned char Fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Letter case ignored for ASCII; other bytes compare by value, so UTF-8 texts keep code point
// order.
int CompareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = Fold(static_cast<unsigned char>(a[i]));
        const unsigned char cb = Fold(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // On a common prefix the shorter text goes first, so "ab" sorts before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Tuples compare field by field from the year down, which gives chronological order.
auto TimeKey(const StationTime& t) {
    return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
}

}  // namespace

std::string StationRowName(const Station& station) {
    return station.Name.empty() ? "\"" + station.Server + "\"" : station.Name;
}

bool NeverUsed(const StationTime& t) {
    return t.year == 0;
}

std::vector<StationRow> StationRows(const Settings& settings, int fromSettingsFile) {
    // The count is held to 0..min(kMaxStations, table size), so an out-of-range StationCount never
    // reads past Stations.
    const int count =
        std::clamp(settings.StationCount, 0,
                   static_cast<int>(std::min<size_t>(kMaxStations, settings.Stations.size())));
    std::vector<StationRow> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Station& st = settings.Stations[static_cast<size_t>(i)];
        rows.push_back({i, StationRowName(st), st.LastUsed, i >= fromSettingsFile});
    }
    return rows;
}

int CompareStationRows(const StationRow& a, const StationRow& b, int flags) {
    using namespace station_flags;
    if (!(flags & kSortOn))
        return a.index < b.index ? -1 : (a.index > b.index ? 1 : 0);
    if (flags & kByLastUse) {
        const bool neverA = NeverUsed(a.lastUsed);
        const bool neverB = NeverUsed(b.lastUsed);
        if (neverA != neverB)
            return neverA ? 1 : -1;  // never used last, whichever the direction
        const auto ka = TimeKey(a.lastUsed);
        const auto kb = TimeKey(b.lastUsed);
        if (ka == kb)
            return 0;
        // Two different times: ascending puts the older first, descending the newer.
        const bool older = ka < kb;
        if (flags & kLastUseAscending)
            return older ? -1 : 1;
        return older ? 1 : -1;
    }
    if (flags & kByName) {
        const int c = CompareNoCase(a.name, b.name);
        return (flags & kNameAscending) ? c : -c;
    }
    // Sort on with no key: "after" for every pair, which SortStationRows turns into no movement.
    return 1;
}

void SortStationRows(std::vector<StationRow>& rows, int flags) {
    std::stable_sort(rows.begin(), rows.end(), [flags](const StationRow& a, const StationRow& b) {
        // "a before b" only when the comparison says so both ways round; the keyless order,
        // which calls every row "after" every other, then moves nothing.
        return CompareStationRows(a, b, flags) < 0 && CompareStationRows(b, a, flags) > 0;
    });
}

HeaderImages StationHeaderImages(int flags) {
    using namespace station_flags;
    HeaderImages h;
    if (!(flags & kSortOn))
        return h;
    // The same key wins as in the comparison, should a file set both.
    if (flags & kByLastUse)
        h.lastUsed = (flags & kLastUseAscending) ? 1 : 0;
    else if (flags & kByName)
        h.name = (flags & kNameAscending) ? 1 : 0;
    return h;
}

int StationHeaderClicked(int flags, int column) {
    using namespace station_flags;
    if (!(flags & kSortOn))
        return flags;
    // Clicking Name while it is already the key flips its direction. Coming from Last used, the
    // stored name direction is kept. Either way the other key is cleared, so at most one key stays
    // set. Example: 0x1000B becomes 0x10003.
    if (column == 0) {
        if (flags & kByName)
            flags ^= kNameAscending;
        return (flags | kByName) & ~kByLastUse;
    }
    if (column == 1) {
        if (flags & kByLastUse)
            flags ^= kLastUseAscending;
        return (flags | kByLastUse) & ~kByName;
    }
    return flags;
}

int StationSortSwitched(int flags, bool on) {
    return on ? (flags | station_flags::kSortOn) : (flags & ~station_flags::kSortOn);
}

}  // namespace tavo::ui
