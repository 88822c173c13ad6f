#pragma once
// What the page files share: building controls, reading them back, the RTP/UDP group that
// the global page and a station both show, and the station index the pages may show.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/settings.h"
#include "setup/model/edit_rules.h"
#include "setup/model/format_lists.h"
#include "setup/model/setup_pages.h"

namespace tavo::setup {

Control Edit(const std::string& id, const std::string& label, const std::string& text);
// A number edit showing `stored`, holding only the characters it reads.
Control Number(const std::string& id, const std::string& label, NumberEdit edit, int32_t stored);
Control Check(const std::string& id, const std::string& label, bool checked,
              OnChange onChange = OnChange::Nothing);
// `selected` is kept inside the list (-1 for an empty one).
Control Combo(const std::string& id, const std::string& label, std::vector<std::string> items,
              int selected, OnChange onChange = OnChange::ReadBack);
Control Button(const std::string& id, const std::string& label);

std::vector<std::string> Texts(std::span<const ListItem> items);
// The entry holding `value`; the first when none does.
int PositionOf(std::span<const ListItem> items, int32_t value);
std::vector<std::string> Kbps(const std::vector<int>& rates);

// Read helpers: a control missing from what the window handed back leaves the value alone.
template <typename T>
void ReadCheck(const Controls& c, const char* id, T& value) {
    if (const Control* k = FindControl(c, id))
        value = static_cast<T>(k->checked ? 1 : 0);
}
template <typename T>
void ReadIndex(const Controls& c, const char* id, T& value, int offset = 0) {
    if (const Control* k = FindControl(c, id); k && k->selected >= 0)
        value = static_cast<T>(k->selected + offset);
}
// A hidden list was not offered, so its value stays as stored (a bit rate the shown list could
// not hold is not cut by a visit to the page).
template <typename T>
void ReadShownIndex(const Controls& c, const char* id, T& value) {
    if (const Control* k = FindControl(c, id); k && k->visible)
        ReadIndex(c, id, value);
}
void ReadText(const Controls& c, const char* id, std::string& value);
// False (with the reason) when the edit's text is refused; the value then stays.
bool ReadNumber(const Controls& c, const char* id, NumberEdit edit, int32_t& value,
                std::string& message);

// The RTP/UDP controls of the global page and of a station: the same fields in both records,
// but for the compatibility mode's name. `visible` false adds them hidden.
void AppendRtp(Controls& out, const Settings& r, uint8_t compatibility, bool visible);
void AppendRtp(Controls& out, const Station& r, uint8_t compatibility, bool visible);
bool ReadRtp(const Controls& c, Settings& r, uint8_t& compatibility, std::string& message);
bool ReadRtp(const Controls& c, Station& r, uint8_t& compatibility, std::string& message);

// The stations the table holds, and `index` kept among them (0 for an empty table).
int StationCount(const Settings& s);
int ClampStation(const Settings& s, int index);

}  // namespace tavo::setup
