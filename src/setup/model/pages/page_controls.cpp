/*
 * Builds the Control records the pages show and reads the values back into Settings or a Station.
 * The builders set id, kind, label and value; the read helpers find a control by id and leave the
 * value alone when it is absent. The RTP/UDP group is written once as templates over the record
 * type, and the overloads for Settings and Station instantiate them, so the global page and a
 * station page share one set of ids. Station counts are kept within both kMaxStations and the size
 * of the Stations vector.
 */
#include "setup/model/pages/page_controls.h"

#include <algorithm>

namespace tavo::setup {
namespace {

// The position in this list is stored in Qos; 0 ("Off") hides the flow-control box.
const std::vector<std::string> kQos = {"Off", "Audio/Video", "Voice"};
// The position is the stored compatibility value, so kMayah (1) is the "Mayah" entry.
const std::vector<std::string> kModes = {"None", "Mayah", "Prodys"};
const std::vector<std::string> kRequestFormats = {"MP2", "AAC-LD", "AAC-LC", "AAC-HE"};
constexpr int kMayah = 1;
// The cap applied to an MP2-type request list, so the request offers at most its first 10 rates.
constexpr size_t kRequestMp2Entries = 10;

// The request list always asks BitrateChoices for two channels, with no 64 kbps cap and protocol
// 0; only lists that UsesMp2List reports as MP2 are cut, for example 14 rates become 10.
std::vector<std::string> RequestRates(int mode) {
    std::vector<int> rates = BitrateChoices(mode, 2, false, 0, false);
    if (UsesMp2List(mode))
        rates.resize(std::min(rates.size(), kRequestMp2Entries));
    return Kbps(rates);
}

// `first` marks where this group starts, so the `visible` pass hides only these controls and not
// the ones the caller appended before them.
template <typename R>
void AppendRtpOf(Controls& out, const R& r, uint8_t compatibility, bool visible) {
    const size_t first = out.size();
    out.push_back(Check("upload64", "64kbps upload max.", r.Upload64Max, OnChange::Refill));
    out.push_back(Check("sendPassword", "Send password", r.SendPassword));
    out.push_back(Check("filterOnPassword", "Filter on password", r.FilterOnPassword));
    out.push_back(Combo("qos", "QOS", kQos, r.Qos, OnChange::Refill));
    Control flow = Check("flowControl", "Flow control", r.FlowControl);
    // QOS refills the page when it changes, so flow control appears as soon as QOS leaves "Off".
    flow.visible = r.Qos != 0;
    out.push_back(flow);
    out.push_back(Number("ttl", "TTL/HOPS", NumberEdit::Ttl, r.Ttl));
    out.push_back(Number("jitter", "Extra jitter buffer (ms)", NumberEdit::Jitter, r.Jitter10ms));
    out.push_back(Combo("compatibility", "Mode:", kModes, compatibility, OnChange::Refill));
    Control mode = Combo("requestMode", "Request input format:", kRequestFormats, r.RequestMode,
                         OnChange::Refill);
    Control rate = Combo("requestBitrate", "Bitrate(Kbps):", RequestRates(r.RequestMode),
                         r.RequestBitrateIndex);
    // The request format and rate are shown only in Mayah mode; because ReadRtpOf reads both with
    // ReadShownIndex, other modes keep their stored values.
    mode.visible = rate.visible = compatibility == kMayah;
    out.push_back(mode);
    out.push_back(rate);
    out.push_back(Number("rtpPort", "RTP-port:", NumberEdit::RtpPort, r.RtpPort));
    if (!visible)
        for (size_t i = first; i < out.size(); ++i) out[i].visible = false;
}

template <typename R>
bool ReadRtpOf(const Controls& c, R& r, uint8_t& compatibility, std::string& message) {
    ReadCheck(c, "upload64", r.Upload64Max);
    ReadCheck(c, "sendPassword", r.SendPassword);
    ReadCheck(c, "filterOnPassword", r.FilterOnPassword);
    ReadIndex(c, "qos", r.Qos);
    ReadCheck(c, "flowControl", r.FlowControl);
    // Each number edit is read even after an earlier one was refused (`&& ok` comes after the
    // call), so good edits are still stored; `message` keeps the reason of the last refusal.
    bool ok = ReadNumber(c, "ttl", NumberEdit::Ttl, r.Ttl, message);
    ok = ReadNumber(c, "jitter", NumberEdit::Jitter, r.Jitter10ms, message) && ok;
    ReadIndex(c, "compatibility", compatibility);
    // The request bit rate keeps its rate when the request format moves between the lists.
    const int oldMode = r.RequestMode;
    // The index is read before the mode so that it counts in the list the page was filled with;
    // RebaseBitrateIndex then carries it over to the new mode's list.
    ReadShownIndex(c, "requestBitrate", r.RequestBitrateIndex);
    ReadShownIndex(c, "requestMode", r.RequestMode);
    if (r.RequestMode != oldMode)
        r.RequestBitrateIndex =
            static_cast<uint8_t>(RebaseBitrateIndex(oldMode, r.RequestMode, r.RequestBitrateIndex));
    ok = ReadNumber(c, "rtpPort", NumberEdit::RtpPort, r.RtpPort, message) && ok;
    return ok;
}

}  // namespace

Control Edit(const std::string& id, const std::string& label, const std::string& text) {
    Control c;
    c.id = id;
    c.label = label;
    c.text = text;
    return c;
}

Control Number(const std::string& id, const std::string& label, NumberEdit edit, int32_t stored) {
    // The text comes from ShowEdit, so ReadNumber can tell untouched text by formatting the stored
    // value the same way.
    Control c = Edit(id, label, ShowEdit(edit, stored));
    c.maxChars = EditCharacters(edit);
    return c;
}

Control Check(const std::string& id, const std::string& label, bool checked, OnChange onChange) {
    Control c;
    c.id = id;
    c.kind = ControlKind::Check;
    c.label = label;
    c.checked = checked;
    c.onChange = onChange;
    return c;
}

Control Combo(const std::string& id, const std::string& label, std::vector<std::string> items,
              int selected, OnChange onChange) {
    Control c;
    c.id = id;
    c.kind = ControlKind::Combo;
    c.label = label;
    c.items = std::move(items);
    // The selection is clamped into the list: 5 with three items becomes 2, and -4 becomes 0. An
    // empty list gives -1, which ReadIndex skips.
    c.selected =
        c.items.empty() ? -1 : std::clamp(selected, 0, static_cast<int>(c.items.size()) - 1);
    c.onChange = onChange;
    return c;
}

Control Button(const std::string& id, const std::string& label) {
    Control c;
    c.id = id;
    c.kind = ControlKind::Button;
    c.label = label;
    return c;
}

std::vector<std::string> Texts(std::span<const ListItem> items) {
    std::vector<std::string> texts;
    for (const ListItem& i : items) texts.push_back(i.text);
    return texts;
}

// This is a linear search, so the first match wins when values repeat; an empty span also returns
// 0.
int PositionOf(std::span<const ListItem> items, int32_t value) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].value == value)
            return static_cast<int>(i);
    return 0;
}

std::vector<std::string> Kbps(const std::vector<int>& rates) {
    std::vector<std::string> texts;
    for (int r : rates) texts.push_back(std::to_string(r));
    return texts;
}

void ReadText(const Controls& c, const char* id, std::string& value) {
    if (const Control* k = FindControl(c, id))
        value = k->text;
}

bool ReadNumber(const Controls& c, const char* id, NumberEdit edit, int32_t& value,
                std::string& message) {
    const Control* k = FindControl(c, id);
    if (!k)
        return true;
    // Untouched text keeps what it shows, also a stored value the edit would refuse (a new
    // station's port 0).
    if (k->text == ShowEdit(edit, value))
        return true;
    // StoreEdit applies the edit's rules to the text; a refusal copies its reason into `message`
    // and leaves `value` as it was.
    EditValue v = StoreEdit(edit, k->text);
    if (!v.accepted) {
        message = v.message;
        return false;
    }
    value = v.stored;
    return true;
}

// These four overloads only pick the record type for the shared templates.
void AppendRtp(Controls& out, const Settings& r, uint8_t compatibility, bool visible) {
    AppendRtpOf(out, r, compatibility, visible);
}

void AppendRtp(Controls& out, const Station& r, uint8_t compatibility, bool visible) {
    AppendRtpOf(out, r, compatibility, visible);
}

bool ReadRtp(const Controls& c, Settings& r, uint8_t& compatibility, std::string& message) {
    return ReadRtpOf(c, r, compatibility, message);
}

bool ReadRtp(const Controls& c, Station& r, uint8_t& compatibility, std::string& message) {
    return ReadRtpOf(c, r, compatibility, message);
}

// The stored count is kept between 0 and the smaller of kMaxStations and the number of records. A
// count of -1 gives 0, and a count above the vector's size gives at most that size.
int StationCount(const Settings& s) {
    return std::clamp<int>(s.StationCount, 0,
                           std::min<int>(kMaxStations, static_cast<int>(s.Stations.size())));
}

// With an empty table the upper bound is max(-1, 0) = 0, so any index becomes 0.
int ClampStation(const Settings& s, int index) {
    return std::clamp(index, 0, std::max(StationCount(s) - 1, 0));
}

}  // namespace tavo::setup
