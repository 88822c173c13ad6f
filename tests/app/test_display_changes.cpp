// The live screen's one change source and the snapshots it is drawn from, on the codec's own
// subsystems: what marks a change, and what the snapshots say then.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/audio_control.h"
#include "app/commands.h"
#include "app/display_changes.h"
#include "app/recording_control.h"
#include "app/startup.h"
#include "app/window_proc.h"
#include "support/captured_log.h"
#include "support/notice_window.h"

namespace tavo {
namespace {

TEST(DisplayChangesTest, EachMarkCountsAndReachesTheListenerStillListening) {
    DisplayChanges changes;
    int first = 0, second = 0;
    changes.Mark();  // nobody listens: counted only
    changes.Listen(&first, [&] { ++first; });
    changes.Mark();
    changes.Listen(&second, [&] { ++second; });  // replaces the first
    changes.Mark();
    changes.Forget(&first);  // no longer the first's: the second stays
    changes.Mark();
    changes.Forget(&second);
    changes.Mark();
    EXPECT_EQ(changes.Count(), 5u);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

// The codec's recording, with a fallback ring that did not start.
class RingNotStarted : public RecordingControl {
  public:
    using RecordingControl::RecordingControl;
    std::string FifoNotice() const override { return "Fallback recording off: no room"; }
};

class LiveDisplayTest : public test::CapturedLogTest {
  protected:
    void SetUp() override {
        test::CapturedLogTest::SetUp();
        ctx = std::make_unique<AppContext>();
        ctx->settings.InputDeviceName = "tone:1000";
        ctx->settings.OutputDeviceName = "null";
        InstallBuiltSubsystems(*ctx);
        ctx->features.codecs->ComputeBitrate();
        ctx->features.codecs->SetupEncoder();
        ctx->features.audio->AllocateWaveBuffers();
        ctx->window = &window;
    }
    void TearDown() override {
        ctx->window = nullptr;
        ctx.reset();
        test::CapturedLogTest::TearDown();
    }
    uint64_t Marks() const { return ctx->displayChanges.Count(); }
    std::string LogText() const {
        std::ifstream in(Path("log.txt"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::NoticeWindow window;
    std::unique_ptr<AppContext> ctx;
};

TEST_F(LiveDisplayTest, TransmitMarksTheDisplayAndTheButtonsFollow) {
    LiveControl& live = *ctx->features.live;
    const LiveButtons off = live.Buttons();
    EXPECT_FALSE(off.transmitLit);
    EXPECT_FALSE(off.connectLit);
    EXPECT_TRUE(off.aboutEnabled);

    uint64_t marks = Marks();
    live.TransmitOn();
    ASSERT_TRUE(live.IsTransmitting());
    EXPECT_GT(Marks(), marks);
    const LiveButtons on = live.Buttons();
    EXPECT_TRUE(on.transmitLit);
    EXPECT_FALSE(on.connectLit);
    EXPECT_FALSE(on.aboutEnabled);

    marks = Marks();
    live.TransmitOff();
    EXPECT_GT(Marks(), marks);
    EXPECT_FALSE(live.Buttons().transmitLit);
    EXPECT_TRUE(live.Buttons().aboutEnabled);
    EXPECT_EQ(window.about, (std::vector<bool>{false, true}));
}

TEST_F(LiveDisplayTest, TheFifoIndicatorShowsWhyTheRingDoesNotRecord) {
    ctx->features.recording =
        std::make_unique<RingNotStarted>(*ctx, static_cast<AudioControl&>(*ctx->features.audio));
    const uint64_t marks = Marks();
    ctx->features.live->IndicatorClick(2);
    EXPECT_EQ(window.notices, (std::vector<std::string>{"Fallback recording off: no room"}));
    EXPECT_NE(LogText().find("fifo state: indicator 3"), std::string::npos);
    // Nothing switched: nothing to draw again.
    EXPECT_EQ(Marks(), marks);
    EXPECT_FALSE(ctx->features.live->IsConnected());
    // Without a window the state is only logged.
    ctx->window = nullptr;
    ctx->features.live->IndicatorClick(2);
    EXPECT_EQ(window.notices.size(), 1u);
}

TEST_F(LiveDisplayTest, ThePrimarysIndicatorSwitchesThereAndMarksTheDisplay) {
    // No server is set up: the connect fails and Connect stays unlit, drawn again all the same.
    const uint64_t marks = Marks();
    ctx->features.live->IndicatorClick(0);
    EXPECT_GT(Marks(), marks);
    EXPECT_FALSE(ctx->features.live->IsConnected());
    EXPECT_FALSE(ctx->features.live->Buttons().connectLit);
    EXPECT_EQ(LogText().find("fifo state"), std::string::npos);
}

TEST_F(LiveDisplayTest, MonitorAndProjectCommandsMarkTheDisplay) {
    // The indicators start as the live screen shows them before any alarm.
    const MonitorLights lights = ctx->features.monitor->Lights();
    EXPECT_EQ(lights.receive, 0);
    EXPECT_EQ(lights.primary, 2);
    EXPECT_EQ(lights.backup, 1);
    EXPECT_EQ(lights.fifo, 1);

    uint64_t marks = Marks();
    ctx->features.monitor->UpdateStatusAndFailover();
    EXPECT_EQ(Marks(), marks + 1);

    // A project command (here with nobody to ask for its path) draws the names and times again.
    marks = Marks();
    WindowProc(*ctx, {WM_COMMAND, kCmdOpenFileForPlaying, 0, {}});
    EXPECT_EQ(Marks(), marks + 1);
}

}  // namespace
}  // namespace tavo
