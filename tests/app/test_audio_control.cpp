#include <gtest/gtest.h>

#include "app/audio_control.h"

namespace tavo {
namespace {

TEST(LevelTextTest, HalfDecibelStepsAndSilence) {
    const std::pair<uintptr_t, std::string> cases[] = {
        {(12u << 16) | 13u, "L -6.0 R -6.5 dB"},
        {(0u << 16) | 0xEDu, "L 0.0 R - dB"},
        {(0xEDu << 16) | 0xEDu, "L - R - dB"},
    };
    for (const auto& [levels, text] : cases) EXPECT_EQ(LevelText(levels), text);
}

TEST(EngineConfigTest, FollowsTheAppliedStationAndTheRunState) {
    auto ctx = std::make_unique<AppContext>();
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
    EXPECT_TRUE(c.useDriverHost);
    EXPECT_EQ(c.driverName, "studio");
    EXPECT_EQ(c.inputPair, 3);
    EXPECT_EQ(c.digitalGain, 27);
}

}  // namespace
}  // namespace tavo
