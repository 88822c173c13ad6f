#include "setup/model/setup_pages.h"

#include <algorithm>
#include <cstdio>

#include "setup/model/edit_rules.h"
#include "setup/model/format_lists.h"
#include "setup/model/options_lists.h"
#include "setup/model/station_page.h"

namespace tavo::setup {
namespace {

constexpr const char* kPageTitles[kPageCount] = {
    "New Project", "Stations1", "Stations2", "RTP/UDP", "SIP", "Play", "I/O", "Options"};

struct ProtocolButton {
    const char* text;
    int32_t value;
};
// "SC-RTP" is never shown, so it is not offered.
constexpr ProtocolButton kProtocols[] = {
    {"Shoutcast", 2}, {"Icecast", 0}, {"Multicast Src", 36},       {"Multicast Rcv", 35},
    {"RTP", 32},      {"SIP", 34},    {"Audio/Video via RTP", 40},
};

const std::vector<std::string> kQos = {"Off", "Audio/Video", "Voice"};
const std::vector<std::string> kModes = {"None", "Mayah", "Prodys"};
const std::vector<std::string> kRequestFormats = {"MP2", "AAC-LD", "AAC-LC", "AAC-HE"};
const std::vector<std::string> kRecordFormats = {"WAVE", "WAVE 24 bit", "Output format"};
const std::vector<std::string> kFadeTypes = {"Auto Mic mute", "Manual Mic mute", "Auto Mic Fade",
                                             "Manual Mic Fade", "Auto XFade"};
const std::vector<std::string> kDeviceRates = {"44.1 KHz",  "48 KHz",  "88.2 KHz", "96 KHz",
                                               "176.4 KHz", "192 KHz", "384 KHz"};
const std::vector<std::string> kLogLevels = {"Off", "Normal"};
constexpr int kMayah = 1;
constexpr size_t kRequestMp2Entries = 10;

Control Edit(const std::string& id, const std::string& label, const std::string& text) {
    Control c;
    c.id = id;
    c.label = label;
    c.text = text;
    return c;
}

Control Number(const std::string& id, const std::string& label, NumberEdit edit, int32_t stored) {
    Control c = Edit(id, label, ShowEdit(edit, stored));
    c.maxChars = EditCharacters(edit);
    return c;
}

Control Check(const std::string& id, const std::string& label, bool checked,
              OnChange onChange = OnChange::Nothing) {
    Control c;
    c.id = id;
    c.kind = ControlKind::Check;
    c.label = label;
    c.checked = checked;
    c.onChange = onChange;
    return c;
}

Control Combo(const std::string& id, const std::string& label, std::vector<std::string> items,
              int selected, OnChange onChange = OnChange::ReadBack) {
    Control c;
    c.id = id;
    c.kind = ControlKind::Combo;
    c.label = label;
    c.items = std::move(items);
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

// Read helpers: a control missing from what the window handed back leaves the value alone.
const Control* Get(const Controls& c, const char* id) {
    return FindControl(c, id);
}
template <typename T>
void ReadCheck(const Controls& c, const char* id, T& value) {
    if (const Control* k = Get(c, id))
        value = static_cast<T>(k->checked ? 1 : 0);
}
template <typename T>
void ReadIndex(const Controls& c, const char* id, T& value, int offset = 0) {
    if (const Control* k = Get(c, id); k && k->selected >= 0)
        value = static_cast<T>(k->selected + offset);
}
// A hidden list was not offered, so its value stays as stored (a bit rate the shown list could
// not hold is not cut by a visit to the page).
template <typename T>
void ReadShownIndex(const Controls& c, const char* id, T& value) {
    if (const Control* k = Get(c, id); k && k->visible)
        ReadIndex(c, id, value);
}
void ReadText(const Controls& c, const char* id, std::string& value) {
    if (const Control* k = Get(c, id))
        value = k->text;
}
// False (with the reason) when the edit's text is refused; the value then stays.
template <typename T>
bool ReadNumber(const Controls& c, const char* id, NumberEdit edit, T& value,
                std::string& message) {
    const Control* k = Get(c, id);
    if (!k)
        return true;
    // Untouched text keeps what it shows, also a stored value the edit would refuse (a new
    // station's port 0).
    if (k->text == ShowEdit(edit, static_cast<int32_t>(value)))
        return true;
    EditValue v = StoreEdit(edit, k->text);
    if (!v.accepted) {
        message = v.message;
        return false;
    }
    value = static_cast<T>(v.stored);
    return true;
}

std::vector<std::string> RequestRates(int mode) {
    std::vector<int> rates = BitrateChoices(mode, 2, false, 0, false);
    if (UsesMp2List(mode))
        rates.resize(std::min(rates.size(), kRequestMp2Entries));
    return Kbps(rates);
}

// The RTP/UDP controls shared by the global page and a station: the same fields in both
// records, but for the compatibility mode's name.
template <typename R>
void AppendRtp(Controls& out, const R& r, uint8_t compatibility, bool visible) {
    const size_t first = out.size();
    out.push_back(Check("upload64", "64kbps upload max.", r.Upload64Max, OnChange::Refill));
    out.push_back(Check("sendPassword", "Send password", r.SendPassword));
    out.push_back(Check("filterOnPassword", "Filter on password", r.FilterOnPassword));
    out.push_back(Combo("qos", "QOS", kQos, r.Qos, OnChange::Refill));
    Control flow = Check("flowControl", "Flow control", r.FlowControl);
    flow.visible = r.Qos != 0;
    out.push_back(flow);
    out.push_back(Number("ttl", "TTL/HOPS", NumberEdit::Ttl, r.Ttl));
    out.push_back(Number("jitter", "Extra jitter buffer (ms)", NumberEdit::Jitter, r.Jitter10ms));
    out.push_back(Combo("compatibility", "Mode:", kModes, compatibility, OnChange::Refill));
    Control mode = Combo("requestMode", "Request input format:", kRequestFormats, r.RequestMode,
                         OnChange::Refill);
    Control rate = Combo("requestBitrate", "Bitrate(Kbps):", RequestRates(r.RequestMode),
                         r.RequestBitrateIndex);
    mode.visible = rate.visible = compatibility == kMayah;
    out.push_back(mode);
    out.push_back(rate);
    out.push_back(Number("rtpPort", "RTP-port:", NumberEdit::RtpPort, r.RtpPort));
    if (!visible)
        for (size_t i = first; i < out.size(); ++i) out[i].visible = false;
}

template <typename R>
bool ReadRtp(const Controls& c, R& r, uint8_t& compatibility, std::string& message) {
    ReadCheck(c, "upload64", r.Upload64Max);
    ReadCheck(c, "sendPassword", r.SendPassword);
    ReadCheck(c, "filterOnPassword", r.FilterOnPassword);
    ReadIndex(c, "qos", r.Qos);
    ReadCheck(c, "flowControl", r.FlowControl);
    bool ok = ReadNumber(c, "ttl", NumberEdit::Ttl, r.Ttl, message);
    ok = ReadNumber(c, "jitter", NumberEdit::Jitter, r.Jitter10ms, message) && ok;
    ReadIndex(c, "compatibility", compatibility);
    // The request bit rate keeps its rate when the request format moves between the lists.
    const int oldMode = r.RequestMode;
    ReadShownIndex(c, "requestBitrate", r.RequestBitrateIndex);
    ReadShownIndex(c, "requestMode", r.RequestMode);
    if (r.RequestMode != oldMode)
        r.RequestBitrateIndex =
            static_cast<uint8_t>(RebaseBitrateIndex(oldMode, r.RequestMode, r.RequestBitrateIndex));
    ok = ReadNumber(c, "rtpPort", NumberEdit::RtpPort, r.RtpPort, message) && ok;
    return ok;
}

int StationCount(const Settings& s) {
    return std::clamp<int>(s.StationCount, 0,
                           std::min<int>(kMaxStations, static_cast<int>(s.Stations.size())));
}

}  // namespace

const char* PageTitle(Page page) {
    return kPageTitles[static_cast<int>(page)];
}

Control* FindControl(Controls& controls, const std::string& id) {
    for (Control& c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

const Control* FindControl(const Controls& controls, const std::string& id) {
    for (const Control& c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

SetupPages::SetupPages(Settings& settings, PageEnvironment env)
    : s_(settings), env_(std::move(env)) {
    shown_ = std::clamp(s_.SelectedStation, 0, std::max(StationCount(s_) - 1, 0));
}

void SetupPages::ShowStation(int index) {
    shown_ = std::clamp(index, 0, std::max(StationCount(s_) - 1, 0));
}

void SetupPages::RenameShownStation(const std::string& name) {
    EnsureStation(s_);
    ShowStation(shown_);
    s_.Stations[static_cast<size_t>(shown_)].Name = name;
}

void SetupPages::LeaveStations() {
    EnsureStation(s_);
    ShowStation(shown_);
    LeaveStationPage(s_, shown_);
}

Controls SetupPages::Fill(Page page) {
    Controls c;
    switch (page) {
        case Page::NewProject:
            return FillNewProject();
        case Page::Stations1:
            return FillStation();
        case Page::Stations2: {
            Control url = Edit("stationFileUrl", "External station file URL:", s_.StationFileUrl);
            c.push_back(url);
            Control prefix;
            prefix.id = "urlPrefix";
            prefix.kind = ControlKind::Label;
            prefix.text = "http://";
            c.insert(c.begin(), prefix);
            return c;
        }
        case Page::RtpUdp:
            return FillRtp(true);
        case Page::Sip:
            c.push_back(Edit("sipUser", "User", s_.SipUser));
            c.push_back(Edit("sipPassword", "Password", s_.SipPassword));
            c.back().password = true;
            c.push_back(Edit("sipServer", "Server", s_.SipServer));
            c.push_back(Check("playOnAutoAnswer",
                              "Play loaded file in return stream at SIP auto answer",
                              s_.PlayFileOnAutoAnswer));
            return c;
        case Page::Play:
            c.push_back(Combo("fadeType", "Fade type:", kFadeTypes, s_.FadeType));
            c.push_back(
                Number("micFadeOut", "Mic fade out time", NumberEdit::MicFade, s_.MicFadeOutMs));
            c.push_back(
                Number("micFadeIn", "Mic fade in time", NumberEdit::MicFade, s_.MicFadeInMs));
            return c;
        case Page::Io:
            return FillIo();
        case Page::Options:
            return FillOptions();
    }
    return c;
}

Controls SetupPages::FillNewProject() {
    Controls c;
    std::string base = s_.RecordBaseName;
    if (base.empty())
        base = env_.currentFolder + "default";
    c.push_back(Edit("recordBaseName", "", base));
    c.back().enabled = false;  // set through the folder button
    c.push_back(Button("chooseFolder", "Select\nfolder+\nname"));
    c.push_back(Check("stereo", "Stereo", s_.iChannels == 2, OnChange::Refill));
    c.push_back(Combo("outputFormat", "Output format", Texts(ProjectFormats()),
                      PositionOf(ProjectFormats(), s_.iEncoder), OnChange::Refill));
    Control rate = Combo(
        "bitrate", "Bitrate(Kbps):",
        Kbps(BitrateChoices(s_.iEncoder, s_.iChannels, s_.Upload64Max != 0, s_.Protocol, false)),
        s_.BitrateIndex);
    rate.visible = !BitrateListHidden(s_.iEncoder, false);
    c.push_back(rate);
    c.push_back(Combo("recordFormat", "Record format", kRecordFormats, s_.RecordFormat - 1));
    return c;
}

Controls SetupPages::FillStation() {
    EnsureStation(s_);
    ShowStation(shown_);
    const Station& st = s_.Stations[static_cast<size_t>(shown_)];
    const StationControls show = ControlsFor(st);
    Controls c;

    Control profile;
    profile.id = "profile";
    profile.kind = ControlKind::EditCombo;
    profile.label = "Profile";
    profile.items = ProfileEntries(s_);
    profile.selected = shown_;
    profile.text = st.Name;
    profile.onChange = OnChange::Refill;
    c.push_back(profile);

    Control protocol;
    protocol.id = "protocol";
    protocol.kind = ControlKind::Radio;
    protocol.label = "Protocol";
    for (const ProtocolButton& b : kProtocols) {
        if (b.value == st.Protocol)
            protocol.selected = static_cast<int>(protocol.items.size());
        protocol.items.push_back(b.text);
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
    c.push_back(Check("defaultUser", kDefaultUser, st.User == kDefaultUser, OnChange::Refill));
    c.back().visible = show.defaultUser;
    text("mount", "Mount", st.Mount, show.mount);
    text("description", "Stream name", st.Description, show.streamName);
    c.push_back(Button("test", "Test"));
    c.back().visible = show.test;

    const auto formats = StationFormats(st.Protocol);
    c.push_back(Combo("outputFormat", "Output format", Texts(formats),
                      PositionOf(formats, st.Codec), OnChange::Refill));
    const bool upload64 = (st.UseGlobalRtp ? s_.Upload64Max : st.Upload64Max) != 0;
    Control rate = Combo("bitrate", "Bitrate(Kbps):",
                         Kbps(BitrateChoices(st.Codec, st.Channels, upload64, st.Protocol, true)),
                         st.BitrateIndex);
    rate.visible = !BitrateListHidden(st.Codec, true);
    c.push_back(rate);
    int channel = 0;
    for (size_t i = 0; i < ChannelValues().size(); ++i)
        if (ChannelValues()[i].value == st.Channels)
            channel = static_cast<int>(i);
    c.push_back(Combo("channels", "Channels", Texts(ChannelValues()), channel, OnChange::Refill));
    c.back().visible = !ChannelListHidden(st.Codec);
    std::vector<std::string> rates;
    int rateIndex = 0;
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
    AppendRtp(c, st, st.Compatibility, show.perStationRtp);
    return c;
}

Controls SetupPages::FillRtp(bool) {
    Controls c;
    AppendRtp(c, s_, s_.iCompatibility, true);
    FindControl(c, "jitter")->label = "Extra jitter-buffer:";
    FindControl(c, "rtpPort")->label = "RTP-port";
    return c;
}

Controls SetupPages::FillIo() {
    Controls c;
    c.push_back(
        Check("allowAudioIoChange", "Allow user to change Audio I/O", s_.AllowAudioIoChange));
    c.push_back(Check("forceMono", "Force mono", s_.ForceMonoOutput == 1, OnChange::Refill));
    std::vector<std::string> drivers = {"Off"};
    drivers.insert(drivers.end(), env_.jackServers.begin(), env_.jackServers.end());
    int driver = 0;
    if (s_.iUseASIO != 0) {
        // The name decides; the number is what an older file had.
        driver = std::min<int>(s_.iUseASIO, static_cast<int>(drivers.size()) - 1);
        for (size_t i = 1; i < drivers.size(); ++i)
            if (drivers[i] == s_.AsioDriverName)
                driver = static_cast<int>(i);
    }
    c.push_back(Combo("asio", "ASIO", drivers, driver, OnChange::Refill));
    std::vector<std::string> inputs, outputs;
    if (driver == 0) {
        inputs = env_.captureDevices;
        outputs = env_.playbackDevices;
    } else {
        std::vector<std::string> in, out;
        if (env_.serverChannels && env_.serverChannels(drivers[driver], in, out)) {
            for (size_t i = 0; i + 1 < in.size(); i += 2)
                inputs.push_back(in[i] + " , " + in[i + 1]);
            for (size_t i = 0; i + 1 < out.size(); i += 2)
                outputs.push_back(out[i] + " , " + out[i + 1]);
        }
    }
    c.push_back(Combo("inputDevice", "Input", inputs, s_.InputDevice));
    c.push_back(Combo("outputDevice", "Output", outputs, s_.OutputDevice));
    c.push_back(
        Number("audioBuffer", "Audio buffer length:", NumberEdit::AudioBuffer, s_.AudioBufferMs));
    c.back().visible = driver == 0;
    c.push_back(Button("asioControlPanel", "ASIO Control Panel"));
    c.back().visible = driver != 0;
    c.back().enabled = env_.jackControlInstalled;
    c.push_back(Combo("sampleRateIndex", "Sample rate:", kDeviceRates, s_.SampleRateIndex));
    return c;
}

Controls SetupPages::FillOptions() {
    Controls c;
    c.push_back(Check("showMaxRecordTime", "Max. Recording-time", s_.ShowMaxRecordTime));
    c.push_back(Check("digitalGainKnob", "Digital gain knob", s_.DigitalGainKnob));
    c.push_back(Check("outputVolumeKnob", "Output Volume knob", s_.OutputVolumeKnob));
    c.push_back(Combo("serverView", "Server View", env_.serverViews,
                      ServerViewSelection(s_, env_.serverViews)));
    c.push_back(Check("showStatus", "Show status", s_.ShowStatus));
    c.push_back(Check("menuBar", "Menu Bar", s_.HideMenuBar == 0));
    c.push_back(Check("profileAsTitle", "Profile as window title", s_.ProfileAsTitle));
    c.push_back(
        Check("allowMultipleInstances", "Allow multiple instances", s_.AllowMultipleInstances));
    c.push_back(Check("goLive", "Go Live", s_.GoLiveAtStart));
    c.push_back(Check("minimizeCrossTalk", "Try to minimize I/O cross-talk", s_.MinimizeCrossTalk));
    c.push_back(Check("buttonGuard", "Button-guard", s_.ButtonGuard));
    c.push_back(Number("serverTimeout", "Time out as server", NumberEdit::ErrorSignalling,
                       s_.ServerTimeoutSec));
    c.push_back(Combo("logLevel", "Logging level", kLogLevels, s_.LogLevel));
    c.push_back(Combo("netInterface", "Net Interface", env_.netInterfaces,
                      NetInterfaceSelection(s_.NetInterface, env_.netInterfaces)));
    c.push_back(
        Number("noAudioLevel", "No audio level", NumberEdit::ErrorSignalling, s_.NoAudioLevel));
    c.push_back(Number("noAudioPeriod", "No audio period (s)", NumberEdit::ErrorSignalling,
                       s_.NoAudioPeriodSec));
    c.push_back(Number("restoredPeriod", "Restored period (s)", NumberEdit::ErrorSignalling,
                       s_.RestoredPeriodSec));
    c.push_back(
        Number("fastRepeat", "Fast repeat (s)", NumberEdit::ErrorSignalling, s_.FastRepeatSec));
    c.push_back(Number("fastRepeatCount", "Fast repeat count", NumberEdit::ErrorSignalling,
                       s_.FastRepeatCount));
    c.push_back(
        Number("slowRepeat", "Slow repeat (min)", NumberEdit::ErrorSignalling, s_.SlowRepeatMin));
    return c;
}

bool SetupPages::ReadStation(const Controls& c, std::string& message) {
    EnsureStation(s_);
    ShowStation(shown_);
    Station& st = s_.Stations[static_cast<size_t>(shown_)];
    if (const Control* p = Get(c, "profile"))
        st.Name = p->text;
    ReadText(c, "server", st.Server);
    ReadText(c, "failover", st.Failover);
    ReadText(c, "user", st.User);
    ReadText(c, "password", st.Password);
    ReadText(c, "stunServer", st.StunServer);
    ReadText(c, "mount", st.Mount);
    ReadText(c, "description", st.Description);
    if (const Control* d = Get(c, "defaultUser"); d && d->visible) {
        if (d->checked) {
            st.User = kDefaultUser;
        } else if (st.User == kDefaultUser) {
            st.User.clear();
            st.Password.clear();
        }
    }
    // The format list shown is the one of the protocol the page was filled with.
    const int32_t filledProtocol = st.Protocol;
    if (const Control* p = Get(c, "protocol");
        p && p->selected >= 0 && p->selected < static_cast<int>(std::size(kProtocols)))
        ChangeProtocol(st, kProtocols[p->selected].value);

    const int oldCodec = st.Codec;
    ReadShownIndex(c, "bitrate", st.BitrateIndex);
    if (const Control* f = Get(c, "outputFormat"); f && f->selected >= 0) {
        const auto shown = StationFormats(filledProtocol);
        if (f->selected < static_cast<int>(shown.size()))
            st.Codec = static_cast<uint8_t>(shown[static_cast<size_t>(f->selected)].value);
    }
    // A protocol whose list lacks the codec falls back to its first format.
    const auto formats = StationFormats(st.Protocol);
    if (std::none_of(formats.begin(), formats.end(),
                     [&st](const ListItem& i) { return i.value == st.Codec; }))
        st.Codec = static_cast<uint8_t>(formats[0].value);
    if (st.Codec != oldCodec)
        st.BitrateIndex =
            static_cast<uint8_t>(RebaseBitrateIndex(oldCodec, st.Codec, st.BitrateIndex));
    if (const Control* ch = Get(c, "channels");
        ch && ch->visible && ch->selected >= 0 &&
        ch->selected < static_cast<int>(ChannelValues().size()))
        st.Channels =
            static_cast<uint8_t>(ChannelValues()[static_cast<size_t>(ch->selected)].value);
    st.Channels = static_cast<uint8_t>(ChannelsForCodec(st.Codec, st.Channels));
    if (const Control* r = Get(c, "sampleRate");
        r && r->selected >= 0 && r->selected < static_cast<int>(r->items.size()))
        st.SampleRate = std::atoi(r->items[static_cast<size_t>(r->selected)].c_str());
    st.SampleRate = SampleRateForCodec(st.Codec, st.SampleRate);
    // A bit rate beyond the list now offered is its last entry.
    const bool upload64 = (st.UseGlobalRtp ? s_.Upload64Max : st.Upload64Max) != 0;
    const auto choices = BitrateChoices(st.Codec, st.Channels, upload64, st.Protocol, true);
    if (!BitrateListHidden(st.Codec, true) && !choices.empty() && st.BitrateIndex >= choices.size())
        st.BitrateIndex = static_cast<uint8_t>(choices.size() - 1);

    bool ok = ReadNumber(c, "extraDelay", NumberEdit::ExtraDelay, st.ExtraDelayMs, message);
    ReadCheck(c, "useGlobalRtp", st.UseGlobalRtp);
    if (const Control* rtp = Get(c, "qos"); rtp && rtp->visible)
        ok = ReadRtp(c, st, st.Compatibility, message) && ok;
    return ok;
}

bool SetupPages::ReadBack(Page page, const Controls& c, std::string& message) {
    bool ok = true;
    switch (page) {
        case Page::NewProject: {
            ReadText(c, "recordBaseName", s_.RecordBaseName);
            const int oldCodec = s_.iEncoder;
            ReadShownIndex(c, "bitrate", s_.BitrateIndex);
            if (const Control* f = Get(c, "outputFormat");
                f && f->selected >= 0 && f->selected < static_cast<int>(ProjectFormats().size()))
                s_.iEncoder =
                    static_cast<uint8_t>(ProjectFormats()[static_cast<size_t>(f->selected)].value);
            if (s_.iEncoder != oldCodec)
                s_.BitrateIndex = static_cast<uint8_t>(
                    RebaseBitrateIndex(oldCodec, s_.iEncoder, s_.BitrateIndex));
            if (const Control* st = Get(c, "stereo"))
                s_.iChannels = st->checked ? 2 : 1;
            if (s_.iEncoder == 4 || s_.iEncoder == 5)
                s_.iChannels = 2;
            ReadIndex(c, "recordFormat", s_.RecordFormat, 1);
            break;
        }
        case Page::Stations1:
            ok = ReadStation(c, message);
            break;
        case Page::Stations2:
            ReadText(c, "stationFileUrl", s_.StationFileUrl);
            break;
        case Page::RtpUdp:
            ok = ReadRtp(c, s_, s_.iCompatibility, message);
            break;
        case Page::Sip:
            ReadText(c, "sipUser", s_.SipUser);
            ReadText(c, "sipPassword", s_.SipPassword);
            ReadText(c, "sipServer", s_.SipServer);
            ReadCheck(c, "playOnAutoAnswer", s_.PlayFileOnAutoAnswer);
            break;
        case Page::Play:
            ReadIndex(c, "fadeType", s_.FadeType);
            ok = ReadNumber(c, "micFadeOut", NumberEdit::MicFade, s_.MicFadeOutMs, message);
            ok = ReadNumber(c, "micFadeIn", NumberEdit::MicFade, s_.MicFadeInMs, message) && ok;
            break;
        case Page::Io: {
            ReadCheck(c, "allowAudioIoChange", s_.AllowAudioIoChange);
            if (const Control* m = Get(c, "forceMono"))
                s_.ForceMonoOutput = m->checked ? 1 : 2;
            const Control* asio = Get(c, "asio");
            const int oldDriver = s_.iUseASIO;
            const std::string oldName = s_.AsioDriverName;
            if (asio && asio->selected >= 0) {
                s_.iUseASIO = asio->selected;
                s_.AsioDriverName = asio->selected > 0
                                        ? asio->items[static_cast<size_t>(asio->selected)]
                                        : std::string();
            }
            if (s_.iUseASIO != oldDriver || s_.AsioDriverName != oldName) {
                // Another driver: its channel pairs start at the first.
                s_.InputDevice = s_.OutputDevice = 0;
                s_.InputDeviceName.clear();
                s_.OutputDeviceName.clear();
            } else {
                const bool wave = s_.iUseASIO == 0;
                if (const Control* in = Get(c, "inputDevice"); in && in->selected >= 0) {
                    s_.InputDevice = in->selected;
                    if (wave)
                        s_.InputDeviceName = in->items[static_cast<size_t>(in->selected)];
                }
                if (const Control* out = Get(c, "outputDevice"); out && out->selected >= 0) {
                    s_.OutputDevice = out->selected;
                    if (wave)
                        s_.OutputDeviceName = out->items[static_cast<size_t>(out->selected)];
                }
            }
            if (const Control* b = Get(c, "audioBuffer"); b && b->visible)
                ok = ReadNumber(c, "audioBuffer", NumberEdit::AudioBuffer, s_.AudioBufferMs,
                                message);
            ReadIndex(c, "sampleRateIndex", s_.SampleRateIndex);
            break;
        }
        case Page::Options: {
            ReadCheck(c, "showMaxRecordTime", s_.ShowMaxRecordTime);
            ReadCheck(c, "digitalGainKnob", s_.DigitalGainKnob);
            ReadCheck(c, "outputVolumeKnob", s_.OutputVolumeKnob);
            if (const Control* v = Get(c, "serverView"); v && v->selected >= 0)
                ChooseServerView(s_, env_.serverViews, v->selected);
            ReadCheck(c, "showStatus", s_.ShowStatus);
            if (const Control* m = Get(c, "menuBar"))
                s_.HideMenuBar = m->checked ? 0 : 1;
            ReadCheck(c, "profileAsTitle", s_.ProfileAsTitle);
            ReadCheck(c, "allowMultipleInstances", s_.AllowMultipleInstances);
            ReadCheck(c, "goLive", s_.GoLiveAtStart);
            ReadCheck(c, "minimizeCrossTalk", s_.MinimizeCrossTalk);
            ReadCheck(c, "buttonGuard", s_.ButtonGuard);
            ReadIndex(c, "logLevel", s_.LogLevel);
            if (const Control* n = Get(c, "netInterface");
                n && n->selected >= 0 && n->selected < static_cast<int>(n->items.size()))
                s_.NetInterface = NetInterfaceValue(n->items[static_cast<size_t>(n->selected)]);
            struct {
                const char* id;
                int32_t& value;
            } numbers[] = {
                {"serverTimeout", s_.ServerTimeoutSec}, {"noAudioLevel", s_.NoAudioLevel},
                {"noAudioPeriod", s_.NoAudioPeriodSec}, {"restoredPeriod", s_.RestoredPeriodSec},
                {"fastRepeat", s_.FastRepeatSec},       {"fastRepeatCount", s_.FastRepeatCount},
                {"slowRepeat", s_.SlowRepeatMin}};
            for (auto& n : numbers)
                ok = ReadNumber(c, n.id, NumberEdit::ErrorSignalling, n.value, message) && ok;
            break;
        }
    }
    return ok;
}

void SetupPages::PickProfile(int entry) {
    const int count = StationCount(s_);
    const std::vector<std::string> entries = ProfileEntries(s_);
    if (entry < 0 || entry >= static_cast<int>(entries.size()))
        return;
    if (entry < count) {
        shown_ = entry;
    } else if (entries[static_cast<size_t>(entry)] == kNewEntry) {
        const int added = AddStation(s_);
        if (added >= 0)
            shown_ = added;
    } else if (entries[static_cast<size_t>(entry)] == kDeleteEntry) {
        shown_ = DeleteStation(s_, shown_);
    }
}

bool SetupPages::Changed(Page page, const Controls& shown, const std::string& id,
                         std::string& message) {
    const Control* changed = FindControl(shown, id);
    if (!changed || changed->onChange == OnChange::Nothing)
        return false;
    if (page == Page::Stations1 && id == "profile") {
        // A pick from the list: the edit text is the entry picked, not a new name.
        Controls rest = shown;
        Control* p = FindControl(rest, "profile");
        p->text = s_.Stations[static_cast<size_t>(shown_)].Name;
        ReadBack(page, rest, message);
        PickProfile(changed->selected);
        return true;
    }
    ReadBack(page, shown, message);
    return changed->onChange == OnChange::Refill;
}

PageAction SetupPages::Pressed(Page page, const std::string& id) const {
    if (page == Page::NewProject && id == "chooseFolder")
        return PageAction::ChooseRecordFolder;
    if (page == Page::Stations1 && id == "test")
        return PageAction::TestServer;
    if (page == Page::Io && id == "asioControlPanel" && env_.jackControlInstalled)
        return PageAction::OpenJackControl;
    return PageAction::None;
}

}  // namespace tavo::setup
