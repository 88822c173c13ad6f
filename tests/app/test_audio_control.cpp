#include <gtest/gtest.h>

#include "app/audio_control.h"
#include "core/text.h"
#include "support/captured_log.h"
#include "support/stand_in_features.h"

namespace tavo {
namespace {

// Display indices: half a dB each down to -30 dB (60), 2.5 dB each below, 79 silence.
TEST(LevelTextTest, DisplayIndicesAsDecibels) {
    // The left index sits above bit 16, the right in the low 16 bits. Traced: 12 gives -6.0 and 13
    // gives -6.5; 61 is one 2.5 dB step past 60, so -32.5; 78 is 18 such steps, so -75.0; 79 and
    // anything above it show "-".
    const std::pair<uintptr_t, std::string> cases[] = {
        {(12u << 16) | 13u, "L -6.0 R -6.5 dB"},   {(0u << 16) | 79u, "L 0.0 R - dB"},
        {(60u << 16) | 61u, "L -30.0 R -32.5 dB"}, {(78u << 16) | 0xEDu, "L -75.0 R - dB"},
        {(79u << 16) | 79u, "L - R - dB"},
    };
    for (const auto& [levels, text] : cases) EXPECT_EQ(LevelText(levels), text);
}

TEST(EngineConfigTest, FollowsTheAppliedStationAndTheRunState) {
    auto ctx = std::make_unique<AppContext>();
    ctx->features = test::StandInFeatures();
    ctx->settings.InputDeviceName = "tone:440";
    ctx->settings.iChannels = 2;
    ctx->settings.Protocol = 35;
    ctx->settings.iUseASIO = 1;
    ctx->settings.AsioDriverName = "studio";
    ctx->active.waveInChannels = 2;
    ctx->active.inputSelection = InputSelection::kRight;
    ctx->active.inputDelayMs = 120;
    ctx->active.waveInputDevice = 3;
    ctx->runState.DigitalGain = 27;
    audio::WaveEngineConfig c = EngineConfigFrom(*ctx);
    EXPECT_EQ(c.inputDeviceName, "tone:440");
    EXPECT_EQ(c.streamChannels, 2);
    EXPECT_EQ(c.inputChannels, 2);
    EXPECT_EQ(c.channelMode, 2);
    EXPECT_EQ(c.inputDelayMs, 120);
    EXPECT_EQ(c.protocol, 35);
    // iUseASIO=1 in the settings shows as useDriverHost, with the driver name passed on unchanged.
    EXPECT_TRUE(c.useDriverHost);
    EXPECT_EQ(c.driverName, "studio");
    // inputPair comes from the applied station's waveInputDevice, not from a settings field.
    EXPECT_EQ(c.inputPair, 3);
    EXPECT_EQ(c.digitalGain, 27);
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

class GainAndVolumeTest : public test::CapturedLogTest {
  protected:
    void SetUp() override {
        test::CapturedLogTest::SetUp();
        ctx = std::make_unique<AppContext>();
        ctx->features = test::StandInFeatures();
        ctx->settings.InputDeviceName = "fast:tone:1000";
        ctx->settings.OutputDeviceName = "fast:null";
        codecs = std::make_unique<CodecsControl>(ctx->settings, ctx->active);
        audio = std::make_unique<AudioControl>(*ctx, *codecs);
    }
    // Declared in this order so audio is destroyed before codecs and ctx, which it was built on.
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<CodecsControl> codecs;
    std::unique_ptr<AudioControl> audio;
};

// A device without a capture mixer keeps the first 20 dB fixed; above that the digital stage
// takes the step.
TEST_F(GainAndVolumeTest, InputGainStepsAreSplitWithTheMixer) {
    struct Case {
        int stored;
        int step;
        int total;
    };
    // Traced: 30+5 gives 35; 38+5 stops at 40; 25-10 gives 15 but the fixed 20 dB floor holds it
    // at 20; 10+2 is lifted to 20; 20+0 stays. The logged Gaind= value is the requested step, not
    // the change made.
    const Case cases[] = {{30, 5, 35}, {38, 5, 40}, {25, -10, 20}, {10, 2, 20}, {20, 0, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ctx->runState.DigitalGain = c.stored;
        audio->ApplyDigitalGain(c.step);
        EXPECT_EQ(ctx->runState.DigitalGain, c.total);
        EXPECT_NE(LogContents().find(Format(" Gaind=%d\r\n", c.step)), std::string::npos);
    }
}

// The volume is stored only when the playback device took it; without the knob nothing
// happens at all.
TEST_F(GainAndVolumeTest, OutputVolumeIsKeptOnlyWhenTheDeviceTookIt) {
    ctx->runState.OutputVolume = 12;
    audio->ApplyOutputVolume(3);
    // Without OutputVolumeKnob the step is not even logged.
    EXPECT_EQ(LogContents().find("Vold="), std::string::npos);

    ctx->settings.OutputVolumeKnob = 1;
    audio->ApplyOutputVolume(3);  // no device open
    // With the knob the step is logged even though no device is open, but the stored volume stays
    // at 12.
    EXPECT_NE(LogContents().find(" Vold=3\r\n"), std::string::npos);
    EXPECT_EQ(ctx->runState.OutputVolume, 12);
    audio->StartCapture();
    ASSERT_TRUE(audio->IsCapturing());
    audio->ApplyOutputVolume(3);  // the null device has no volume control
    EXPECT_EQ(ctx->runState.OutputVolume, 12);
    // Stopped here so the next test starts with no capture running.
    audio->StopCaptureAndPlayout();
}

}  // namespace
}  // namespace tavo
