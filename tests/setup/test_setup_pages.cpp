// The pages as control descriptions: what a page shows for the settings, and what the values
// a user leaves in its controls store. The window adds nothing to these rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/settings_file.h"
#include "setup/model/setup_pages.h"

namespace tavo::setup {
namespace {

// Fixture shared by the page tests: a fresh settings record with default stations, and a made-up
// machine of devices, JACK servers, network interfaces and server views. Each test builds its own
// SetupPages over `*s` and `env`, fills a page into controls, edits them with `Set`, then hands
// them back through `ReadBack` or `Changed`.
class Pages : public ::testing::Test {
  protected:
    void SetUp() override {
        // Gives the table stations, so the station pages have one to show and `Stations[0]` exists
        // in the tests that edit it.
        InstallDefaultStations(*s, 1, 2);
        env.captureDevices = {"default", "hw:1"};
        env.playbackDevices = {"default"};
        env.jackServers = {"default", "studio"};
        // Only the server "studio" reports ports: four capture and two playback. Any other name,
        // "default" included, returns false. `IoListsJackChannelPairsInPlaceOfDevices` relies on
        // the four capture ports becoming two input pairs.
        env.serverChannels = [](const std::string& server, std::vector<std::string>& in,
                                std::vector<std::string>& out) {
            if (server != "studio")
                return false;
            in = {"system:capture_1", "system:capture_2", "system:capture_3", "system:capture_4"};
            out = {"system:playback_1", "system:playback_2"};
            return true;
        };
        env.netInterfaces = {"Default", "192.0.2.7"};
        // Picking "dark", the third entry, stores `ServerView` 1 and the folder name "dark".
        env.serverViews = {"Off", "Default", "dark"};
    }

    // Types `text` into (or picks entry `text` of) control `id`, as the window hands it back.
    Controls Set(Controls c, const std::string& id, const std::string& value) {
        // A missing id fails the test but still returns the controls unchanged, so the caller goes
        // on without crashing.
        Control* k = FindControl(c, id);
        EXPECT_NE(k, nullptr) << id;
        if (!k)
            return c;
        // A check box is ticked only by the text "1"; any other value unticks it.
        if (k->kind == ControlKind::Check)
            k->checked = value == "1";
        else if (k->kind == ControlKind::Combo || k->kind == ControlKind::Radio ||
                 k->kind == ControlKind::EditCombo) {
            k->text = value;  // an editable combo shows the entry picked
            // Starts at -1 so a value that is not in the list leaves no earlier pick behind. The
            // loop does not stop at a match, so with repeated entries the last one is picked.
            k->selected = -1;
            for (size_t i = 0; i < k->items.size(); ++i)
                if (k->items[i] == value)
                    k->selected = static_cast<int>(i);
            // The text is already set, so a value outside the list is still handed back, but the
            // test is marked failed.
            EXPECT_GE(k->selected, 0) << id << " has no entry " << value;
        } else
            k->text = value;
        // `c` was taken by value, so the controls the caller passed in stay as they were; tests
        // chain calls such as `Set(Set(c, ...), ...)`.
        return c;
    }

    // A new record for each test. Every SetupPages built in that test works on this same record,
    // so what one stores, a later one shows.
    std::unique_ptr<Settings> s = std::make_unique<Settings>();
    PageEnvironment env;
};

// One row of the edit table: what is typed into which control on which page, which setting is read
// back, what it must hold, and what the refilled control must show.
struct EditCase {
    const char* name;
    Page page;
    const char* id;
    const char* typed;
    int32_t Settings::*global;  // the setting read back (global pages)
    // The value in the setting after a read-back, after the page has applied its limits. For
    // jitter it is in 10 ms steps: typed "1234" stores 123.
    int32_t stored;
    // The text the refilled control shows for the stored value. For jitter it is the stored steps
    // times ten: 123 shows "1230", and 2500 limited to 200 shows "2000".
    const char* shown;
};

class PageEdits : public Pages, public ::testing::WithParamInterface<EditCase> {};

// Each row checks a read-back through three things: the stored value, the text shown after a new
// `Fill`, and that the control allows at least as many characters as were typed.
TEST_P(PageEdits, StoreTheLimitedValueAndShowItAgain) {
    const EditCase& e = GetParam();
    SetupPages pages(*s, env);
    std::string message;
    // The message is printed only if the read-back is refused, so a failure shows the page's own
    // reason.
    EXPECT_TRUE(pages.ReadBack(e.page, Set(pages.Fill(e.page), e.id, e.typed), message)) << message;
    EXPECT_EQ((*s).*e.global, e.stored);
    const Controls again = pages.Fill(e.page);
    EXPECT_EQ(FindControl(again, e.id)->text, e.shown);
    // The typed text had to fit. For example, "50000" needs a `maxChars` of at least 5.
    EXPECT_EQ(
        static_cast<size_t>(FindControl(again, e.id)->maxChars) >= std::string(e.typed).size(),
        true);
}

// Rows cover a value cut to a limit (TTL 300 becomes 255, buffer 5000 becomes 1000), values kept
// as typed (port 50000, timeout 999), and text that is no number, which stores 0. The last
// argument names each instance after the row's `name`.
INSTANTIATE_TEST_SUITE_P(
    Table, PageEdits,
    ::testing::Values(
        EditCase{"Jitter1234", Page::RtpUdp, "jitter", "1234", &Settings::Jitter10ms, 123, "1230"},
        EditCase{"Jitter2500", Page::RtpUdp, "jitter", "2500", &Settings::Jitter10ms, 200, "2000"},
        EditCase{"Ttl300", Page::RtpUdp, "ttl", "300", &Settings::Ttl, 255, "255"},
        EditCase{"Port50000", Page::RtpUdp, "rtpPort", "50000", &Settings::RtpPort, 50000, "50000"},
        EditCase{"NoNumberIsZero", Page::Play, "micFadeIn", "x", &Settings::MicFadeInMs, 0, "0"},
        EditCase{"Buffer", Page::Io, "audioBuffer", "5000", &Settings::AudioBufferMs, 1000, "1000"},
        EditCase{"Timeout", Page::Options, "serverTimeout", "999", &Settings::ServerTimeoutSec, 999,
                 "999"}),
    [](const auto& info) { return std::string(info.param.name); });

// An out-of-range port fails the read-back with a message naming the allowed range and keeps the
// old port. The TTL on the same page is still stored, so one refused field does not stop the
// others.
TEST_F(Pages, RefusedPortKeepsItsValueAndTheRestIsRead) {
    SetupPages pages(*s, env);
    s->RtpPort = 5004;
    Controls c = Set(pages.Fill(Page::RtpUdp), "rtpPort", "70000");
    c = Set(c, "ttl", "12");
    std::string message;
    EXPECT_FALSE(pages.ReadBack(Page::RtpUdp, c, message));
    EXPECT_NE(message.find("1 to 65535"), std::string::npos) << message;
    EXPECT_EQ(s->RtpPort, 5004);
    EXPECT_EQ(s->Ttl, 12);
}

// A codec change maps the bit-rate index through the rate it shows. Under AAC-LC, index 10 shows
// "128"; after switching to MP2 the index becomes 7, which shows "128" in the MP2 list.
TEST_F(Pages, CodecChangeKeepsTheBitRateAcrossTheLists) {
    Station& st = s->Stations[0];
    st.Protocol = 32;
    st.Codec = 2;  // AAC-LC
    st.BitrateIndex = 10;
    st.Channels = 2;
    s->SelectedStation = 0;
    SetupPages pages(*s, env);
    EXPECT_EQ(FindControl(pages.Fill(Page::Stations1), "bitrate")->items[10], "128");
    std::string message;
    // `Changed` gets the whole page plus the id of the control that changed. Asserted, because the
    // later checks read what it stored.
    ASSERT_TRUE(pages.Changed(Page::Stations1,
                              Set(pages.Fill(Page::Stations1), "outputFormat", "MP2"),
                              "outputFormat", message));
    EXPECT_EQ(st.Codec, 0);
    EXPECT_EQ(st.BitrateIndex, 7);
    const Controls ratePage = pages.Fill(Page::Stations1);
    const Control* rate = FindControl(ratePage, "bitrate");
    EXPECT_EQ(rate->items[static_cast<size_t>(rate->selected)], "128");
    // The stereo MP2 list has 14 entries; the trailing comment gives its top rate as 384.
    EXPECT_EQ(rate->items.size(), 14u);  // stereo: up to 384

    // Opus lists and stores 48000 only; G.722 hides the channel list and stores mono.
    pages.Changed(Page::Stations1, Set(pages.Fill(Page::Stations1), "outputFormat", "OPUS Audio"),
                  "outputFormat", message);
    // After Opus, the sample-rate list holds only "48000", and the station stores it.
    EXPECT_EQ(FindControl(pages.Fill(Page::Stations1), "sampleRate")->items,
              std::vector<std::string>{"48000"});
    EXPECT_EQ(st.SampleRate, 48000);
    pages.Changed(Page::Stations1, Set(pages.Fill(Page::Stations1), "outputFormat", "G722"),
                  "outputFormat", message);
    // After G722 the channel list is hidden and the station is set to mono (1).
    EXPECT_FALSE(FindControl(pages.Fill(Page::Stations1), "channels")->visible);
    EXPECT_EQ(st.Channels, 1);
}

// Switching from RTP to a streaming protocol keeps the codec number even though the two format
// lists differ in order. The shown entry is found by codec, not by list position.
TEST_F(Pages, ProtocolChangeKeepsTheCodecShown) {
    Station& st = s->Stations[0];
    st.Protocol = 32;
    st.Codec = 0;  // MP2: entry 2 of the RTP list, but entry 0 of the streaming list
    st.BitrateIndex = 7;
    s->SelectedStation = 0;
    SetupPages pages(*s, env);
    std::string message;
    pages.Changed(Page::Stations1, Set(pages.Fill(Page::Stations1), "protocol", "Icecast"),
                  "protocol", message);
    EXPECT_EQ(st.Protocol, 0);
    EXPECT_EQ(st.Codec, 0);
    EXPECT_EQ(st.BitrateIndex, 7);
    const Controls formatPage = pages.Fill(Page::Stations1);
    const Control* format = FindControl(formatPage, "outputFormat");
    // The streaming format list has four entries, with MP2 picked.
    EXPECT_EQ(format->items.size(), 4u);
    EXPECT_EQ(format->items[static_cast<size_t>(format->selected)], "MP2");
    // A codec the streaming list lacks becomes its first entry.
    st.Protocol = 32;
    // A codec the streaming list does not hold is replaced by 0 on the change to Shoutcast.
    st.Codec = 9;  // G.722
    pages.Changed(Page::Stations1, Set(pages.Fill(Page::Stations1), "protocol", "Shoutcast"),
                  "protocol", message);
    EXPECT_EQ(st.Codec, 0);
}

// `PageTitle` follows the order of `Page` from 0 to `kPageCount` - 1.
TEST(PageTable, TitlesInTabOrder) {
    const std::vector<std::string> titles = {"New Project", "Stations1", "Stations2", "RTP/UDP",
                                             "SIP",         "Play",      "I/O",       "Options"};
    // Guards the loop: if the page count changes, the table must change with it, or the index
    // would run past `titles`.
    ASSERT_EQ(titles.size(), static_cast<size_t>(kPageCount));
    for (int i = 0; i < kPageCount; ++i)
        EXPECT_EQ(PageTitle(static_cast<Page>(i)), titles[static_cast<size_t>(i)]);
}

// The protocol buttons as they have always been: these texts, in this order, storing these
// numbers, then the kinds added since. "SC-RTP" and plain UDP are never offered.
struct ProtocolButton {
    // The radio text, which is also the value `Set` picks.
    const char* text;
    // The number written to `Station::Protocol` when this button is picked.
    int32_t stored;
};
// The order of the rows is the order of the radio items, so row `i` must be item `i` when its kind
// is shown.
constexpr ProtocolButton kOfferedProtocols[] = {
    {"Shoutcast", 2}, {"Icecast", 0}, {"Multicast Src", 36},       {"Multicast Rcv", 35},
    {"RTP", 32},      {"SIP", 34},    {"Audio/Video via RTP", 40}, {"SRT", 48},
};

// For each offered kind the page shows all eight texts with that kind picked, and picking its text
// from another kind stores its number. Kinds without a button must keep their number.
TEST_F(Pages, ProtocolButtonsShowAndStoreTheKinds) {
    s->SelectedStation = 0;
    std::vector<std::string> texts;
    for (const ProtocolButton& b : kOfferedProtocols) texts.push_back(b.text);
    for (size_t i = 0; i < std::size(kOfferedProtocols); ++i) {
        const ProtocolButton& b = kOfferedProtocols[i];
        // A station of the kind shows its button picked.
        s->Stations[0].Protocol = b.stored;
        // Built after `Protocol` is set, so `Fill` shows the kind under test.
        SetupPages pages(*s, env);
        const Controls shown = pages.Fill(Page::Stations1);
        const Control* protocol = FindControl(shown, "protocol");
        EXPECT_EQ(protocol->items, texts);
        EXPECT_EQ(protocol->selected, static_cast<int>(i)) << b.text;
        // Picking the button from another kind stores its number.
        s->Stations[0].Protocol = kOfferedProtocols[(i + 1) % std::size(kOfferedProtocols)].stored;
        std::string message;
        pages.Changed(Page::Stations1, Set(pages.Fill(Page::Stations1), "protocol", b.text),
                      "protocol", message);
        EXPECT_EQ(s->Stations[0].Protocol, b.stored) << b.text;
    }
    // A kind without a button shows none picked and keeps its number through a read-back.
    for (int32_t unoffered : {33, 38}) {
        // 33 is the UDP kind of the visibility table in test_station_page.cpp; neither it nor 38
        // has a button.
        s->Stations[0].Protocol = unoffered;
        SetupPages pages(*s, env);
        const Controls shown = pages.Fill(Page::Stations1);
        EXPECT_EQ(FindControl(shown, "protocol")->selected, -1);
        std::string message;
        // Reads back the page as filled, with nothing picked. The kind must not be replaced by a
        // button's number.
        pages.ReadBack(Page::Stations1, shown, message);
        EXPECT_EQ(s->Stations[0].Protocol, unoffered);
    }
}

// Ticking "defaultUser" under SIP stores the fixed user text and hides the user and password
// fields. Leaving SIP clears that user.
TEST_F(Pages, SipDefaultUserHidesUserAndPassword) {
    SetupPages pages(*s, env);
    std::string message;
    pages.Changed(Page::Stations1, Set(pages.Fill(Page::Stations1), "protocol", "SIP"), "protocol",
                  message);
    Controls c = pages.Fill(Page::Stations1);
    EXPECT_TRUE(FindControl(c, "defaultUser")->visible);
    EXPECT_TRUE(FindControl(c, "user")->visible);
    // `Changed` is named after the box, so it applies the tick at once, before any read-back.
    pages.Changed(Page::Stations1, Set(c, "defaultUser", "1"), "defaultUser", message);
    c = pages.Fill(Page::Stations1);
    // `ShownStation` is the index the page is showing, which need not be `SelectedStation`.
    EXPECT_EQ(s->Stations[static_cast<size_t>(pages.ShownStation())].User, "Default user");
    EXPECT_FALSE(FindControl(c, "user")->visible);
    EXPECT_FALSE(FindControl(c, "password")->visible);
    // Another protocol clears the borrowed user.
    pages.Changed(Page::Stations1, Set(c, "protocol", "RTP"), "protocol", message);
    EXPECT_EQ(s->Stations[static_cast<size_t>(pages.ShownStation())].User, "");
}

// "New" appends a station and shows it. A read-back stores the combo text as its name.
// `LeaveStations` copies the shown station into the active fields and selects it. "Delete" removes
// the shown one.
TEST_F(Pages, ProfileNewDeleteAndLeavingThePage) {
    SetupPages pages(*s, env);
    const int count = s->StationCount;
    std::string message;
    Controls c = Set(pages.Fill(Page::Stations1), "profile", "New");
    pages.Changed(Page::Stations1, c, "profile", message);
    // One more station, shown at the old count, as the new last index.
    EXPECT_EQ(s->StationCount, count + 1);
    EXPECT_EQ(pages.ShownStation(), count);
    c = pages.Fill(Page::Stations1);
    EXPECT_EQ(FindControl(c, "profile")->text, "New name");
    // Typing in the combo renames; leaving makes it the active station.
    FindControl(c, "profile")->text = "Studio B";
    c = Set(c, "server", "192.0.2.9");
    ASSERT_TRUE(pages.ReadBack(Page::Stations1, c, message));
    // `Server` and `SelectedStation` only take the station's values here, after the read-back.
    pages.LeaveStations();
    EXPECT_EQ(s->Stations[static_cast<size_t>(count)].Name, "Studio B");
    EXPECT_EQ(s->Server, "192.0.2.9");
    EXPECT_EQ(s->SelectedStation, count);
    // Deleting the last shows the one before.
    pages.Changed(Page::Stations1, Set(pages.Fill(Page::Stations1), "profile", "Delete"), "profile",
                  message);
    EXPECT_EQ(s->StationCount, count);
    EXPECT_EQ(pages.ShownStation(), count - 1);
    EXPECT_EQ(FindControl(pages.Fill(Page::Stations1), "profile")->text,
              s->Stations[static_cast<size_t>(count - 1)].Name);
}

// With all `kMaxStations` slots used, the combo has no "New" entry and ends with "Delete".
TEST_F(Pages, FullTableOffersNoNew) {
    for (int i = 0; i < kMaxStations; ++i) s->Stations[static_cast<size_t>(i)].Name = "S";
    s->StationCount = kMaxStations;
    SetupPages pages(*s, env);
    const Controls page = pages.Fill(Page::Stations1);
    const auto& items = FindControl(page, "profile")->items;
    EXPECT_EQ(std::count(items.begin(), items.end(), "New"), 0);
    EXPECT_EQ(items.back(), "Delete");
}

// `useGlobalRtp` hides the station's own RTP controls. Unticked, they show again, while
// `flowControl` and `requestMode` stay hidden until QOS and the compatibility entry call for them.
TEST_F(Pages, GlobalRtpHidesTheStationsOwnControls) {
    SetupPages pages(*s, env);
    std::string message;
    pages.Changed(Page::Stations1, Set(pages.Fill(Page::Stations1), "useGlobalRtp", "1"),
                  "useGlobalRtp", message);
    Controls c = pages.Fill(Page::Stations1);
    for (const char* id : {"jitter", "ttl", "rtpPort", "qos", "compatibility"})
        EXPECT_FALSE(FindControl(c, id)->visible) << id;
    pages.Changed(Page::Stations1, Set(c, "useGlobalRtp", "0"), "useGlobalRtp", message);
    c = pages.Fill(Page::Stations1);
    EXPECT_TRUE(FindControl(c, "jitter")->visible);
    EXPECT_FALSE(FindControl(c, "flowControl")->visible);  // QOS "Off"
    EXPECT_FALSE(FindControl(c, "requestMode")->visible);  // mode "None"
    // That entry makes the request mode show; the request rate list then holds the 10 MP2 entries.
    pages.Changed(Page::Stations1, Set(c, "compatibility", "Mayah"), "compatibility", message);
    c = pages.Fill(Page::Stations1);
    EXPECT_TRUE(FindControl(c, "requestMode")->visible);
    EXPECT_EQ(FindControl(c, "requestBitrate")->items.size(), 10u);  // MP2 request list
}

// Choosing a JACK server replaces the device lists with port pairs from that server and hides the
// audio buffer. The control-panel button shows, enabled only when `env.jackControlInstalled` is
// set. "Off" brings back the devices and clears the driver fields.
TEST_F(Pages, IoListsJackChannelPairsInPlaceOfDevices) {
    SetupPages pages(*s, env);
    Controls c = pages.Fill(Page::Io);
    EXPECT_EQ(FindControl(c, "jackServer")->label, "JACK");
    EXPECT_EQ(FindControl(c, "jackServer")->items,
              (std::vector<std::string>{"Off", "default", "studio"}));
    EXPECT_EQ(FindControl(c, "inputDevice")->items, env.captureDevices);
    EXPECT_TRUE(FindControl(c, "audioBuffer")->visible);
    EXPECT_FALSE(FindControl(c, "jackControl")->visible);
    std::string message;
    // Both controls are edited, but only `jackServer` is named as changed, and `forceMono` is
    // still stored: `Changed` stores the page's other values too.
    pages.Changed(Page::Io, Set(Set(c, "jackServer", "studio"), "forceMono", "1"), "jackServer",
                  message);
    // The server is stored in the driver fields.
    EXPECT_EQ(s->iUseASIO, 2);
    // The server name goes into the driver name, with `iUseASIO` 2 marking JACK.
    EXPECT_EQ(s->AsioDriverName, "studio");
    EXPECT_EQ(s->ForceMonoOutput, 1);
    c = pages.Fill(Page::Io);
    // The four capture ports of "studio" become two entries, each joining two ports with " , ".
    EXPECT_EQ(FindControl(c, "inputDevice")->items,
              (std::vector<std::string>{"system:capture_1 , system:capture_2",
                                        "system:capture_3 , system:capture_4"}));
    EXPECT_FALSE(FindControl(c, "audioBuffer")->visible);
    const Control* control = FindControl(c, "jackControl");
    EXPECT_EQ(control->label, "JACK Control Panel");
    EXPECT_TRUE(control->visible);
    EXPECT_FALSE(control->enabled);  // no qjackctl in env
    // While disabled, pressing the button asks the window for nothing.
    EXPECT_EQ(pages.Pressed(Page::Io, "jackControl"), PageAction::None);
    env.jackControlInstalled = true;
    // A second page set built after `env` changed; `installed` shows the button enabled and its
    // press asks for the panel.
    SetupPages installed(*s, env);
    EXPECT_TRUE(FindControl(installed.Fill(Page::Io), "jackControl")->enabled);
    EXPECT_EQ(installed.Pressed(Page::Io, "jackControl"), PageAction::OpenJackControl);
    // Back to "Off": the devices again, and no server name kept.
    pages.Changed(Page::Io, Set(pages.Fill(Page::Io), "jackServer", "Off"), "jackServer", message);
    EXPECT_EQ(s->iUseASIO, 0);
    EXPECT_EQ(s->AsioDriverName, "");
    EXPECT_EQ(FindControl(pages.Fill(Page::Io), "inputDevice")->items, env.captureDevices);
}

// The low-latency box is a mode of the JACK host: greyed with wave devices (keeping its value),
// and what it holds goes to the studio.ini options, not into the settings record.
TEST_F(Pages, IoLowLatencyBoxFollowsTheDriver) {
    // `studio()` holds the studio.ini options beside the settings record. Set to true here to see
    // that the greyed box shows, and keeps, the value.
    SetupPages pages(*s, env);
    pages.studio().lowLatency = true;
    Controls c = pages.Fill(Page::Io);
    const Control* box = FindControl(c, "lowLatency");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->kind, ControlKind::Check);
    EXPECT_EQ(box->label, "Low latency (JACK)");
    EXPECT_TRUE(box->checked);
    // Greyed, because the driver is still the wave devices.
    EXPECT_FALSE(box->enabled);
    // Unticked while greyed: a window can not do it, and the value stays.
    std::string message;
    // The read-back succeeds and ignores the unticked, greyed box.
    ASSERT_TRUE(pages.ReadBack(Page::Io, Set(c, "lowLatency", "0"), message)) << message;
    EXPECT_TRUE(pages.studio().lowLatency);

    pages.Changed(Page::Io, Set(c, "jackServer", "studio"), "jackServer", message);
    // A copy of the record after the driver change. The box edits below must leave it equal, as
    // the `==` at the end checks.
    const auto before = std::make_unique<Settings>(*s);
    c = pages.Fill(Page::Io);
    EXPECT_TRUE(FindControl(c, "lowLatency")->enabled);
    ASSERT_TRUE(pages.ReadBack(Page::Io, Set(c, "lowLatency", "0"), message)) << message;
    EXPECT_FALSE(pages.studio().lowLatency);
    // The unticked value is what the next `Fill` shows.
    EXPECT_FALSE(FindControl(pages.Fill(Page::Io), "lowLatency")->checked);
    ASSERT_TRUE(pages.ReadBack(Page::Io, Set(pages.Fill(Page::Io), "lowLatency", "1"), message));
    EXPECT_TRUE(pages.studio().lowLatency);
    // The settings record does not change with the box.
    EXPECT_TRUE(*s == *before);
}

TEST_F(Pages, OptionsStoreInterfaceAndServerView) {
    SetupPages pages(*s, env);
    std::string message;
    Controls c =
        Set(Set(pages.Fill(Page::Options), "netInterface", "Default"), "serverView", "dark");
    c = Set(c, "menuBar", "0");
    ASSERT_TRUE(pages.ReadBack(Page::Options, c, message));
    EXPECT_EQ(s->NetInterface, "0.0.0.0");
    EXPECT_EQ(s->ServerView, 1);
    EXPECT_EQ(s->ServerViewFolder, "dark");
    EXPECT_EQ(s->HideMenuBar, 1);
    c = Set(pages.Fill(Page::Options), "netInterface", "192.0.2.7");
    ASSERT_TRUE(pages.ReadBack(Page::Options, c, message));
    EXPECT_EQ(s->NetInterface, "192.0.2.7");
    EXPECT_EQ(FindControl(pages.Fill(Page::Options), "netInterface")->selected, 1);
}

// Values that the filled pages cannot show must come through a read-back of the unchanged
// controls. These are a global rate index beyond every list under L16, a station rate index of 20
// under L24, and a request index of 12 in a 10-entry list that is hidden.
TEST_F(Pages, HiddenListsKeepTheirStoredValues) {
    s->iEncoder = 10;      // L16: no bit-rate list
    s->BitrateIndex = 20;  // beyond every list
    Station& st = s->Stations[0];
    st.Protocol = 32;
    st.Codec = 21;  // L24
    st.BitrateIndex = 20;
    st.UseGlobalRtp = 0;
    st.Compatibility = 0;  // the request format is hidden
    st.RequestMode = 0;    // the MP2 request list has 10 entries
    st.RequestBitrateIndex = 12;
    s->SelectedStation = 0;
    SetupPages pages(*s, env);
    std::string message;
    // The new-project page holds the global encoder and rate, so it is read back too before
    // `s->BitrateIndex` is checked.
    ASSERT_TRUE(pages.ReadBack(Page::NewProject, pages.Fill(Page::NewProject), message));
    ASSERT_TRUE(pages.ReadBack(Page::Stations1, pages.Fill(Page::Stations1), message)) << message;
    EXPECT_EQ(s->BitrateIndex, 20);
    EXPECT_EQ(st.BitrateIndex, 20);
    EXPECT_EQ(st.RequestMode, 0);
    EXPECT_EQ(st.RequestBitrateIndex, 12);
}

// Picking AAC-HEv2 on the new-project page stores encoder 4, forces two channels, and maps rate
// index 7 to 10 in the new list. G722 hides the rate list. An empty base name shows as
// `env.currentFolder` followed by "default".
TEST_F(Pages, NewProjectFormatAndChannels) {
    s->iEncoder = 0;
    s->BitrateIndex = 7;
    SetupPages pages(*s, env);
    std::string message;
    pages.Changed(Page::NewProject, Set(pages.Fill(Page::NewProject), "outputFormat", "AAC-HEv2"),
                  "outputFormat", message);
    EXPECT_EQ(s->iEncoder, 4);
    EXPECT_EQ(s->iChannels, 2);
    EXPECT_EQ(s->BitrateIndex, 10);
    pages.Changed(Page::NewProject, Set(pages.Fill(Page::NewProject), "outputFormat", "G722"),
                  "outputFormat", message);
    EXPECT_FALSE(FindControl(pages.Fill(Page::NewProject), "bitrate")->visible);
    s->RecordBaseName.clear();
    env.currentFolder = "/srv/rec/";
    // Built after `RecordBaseName` is cleared and `currentFolder` is set, so `Fill` uses both.
    SetupPages again(*s, env);
    EXPECT_EQ(FindControl(again.Fill(Page::NewProject), "recordBaseName")->text,
              "/srv/rec/default");
}

}  // namespace
}  // namespace tavo::setup
