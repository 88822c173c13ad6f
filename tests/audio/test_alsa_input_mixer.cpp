#include <gtest/gtest.h>

#include "audio/alsa_input_mixer.h"
#include "codecs/equaliser.h"
#include "support/captured_log.h"

namespace tavo::audio {
namespace {

TEST(MixerDeviceTest, CardOfThePcmName) {
    const std::pair<std::string, std::string> cases[] = {
        {"hw:1", "hw:1"},
        {"plughw:1,0", "hw:1"},
        {"hw:CARD=USB,DEV=0", "hw:CARD=USB"},
        {"default", "default"},
        {"sysdefault:CARD=PCH", "default"},
        {"tone:1000", ""},
        {"fast:file:/tmp/x.wav", ""},
        {"null", ""},
        {"pulse", ""},
        {"", ""},
    };
    for (const auto& [pcm, mixer] : cases) EXPECT_EQ(MixerDeviceFor(pcm), mixer) << pcm;
}

class AlsaInputMixerTest : public test::CapturedLogTest {};

// Without a card behind the device the gain stays digital: the equaliser's split forces the
// total to the mixer's 20 dB and the log says why.
TEST_F(AlsaInputMixerTest, DeviceWithoutMixerKeepsTheGainDigital) {
    AlsaInputMixer mixer("tone:1000");
    EXPECT_FALSE(mixer.SetInputVolumeDb(10));
    EXPECT_NE(LogContents().find("  no mixer present\r\n"), std::string::npos);

    codecs::Equaliser eq;
    eq.SetInputGainTotal(10);
    eq.ChangeInputGain(-5, &mixer);
    EXPECT_EQ(eq.InputGainTotal(), 20);
}

}  // namespace
}  // namespace tavo::audio
