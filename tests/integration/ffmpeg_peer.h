#pragma once
// Shared pieces of the tests that put ffmpeg on the other side of the codec: starting ffmpeg
// with a level-tagged log, describing a stream to it in SDP, waiting until it listens, and
// the test tone's levels on both sides.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "integration/studio_fixture.h"
#include "net/connect_text.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo::test {

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// The codec's tone input is a sine at -6 dBFS; ffmpeg's sine source has an amplitude of 1/8
// of full scale. Both as RMS in 16-bit units.
inline const double kOwnToneRms = 32768 * 0.5 / std::sqrt(2.0);
inline const double kFfmpegToneRms = 32768 / 8.0 / std::sqrt(2.0);

// A minimal session description of one audio stream on `port`; `media` is the payload type
// and, where its static meaning does not fit, an rtpmap line.
inline std::string SdpFor(int port, const std::string& media) {
    return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=tavo\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
           std::to_string(port) + " RTP/AVP " + media + "\r\n";
}

class FfmpegPeer : public StudioTest {
  protected:
    void SetUp() override {
        TAVO_REQUIRE_PROGRAM(kFfmpeg);
        StudioTest::SetUp();
        ::mkdir((tmp / "cfg").c_str(), 0700);
    }

    // Every line of ffmpeg's log carries its level, so warnings can be told apart.
    std::unique_ptr<ChildProcess> StartFfmpeg(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kFfmpeg,     "-nostdin",   "-hide_banner",
                                         "-loglevel", "level+info", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, env, tmp / "ffmpeg.stderr");
    }

    // Until something (ffmpeg) listens on the UDP port.
    static bool WaitForUdpListener(int port) {
        return WaitFor([&] { return net::SystemUdpListenerPorts().count(port) != 0; });
    }

    std::string FfmpegLog() { return ReadFileBytes(tmp / "ffmpeg.stderr"); }

    std::string Diagnostics(const std::string& codecName) {
        return "--- ffmpeg:\n" + FfmpegLog() + "--- codec:\n" +
               ReadFileBytes(tmp / (codecName + ".stderr"));
    }

    // The tone in every channel of the last `seconds` of a WAV file; the second channel's level
    // when different. The narrow-band coders' decimating filter ripples by about 0.4 dB in its
    // pass band, well inside the 10 % allowed.
    void ExpectTone(const std::string& wav, double seconds, double rms,
                    const std::string& codecName, double rightRms = 0) {
        int channels = 0, rate = 0;
        const std::vector<int32_t> tail = ReadWav(wav, channels, rate, seconds);
        for (int ch = 0; ch < channels; ++ch) {
            const ToneMeasure m = MeasureTone(tail, channels, ch, rate, 0);
            EXPECT_NEAR(m.frequency, 1000, 10) << "channel " << ch << "\n"
                                               << Diagnostics(codecName);
            const double expected = ch == 1 && rightRms > 0 ? rightRms : rms;
            EXPECT_NEAR(m.rms, expected, expected * 0.1) << "channel " << ch;
        }
    }
};

}  // namespace tavo::test
