/*
 * Tests how ApplyStation copies one station entry into the settings and the active state: channel
 * modes, RTP values, delays, SIP account, send format, title and event name. It also tests how
 * PrepareLoadedSettingsFirst and PrepareLoadedSettingsSecond fill and clamp loaded settings.
 * CountingCodecs replaces the codec subsystem, so the tests can see how often the encoder set-up
 * and the equaliser computation run. Table tests call SetUp again for each case, so each case
 * starts from a fresh context.
 */
#include <gtest/gtest.h>

#include "app/station_apply.h"
#include "core/log.h"
#include "support/stand_in_features.h"

namespace tavo {
namespace {

// Counts each bitrate computation, encoder set-up and equaliser computation. BitrateIndexFor
// always answers -1.
class CountingCodecs : public CodecControl {
  public:
    void ComputeBitrate() override { ++bitrates; }
    void SetupEncoder() override { ++encoderSetups; }
    void ComputeEqualiserCoefficients() override { ++eqComputations; }
    void LoadEqualiserPresets(const std::string&) override {}
    int BitrateIndexFor(int, int) const override { return -1; }
    int bitrates = 0;
    int encoderSetups = 0;
    int eqComputations = 0;
};

class StationApplyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = std::make_unique<AppContext>();
        ctx->features = test::StandInFeatures();
        auto codecs = std::make_unique<CountingCodecs>();
        counting = codecs.get();
        ctx->features.codecs = std::move(codecs);
        ctx->paths.configName = "studio";
    }
    // Writes into the slot at StationCount, then increments it. Defaults are protocol 32, global
    // RTP values, codec 2, bitrate index 5 and mono.
    Station& AddStation(const std::string& name, int protocol = 32) {
        Settings& s = ctx->settings;
        Station& st = s.Stations[static_cast<size_t>(s.StationCount++)];
        st.Name = name;
        st.Server = "192.0.2.1:5004";
        st.Protocol = protocol;
        st.UseGlobalRtp = 1;
        st.Codec = 2;
        st.BitrateIndex = 5;
        st.Channels = 1;
        return st;
    }
    Settings& S() { return ctx->settings; }
    ActiveState& A() { return ctx->active; }

    std::unique_ptr<AppContext> ctx;
    CountingCodecs* counting = nullptr;
};

// Mode 1 captures and codes mono, and mode 2 stereo. Modes 5, 9 and 13 capture stereo but code
// mono from the left, the right or the sum. Modes 18 and 22 capture stereo and code stereo with
// the left or the right selection.
TEST_F(StationApplyTest, ChannelModesGiveCaptureChannelsAndSelection) {
    struct Case {
        int mode;
        int capture;
        InputSelection selection;
        int coded;
    };
    const Case cases[] = {
        {1, 1, InputSelection::kBoth, 1},   {2, 2, InputSelection::kBoth, 2},
        {5, 2, InputSelection::kLeft, 1},   {9, 2, InputSelection::kRight, 1},
        {13, 2, InputSelection::kSum, 1},   {18, 2, InputSelection::kLeft, 2},
        {22, 2, InputSelection::kRight, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Rebuilding the context resets the settings, the station count and the counting pointer
        // for each case.
        SetUp();
        Station& st = AddStation("x");
        st.Channels = static_cast<uint8_t>(c.mode);
        ApplyStation(*ctx, 0);
        EXPECT_EQ(A().waveInChannels, c.capture);
        EXPECT_EQ(A().inputSelection, c.selection);
        EXPECT_EQ(S().iChannels, c.coded);
    }
}

TEST_F(StationApplyTest, UnknownChannelModeFallsBackToMonoAndKeepsSelection) {
    Station& st = AddStation("x");
    st.Channels = 3;
    A().inputSelection = InputSelection::kRight;
    ApplyStation(*ctx, 0);
    EXPECT_EQ(S().iChannels, 1);
    EXPECT_EQ(A().waveInChannels, 1);
    EXPECT_EQ(A().inputSelection, InputSelection::kRight);
}

// ApplyStation writes the mono back into the station's own Channels, not only into the settings.
TEST_F(StationApplyTest, TelephoneCodecsAreMono) {
    for (uint8_t codec : {7, 8, 9}) {
        SetUp();
        Station& st = AddStation("g");
        st.Codec = codec;
        st.Channels = 2;
        ApplyStation(*ctx, 0);
        EXPECT_EQ(st.Channels, 1);
        EXPECT_EQ(S().iChannels, 1);
    }
}

// Station 0 uses the global RTP values, so its own Jitter10ms of 99 is ignored and 33 applies.
TEST_F(StationApplyTest, GlobalOrOwnRtpValues) {
    A().globalRtp.Jitter10ms = 33;
    A().globalRtp.Ttl = 7;
    A().globalRtp.iCompatibility = 1;
    Station& global = AddStation("global");
    global.Jitter10ms = 99;
    Station& own = AddStation("own");
    own.UseGlobalRtp = 0;
    own.Jitter10ms = 25;
    own.Ttl = 255;
    own.Compatibility = 2;
    own.SendPassword = 1;

    ApplyStation(*ctx, 0);
    EXPECT_EQ(S().Jitter10ms, 33);
    EXPECT_EQ(S().Ttl, 7);
    EXPECT_EQ(S().iCompatibility, 1);
    // With UseGlobalRtp 0, the station's own jitter, TTL, compatibility and SendPassword are
    // taken.
    ApplyStation(*ctx, 1);
    EXPECT_EQ(S().Jitter10ms, 25);
    EXPECT_EQ(S().Ttl, 255);
    EXPECT_EQ(S().iCompatibility, 2);
    EXPECT_EQ(S().SendPassword, 1);
}

// Protocols 35 and 40 put the extra delay on the output; 32 and 0 put it on the input. Only
// protocol 35 keeps the failover address.
TEST_F(StationApplyTest, ExtraDelayAndFailoverByKind) {
    struct Case {
        int protocol;
        int inputDelay;
        int outputDelay;
        bool failoverKept;
    };
    const Case cases[] = {
        {35, 0, 120, true}, {40, 0, 120, false}, {32, 120, 0, false}, {0, 120, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        SetUp();
        Station& st = AddStation("d", c.protocol);
        st.ExtraDelayMs = 120;
        st.Failover = "198.51.100.9";
        ApplyStation(*ctx, 0);
        EXPECT_EQ(A().inputDelayMs, c.inputDelay);
        EXPECT_EQ(A().outputDelayMs, c.outputDelay);
        EXPECT_EQ(S().Failover.empty(), !c.failoverKept);
        EXPECT_EQ(S().Protocol, c.protocol);
    }
}

// Station 0, with user "Default user", takes the global SIP account and RTP port, and its
// "AutoAnswer" server sets autoAnswer. Station 1 uses its own account and port, and its
// "WaitForCall-" server sets waitForCall.
TEST_F(StationApplyTest, SipAccountAndAnswerModes) {
    S().SipUser = "studio";
    S().SipPassword = "pw";
    S().SipServer = "sip.example.org";
    S().RtpPort = 5004;
    Station& def = AddStation("default", 34);
    def.User = "Default user";
    def.Server = "AutoAnswer";
    Station& own = AddStation("own", 39);
    own.User = "reporter";
    own.Password = "rpw";
    own.UseGlobalRtp = 0;
    own.RtpPort = 6000;
    own.Server = "WaitForCall-studio";
    Station& rtp = AddStation("rtp", 32);
    rtp.Server = "autoanswer";

    ApplyStation(*ctx, 0);
    EXPECT_EQ(A().sip.user, "studio");
    EXPECT_EQ(A().sip.password, "pw");
    EXPECT_EQ(A().sip.registrar, "sip.example.org");
    EXPECT_EQ(A().sip.localRtpPort, 5004);
    EXPECT_TRUE(A().autoAnswer);
    EXPECT_FALSE(A().waitForCall);

    ApplyStation(*ctx, 1);
    EXPECT_EQ(A().sip.user, "reporter");
    EXPECT_EQ(A().sip.password, "rpw");
    EXPECT_EQ(A().sip.localRtpPort, 6000);
    EXPECT_FALSE(A().autoAnswer);
    EXPECT_TRUE(A().waitForCall);

    ApplyStation(*ctx, 2);  // not a SIP kind: the flags stay cleared
    EXPECT_FALSE(A().autoAnswer);
}

// The global format is codec 0, bitrate index 9 and 2 channels. Codec 254 makes a station follow
// it, while station 0 sends its own codec 10 with mode 18.
TEST_F(StationApplyTest, SendFormatFromStationOrGlobal) {
    A().globalFormat = GlobalFormat{0, 9, 2};
    Station& own = AddStation("own");
    own.Codec = 10;
    own.BitrateIndex = 3;
    own.Channels = 18;
    Station& follow = AddStation("follow");
    follow.Codec = 254;
    follow.Channels = 1;

    ApplyStation(*ctx, 0);
    EXPECT_EQ(S().iEncoder, 10);
    EXPECT_EQ(S().BitrateIndex, 3);
    EXPECT_EQ(S().iChannels, 2);
    EXPECT_EQ(counting->encoderSetups, 1);
    // A second apply with the same format must not set the encoder up again: the count stays at 1.
    ApplyStation(*ctx, 0);  // unchanged format: no new encoder set-up
    EXPECT_EQ(counting->encoderSetups, 1);

    ApplyStation(*ctx, 1);
    EXPECT_EQ(S().iEncoder, 0);
    EXPECT_EQ(S().BitrateIndex, 9);
    // The follow station's Channels is 1, yet capture is stereo with both inputs, from the global
    // format's 2 channels.
    EXPECT_TRUE(A().captureStereo);
    EXPECT_EQ(A().waveInChannels, 2);
    EXPECT_EQ(A().inputSelection, InputSelection::kBoth);
}

// A named station gives "name - Tavo Studio", and an empty name gives the product name alone.
// ServerView drops the suffix, and ServerView with ProfileAsTitle 0 shows the configuration name
// instead.
TEST_F(StationApplyTest, TitleAndEventName) {
    Station& named = AddStation("Studio A");
    Station& unnamed = AddStation("");
    Station& ice = AddStation("Stream", 0);
    EXPECT_EQ(StationTitle(S(), named, "cfg"), "Studio A - Tavo Studio");
    EXPECT_EQ(StationTitle(S(), unnamed, "cfg"), "Tavo Studio");
    S().ServerView = 1;
    EXPECT_EQ(StationTitle(S(), named, "cfg"), "Studio A");
    S().ProfileAsTitle = 0;
    EXPECT_EQ(StationTitle(S(), named, "cfg"), "cfg");

    S().ProfileAsTitle = 1;
    S().ServerView = 0;
    // The protocol 0 station gets a fixed prompt as its event name, while station 0 gets its own
    // name.
    ApplyStation(*ctx, 2);
    EXPECT_EQ(A().eventName, "Name this live event.");
    EXPECT_EQ(A().windowTitle, "Stream - Tavo Studio");
    ApplyStation(*ctx, 0);
    EXPECT_EQ(A().eventName, "Studio A");
    (void)ice;
}

// Empty names are filled with the quoted server, or with "no server setup" when there is no
// server. SelectedStation 7 is past the two stations, so it is clamped to 0 and that station is
// applied. ServerView hides the menu bar, and SampleRateIndex 0 gives 44100.
TEST_F(StationApplyTest, PrepareFillsNamesClampsSelectionAndAppliesIt) {
    AddStation("");
    Station& noServer = AddStation("");
    noServer.Server.clear();
    S().SelectedStation = 7;
    S().ServerView = 1;
    S().SampleRateIndex = 0;
    PrepareLoadedSettingsFirst(*ctx);
    PrepareLoadedSettingsSecond(*ctx);
    EXPECT_EQ(S().Stations[0].Name, "\"192.0.2.1:5004\"");
    EXPECT_EQ(S().Stations[1].Name, "no server setup");
    EXPECT_EQ(S().SelectedStation, 0);
    EXPECT_EQ(S().Server, "192.0.2.1:5004");  // station 0 applied
    EXPECT_EQ(S().HideMenuBar, 1);
    EXPECT_EQ(S().RecordFormat, 0);
    EXPECT_EQ(A().inputSampleRate, 44100);
    EXPECT_EQ(A().stationsFromSettingsFile, 2);
}

// In every case the equaliser coefficients are computed exactly once, whether a profile matched or
// not.
TEST_F(StationApplyTest, EqualiserProfileSelection) {
    struct Case {
        std::vector<std::string> names;
        std::string selected;
        int expectedEnabled;
        uint16_t expectedHighFrequency;
    };
    const Case cases[] = {
        // The matching profile becomes the active equaliser.
        {{"Voice", "Music"}, "Music", 1, 8000},
        // A list that ends early and matches nothing keeps the active equaliser.
        {{"Voice", ""}, "Other", 1, 5000},
        // Five names and none matches: the equaliser is switched off.
        {{"a", "b", "c", "d", "e"}, "Other", 0, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        SetUp();
        S().EqEnabled = 1;
        for (size_t i = 0; i < c.names.size(); ++i) {
            S().EqProfiles[i].name = c.names[i];
            S().EqProfiles[i].enabled = 1;
            S().EqProfiles[i].bands = DefaultEqBands();
            // Only profile 1 gets 8000 in its first band, so an 8000 afterwards shows that profile
            // was copied.
            S().EqProfiles[i].bands[0].frequency = static_cast<uint16_t>(i == 1 ? 8000 : 5000);
        }
        S().SelectedEqProfile = c.selected;
        PrepareLoadedSettingsFirst(*ctx);
        PrepareLoadedSettingsSecond(*ctx);
        EXPECT_EQ(S().EqEnabled, c.expectedEnabled);
        EXPECT_EQ(S().EqBands[0].frequency, c.expectedHighFrequency);
        EXPECT_EQ(counting->eqComputations, 1);
    }
}

}  // namespace
}  // namespace tavo
