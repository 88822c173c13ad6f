// The headless status line: its text, what counts as a change, and how often it is printed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/headless.h"
#include "support/stand_in_features.h"

namespace tavo {
namespace {

// Each step is asked of a terminal pacer and a non-terminal one. The terminal pacer prints every
// time. The other prints on the first call, when the key differs from the last printed one, or
// once 60000 ms have passed since its last printed line. For example, after the line at 63000 ms,
// 122999 ms is 59999 ms later and stays quiet, while 123000 ms is exactly 60000 ms later and
// prints.
TEST(StatusLinePacer, EachSecondOnATerminalElseOnChangesAndOnceAMinute) {
    struct Step {
        int64_t ms;
        const char* key;
        bool printedElsewhere;
    };
    const Step steps[] = {
        {0, "idle", true},  // the first line
        {1000, "idle", false},  {59000, "idle", false},
        {60000, "idle", true},                          // a minute since the last line
        {61000, "live", true},                          // changed
        {62000, "live", false}, {63000, "idle", true},  // changed back
        {64000, "idle", false}, {122999, "idle", false},
        {123000, "idle", true},
    };
    StatusLinePacer terminal(true);
    StatusLinePacer journal(false);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.ms << " " << s.key);
        EXPECT_TRUE(terminal.ShouldPrint(s.key, s.ms));
        EXPECT_EQ(journal.ShouldPrint(s.key, s.ms), s.printedElsewhere);
    }
}

// The key never changes here and is asked once a second. The journal pacer prints at 0, 60000,
// 120000 ms and so on, which gives 86400 / 60 = 1440 lines. The first line is one of those minute
// lines, not an extra one.
TEST(StatusLinePacer, ADayOfMovingFiguresIsAMinuteLineNotASecondLine) {
    StatusLinePacer journal(false);
    int lines = 0;
    for (int64_t second = 0; second < 86400; ++second)
        lines += journal.ShouldPrint("[transmitting] rtp sent # received #", second * 1000);
    EXPECT_EQ(lines, 1440);
}

// A run of digits becomes a single '#', together with any '.' or ':' between digits. So "12.5",
// "0:02" and the "00" in "show00" each collapse to one '#'. A minus sign, a trailing dot, a lone
// '-', letters and the empty string are left as they are.
TEST(StatusKey, FiguresAreLeftOutWordsStay) {
    struct Case {
        const char* text;
        const char* key;
    };
    const Case cases[] = {
        {"capture L -12.5 R - dB", "capture L -# R - dB"},
        {"rtp sent 120 received 118 | rx codec 9 48000 Hz 2 ch | latency 32 ms | lost 0",
         "rtp sent # received # | rx codec # # Hz # ch | latency # ms | lost #"},
        {"rec show00 0:02 (waiting)", "rec show# # (waiting)"},
        {"stream live sent 40960 bytes | last failure: Socket error",
         "stream live sent # bytes | last failure: Socket error"},
        {"link off", "link off"},
        {"v1.2.", "v#."},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(WithoutFigures(c.text), c.key) << c.text;
}

// Only StatusText matters to the status line: it returns whatever text the test sets. IsCapturing
// answers true.
class StubAudio : public AudioEngine {
  public:
    void AllocateWaveBuffers() override {}
    void OnWaveInData(platform::WaveHeader*) override {}
    void OnWaveOutDone(platform::WaveHeader*) override {}
    void StartCapture() override {}
    void StopCaptureAndPlayout() override {}
    bool IsCapturing() const override { return true; }
    void ApplyDigitalGain(int) override {}
    void ApplyOutputVolume(int) override {}
    std::string StatusText() const override { return text; }
    std::string text;
};

// The test sets the status text and the received codec; the codec stays -1 until a case sets it.
class StubNetwork : public Network {
  public:
    void UpdateQosFlow() override {}
    void ResetLineStateAndRestartSender() override {}
    bool InMulticastReceiveMode() const override { return false; }
    int ReceivedCodec() const override { return codec; }
    int ReceivedChannels() const override { return 1; }
    int ReceivedBitrate() const override { return 0; }
    std::string StatusText() const override { return text; }
    void DestinationChanged(const std::string&) override {}
    std::string text;
    int codec = -1;
};

// The test sets the monitor's status line; every other member does nothing.
class StubMonitor : public Monitor {
  public:
    void UpdateStatusAndFailover() override {}
    void FailoverControl(uintptr_t, intptr_t) override {}
    void PlayoutStatus(uintptr_t, intptr_t) override {}
    void ToggleStatusWindow() override {}
    void CreateStatusWindow(bool) override {}
    void SendExternalStatus(int) override {}
    std::string StatusLine() const override { return text; }
    std::string text;
};

// HeadlessStatusOf gives a printable line and a key. Every change below must alter the line, but
// only changes of state, not moving figures, may alter the key.
TEST(HeadlessStatus, TheKeyFollowsStateNotFigures) {
    AppContext ctx;
    ctx.features = test::StandInFeatures();
    auto audio = std::make_unique<StubAudio>();
    auto network = std::make_unique<StubNetwork>();
    auto monitor = std::make_unique<StubMonitor>();
    // References are taken before the stubs are moved into ctx, so the test can still edit their
    // texts after ctx owns them.
    StubAudio& a = *audio;
    StubNetwork& n = *network;
    StubMonitor& m = *monitor;
    ctx.features.audio = std::move(audio);
    ctx.features.network = std::move(network);
    ctx.features.monitor = std::move(monitor);
    a.text = "capture L -6.0 R -6.1 dB";
    n.text = "rtp sent 50 received 0 | no input | latency 0 ms | lost 0";
    m.text = "alarm 0 | P2 B1 F1 rx 0";

    const HeadlessStatus first = HeadlessStatusOf(ctx);
    const std::string tail =
        " | capture L -6.0 R -6.1 dB | rtp sent 50 received 0 | no input | "
        "latency 0 ms | lost 0 | ";
    // After the first " | ", the line is the audio, network and monitor texts joined by " | ", in
    // that order.
    EXPECT_EQ(first.line.substr(first.line.find(" | ")), tail + "alarm 0 | P2 B1 F1 rx 0")
        << first.line;
    // The line opens with the state in brackets and the quoted station name, "-" while no station
    // is set, then the codec.
    EXPECT_EQ(first.line.rfind("[idle] station \"-\" codec ", 0), 0u) << first.line;

    struct Change {
        const char* what;
        std::function<void()> apply;
        bool news;
    };
    const Change changes[] = {
        {"levels and counters",
         [&] {
             // Only levels and counters move, so the line differs but the key must stay.
             a.text = "capture L -12.0 R - dB";
             n.text = "rtp sent 97 received 0 | no input | latency 0 ms | lost 0";
         },
         false},
        {"the link stops", [&] { n.text = "link off"; }, true},
        {"a stream is received",
         [&] {
             // Going from codec 9 to 10 is expected to change the key, although in the text only a
             // figure differs.
             n.codec = 9;
             n.text = "rtp sent 98 received 1 | rx codec 9 48000 Hz 1 ch | latency 9 ms | lost 0";
         },
         true},
        {"its codec changes",
         [&] {
             n.codec = 10;
             n.text = "rtp sent 99 received 2 | rx codec 10 48000 Hz 1 ch | latency 9 ms | lost 0";
         },
         true},
        {"a pause in the programme", [&] { a.text = "capture L - R - dB"; }, false},
        {"the alarm", [&] { m.text = "alarm 2 | P2 B1 F1 rx 0"; }, true},
        {"the backup indicator", [&] { m.text = "alarm 2 | P1 B2 F1 rx 0"; }, true},
        {"the station",
         [&] {
             // One named station, selected, replaces the "-" in the line.
             ctx.settings.StationCount = 1;
             ctx.settings.SelectedStation = 0;
             ctx.settings.Stations[0].Name = "Studio 2";
         },
         true},
    };
    // Each step is compared with the one before it, not with the first snapshot.
    HeadlessStatus before = first;
    for (const Change& c : changes) {
        c.apply();
        const HeadlessStatus after = HeadlessStatusOf(ctx);
        EXPECT_NE(after.line, before.line) << c.what;
        EXPECT_EQ(after.key != before.key, c.news) << c.what;
        before = after;
    }
}

}  // namespace
}  // namespace tavo
