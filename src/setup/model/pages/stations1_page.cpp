// "Stations1": the station table one station at a time. The page's rules without controls
// (the profile entries, which controls a kind shows) are in station_page.h.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/station_kind.h"
#include "setup/model/pages/page_controls.h"
#include "setup/model/pages/page_table.h"
#include "setup/model/station_page.h"

namespace tavo::setup {
namespace {

// The protocol buttons: the kinds with a configuration label, in their given order. The others
// ("SC-RTP", plain UDP) are never offered.
constexpr size_t kProtocolCount = static_cast<size_t>(std::ranges::count_if(
    kStationKinds, [](const StationKindInfo& k) { return !k.setupLabel.empty(); }));

// Kinds with a label are collected in kStationKinds order, then sorted by setupOrder. Because this
// runs as constexpr, the button table is fixed at compile time.
constexpr std::array<const StationKindInfo*, kProtocolCount> ProtocolButtons() {
    std::array<const StationKindInfo*, kProtocolCount> buttons{};
    size_t n = 0;
    for (const StationKindInfo& k : kStationKinds)
        if (!k.setupLabel.empty())
            buttons[n++] = &k;
    std::sort(buttons.begin(), buttons.end(),
              [](const StationKindInfo* a, const StationKindInfo* b) {
                  return a->setupOrder < b->setupOrder;
              });
    return buttons;
}
constexpr std::array<const StationKindInfo*, kProtocolCount> kProtocols = ProtocolButtons();

// After sorting, equal setupOrder values sit next to each other, so comparing neighbours is enough
// to find a clash.
constexpr bool OrdersDiffer() {
    for (size_t i = 1; i < kProtocols.size(); ++i)
        if (kProtocols[i - 1]->setupOrder == kProtocols[i]->setupOrder)
            return false;
    return true;
}
static_assert(OrdersDiffer(), "two protocol buttons claim the same place");

// The shown station, made valid first (a new table gets one from the active settings).
Station& ShownStation(PageState& state) {
    // EnsureStation runs before the clamp so that an empty table gains a station first. The
    // clamped index is written back to `shown`, so later fills and reads use the same station.
    EnsureStation(state.settings);
    state.shown = ClampStation(state.settings, state.shown);
    return state.settings.Stations[static_cast<size_t>(state.shown)];
}

Controls Fill(PageState& state) {
    const Station& st = ShownStation(state);
    const Settings& s = state.settings;
    const StationControls show = ControlsFor(st);
    Controls c;

    Control profile;
    profile.id = "profile";
    profile.kind = ControlKind::EditCombo;
    profile.label = "Profile";
    profile.items = ProfileEntries(s);
    // The profile list opens with one entry per station, so the shown index is also its position;
    // the entries after that are the ones PickProfile handles.
    profile.selected = state.shown;
    profile.text = st.Name;
    profile.onChange = OnChange::Refill;
    c.push_back(profile);

    Control protocol;
    protocol.id = "protocol";
    protocol.kind = ControlKind::Radio;
    protocol.label = "Protocol";
    // The radio's selection is the position of the button whose kind matches the station's
    // protocol.
    for (const StationKindInfo* b : kProtocols) {
        if (IsKind(st.Protocol, b->kind))
            protocol.selected = static_cast<int>(protocol.items.size());
        protocol.items.emplace_back(b->setupLabel);
    }
    protocol.onChange = OnChange::Refill;
    c.push_back(protocol);

    auto text = [&c](const char* id, const char* label, const std::string& value, bool visible) {
        c.push_back(Edit(id, label, value));
        c.back().visible = visible;
    };
    text("server", "Server", st.Server, true);
    text("failover", "Failover", st.Failover, show.failover);
    text("user", "User", st.User, show.user);
    text("password", "Password", st.Password, show.password);
    c.back().password = true;
    text("stunServer", "Stun server", st.StunServer, show.stunServer);
    // The box is checked exactly when the user equals kDefaultUser.
    c.push_back(Check("defaultUser", kDefaultUser, st.User == kDefaultUser, OnChange::Refill));
    c.back().visible = show.defaultUser;
    text("mount", "Mount", st.Mount, show.mount);
    text("description", "Stream name", st.Description, show.streamName);
    c.push_back(Button("test", "Test"));
    c.back().visible = show.test;

    const auto formats = StationFormats(st.Protocol);
    c.push_back(Combo("outputFormat", "Output format", Texts(formats),
                      PositionOf(formats, st.Codec), OnChange::Refill));
    // A station that uses the global RTP settings takes the global 64 kbps cap for its bit-rate
    // list.
    const bool upload64 = (st.UseGlobalRtp ? s.Upload64Max : st.Upload64Max) != 0;
    Control rate = Combo("bitrate", "Bitrate(Kbps):",
                         Kbps(BitrateChoices(st.Codec, st.Channels, upload64, st.Protocol, true)),
                         st.BitrateIndex);
    rate.visible = !BitrateListHidden(st.Codec, true);
    c.push_back(rate);
    // Channels are matched by value; the last match wins, and no match shows the first entry.
    int channel = 0;
    for (size_t i = 0; i < ChannelValues().size(); ++i)
        if (ChannelValues()[i].value == st.Channels)
            channel = static_cast<int>(i);
    c.push_back(Combo("channels", "Channels", Texts(ChannelValues()), channel, OnChange::Refill));
    c.back().visible = !ChannelListHidden(st.Codec);
    std::vector<std::string> rates;
    int rateIndex = 0;
    // The rates are shown as text and ReadBack turns the picked text back into a number with atoi;
    // an unknown stored rate shows the first entry.
    for (int32_t r : SampleRateChoices(st.Codec)) {
        if (r == st.SampleRate)
            rateIndex = static_cast<int>(rates.size());
        rates.push_back(std::to_string(r));
    }
    c.push_back(Combo("sampleRate", "Sample rate:", rates, rateIndex));
    c.back().visible = !SampleRateListHidden(st.Codec);
    c.push_back(
        Number("extraDelay", show.extraDelayLabel, NumberEdit::ExtraDelay, st.ExtraDelayMs));
    c.push_back(
        Check("useGlobalRtp", "Use global RTP/UDP settings", st.UseGlobalRtp, OnChange::Refill));
    // The per-station RTP group is added hidden when this kind does not show it; ReadBack reads it
    // back only while "qos" is visible.
    AppendRtp(c, st, st.Compatibility, show.perStationRtp);
    return c;
}

bool ReadBack(PageState& state, const Controls& c, std::string& message) {
    Station& st = ShownStation(state);
    const Settings& s = state.settings;
    if (const Control* p = FindControl(c, "profile"))
        st.Name = p->text;
    ReadText(c, "server", st.Server);
    ReadText(c, "failover", st.Failover);
    ReadText(c, "user", st.User);
    ReadText(c, "password", st.Password);
    ReadText(c, "stunServer", st.StunServer);
    ReadText(c, "mount", st.Mount);
    ReadText(c, "description", st.Description);
    // The box acts only when it was shown. Unchecking it clears user and password only when the
    // user was the default one, so a user's own name is kept.
    if (const Control* d = FindControl(c, "defaultUser"); d && d->visible) {
        if (d->checked) {
            st.User = kDefaultUser;
        } else if (st.User == kDefaultUser) {
            st.User.clear();
            st.Password.clear();
        }
    }
    // The format list shown is the one of the protocol the page was filled with.
    const int32_t filledProtocol = st.Protocol;
    if (const Control* p = FindControl(c, "protocol");
        p && p->selected >= 0 && p->selected < static_cast<int>(kProtocols.size()))
        ChangeProtocol(st, Stored(kProtocols[static_cast<size_t>(p->selected)]->kind));

    const int oldCodec = st.Codec;
    // The bit rate is read while Codec is still the old one, so the index counts in the shown
    // list; it is rebased below if the codec changes.
    ReadShownIndex(c, "bitrate", st.BitrateIndex);
    if (const Control* f = FindControl(c, "outputFormat"); f && f->selected >= 0) {
        const auto shown = StationFormats(filledProtocol);
        if (f->selected < static_cast<int>(shown.size()))
            st.Codec = static_cast<uint8_t>(shown[static_cast<size_t>(f->selected)].value);
    }
    // A protocol whose list lacks the codec falls back to its first format.
    const auto formats = StationFormats(st.Protocol);
    // After a protocol change the codec may not be offered any more; the new list's first format
    // then takes its place.
    if (std::none_of(formats.begin(), formats.end(),
                     [&st](const ListItem& i) { return i.value == st.Codec; }))
        st.Codec = static_cast<uint8_t>(formats[0].value);
    if (st.Codec != oldCodec)
        st.BitrateIndex =
            static_cast<uint8_t>(RebaseBitrateIndex(oldCodec, st.Codec, st.BitrateIndex));
    if (const Control* ch = FindControl(c, "channels");
        ch && ch->visible && ch->selected >= 0 &&
        ch->selected < static_cast<int>(ChannelValues().size()))
        st.Channels =
            static_cast<uint8_t>(ChannelValues()[static_cast<size_t>(ch->selected)].value);
    // ChannelsForCodec runs even when the channel list was hidden, so the stored count always fits
    // the codec.
    st.Channels = static_cast<uint8_t>(ChannelsForCodec(st.Codec, st.Channels));
    if (const Control* r = FindControl(c, "sampleRate");
        r && r->selected >= 0 && r->selected < static_cast<int>(r->items.size()))
        st.SampleRate = std::atoi(r->items[static_cast<size_t>(r->selected)].c_str());
    st.SampleRate = SampleRateForCodec(st.Codec, st.SampleRate);
    // A bit rate beyond the list now offered is its last entry.
    const bool upload64 = (st.UseGlobalRtp ? s.Upload64Max : st.Upload64Max) != 0;
    const auto choices = BitrateChoices(st.Codec, st.Channels, upload64, st.Protocol, true);
    // The index is cut to the list now offered: index 6 with four choices becomes 3. A hidden or
    // empty list leaves it alone.
    if (!BitrateListHidden(st.Codec, true) && !choices.empty() && st.BitrateIndex >= choices.size())
        st.BitrateIndex = static_cast<uint8_t>(choices.size() - 1);

    bool ok = ReadNumber(c, "extraDelay", NumberEdit::ExtraDelay, st.ExtraDelayMs, message);
    // The RTP group's visibility was set when the page was filled, so a hidden group is not read
    // even if this box has just changed.
    ReadCheck(c, "useGlobalRtp", st.UseGlobalRtp);
    if (const Control* rtp = FindControl(c, "qos"); rtp && rtp->visible)
        ok = ReadRtp(c, st, st.Compatibility, message) && ok;
    return ok;
}

// An entry of the "Profile" combo: a station to show, "New" or "Delete".
void PickProfile(PageState& state, int entry) {
    Settings& s = state.settings;
    const int count = StationCount(s);
    const std::vector<std::string> entries = ProfileEntries(s);
    if (entry < 0 || entry >= static_cast<int>(entries.size()))
        return;
    if (entry < count) {
        state.shown = entry;
    } else if (entries[static_cast<size_t>(entry)] == kNewEntry) {
        const int added = AddStation(s);
        // A negative result from AddStation means no station was added, so the shown station
        // stays.
        if (added >= 0)
            state.shown = added;
    } else if (entries[static_cast<size_t>(entry)] == kDeleteEntry) {
        state.shown = DeleteStation(s, state.shown);
    }
}

bool Changed(PageState& state, const Controls& shown, const std::string& id, std::string& message) {
    if (id != "profile")
        return false;
    // A pick from the list: the edit text is the entry picked, not a new name.
    const Control* changed = FindControl(shown, id);
    // A copy with the profile text set back to the current name keeps ReadBack from renaming the
    // shown station after the entry that was picked.
    Controls rest = shown;
    FindControl(rest, "profile")->text =
        state.settings.Stations[static_cast<size_t>(state.shown)].Name;
    // Pending edits are stored into the station still shown before PickProfile moves `shown`. A
    // refusal here leaves its reason in `message`, but the pick still happens.
    ReadBack(state, rest, message);
    PickProfile(state, changed->selected);
    // Returning true makes the page fill again for the station now shown.
    return true;
}

PageAction Pressed(const PageEnvironment&, const std::string& id) {
    return id == "test" ? PageAction::TestServer : PageAction::None;
}

}  // namespace

// All four hooks are set: "profile" changes go through Changed, and "test" asks the window to test
// the server.
const PageRoom kStations1Page = {"Stations1", Fill, ReadBack, Changed, Pressed};

}  // namespace tavo::setup
