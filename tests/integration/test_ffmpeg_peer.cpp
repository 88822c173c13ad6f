// The codec against an independent RTP implementation: ffmpeg decodes the streams the codec
// sends (described to it by an SDP file), and the codec decodes the streams ffmpeg sends to a
// listening station. A tone must arrive at its frequency and level both ways.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "integration/studio_fixture.h"
#include "net/connect_text.h"
#include "support/tone_measure.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// The codec's tone input is a sine at -6 dBFS; ffmpeg's sine source has an amplitude of 1/8
// of full scale. Both as RMS in 16-bit units.
const double kOwnToneRms = 32768 * 0.5 / std::sqrt(2.0);
const double kFfmpegToneRms = 32768 / 8.0 / std::sqrt(2.0);

class FfmpegPeer : public test::StudioTest {
  protected:
    void SetUp() override {
        if (::access(kFfmpeg, X_OK) != 0)
            GTEST_SKIP() << kFfmpeg << " is not installed";
        StudioTest::SetUp();
        ::mkdir((tmp / "cfg").c_str(), 0700);
    }

    std::unique_ptr<test::ChildProcess> StartFfmpeg(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kFfmpeg, "-nostdin", "-hide_banner", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<test::ChildProcess>(argv, env, tmp / "ffmpeg.stderr");
    }

    static bool UdpPortOpen(int port) { return net::SystemUdpListenerPorts().count(port) != 0; }

    std::string Diagnostics(const std::string& codecName) {
        return "--- ffmpeg:\n" + test::ReadFileBytes(tmp / "ffmpeg.stderr") + "--- codec:\n" +
               test::ReadFileBytes(tmp / (codecName + ".stderr"));
    }
};

// A stream the codec sends and ffmpeg decodes from an SDP description.
struct SendCase {
    const char* name;
    int codec;
    int bitrateIndex;
    int channels;
    const char* media;  // payload type and, where the static meaning does not fit, an rtpmap
    int decodedRate;    // what ffmpeg must decode it to
    int port;           // ffmpeg takes it and the one above (RTCP); the codec binds two higher
};

const SendCase kSendCases[] = {
    {"Mp2", 0, 9, 1, "14", 48000, 27000},
    {"Mp2Stereo", 0, 9, 2, "14", 48000, 27010},
    // The rate travels in a header extension of the codec's own; a standard receiver ignores
    // it and learns the rate from the rtpmap instead.
    {"L16", 10, 0, 1, "11\r\na=rtpmap:11 L16/48000/1", 48000, 27020},
    {"L16Stereo", 10, 0, 2, "10\r\na=rtpmap:10 L16/48000/2", 48000, 27030},
    {"G711A", 7, 0, 1, "8", 8000, 27040},
    {"G711U", 8, 0, 1, "0", 8000, 27050},
    {"G722", 9, 0, 1, "9", 16000, 27060},
};

class FfmpegDecodesOurStream : public FfmpegPeer, public ::testing::WithParamInterface<SendCase> {};

TEST_P(FfmpegDecodesOurStream, ToneArrivesAtItsRateFrequencyAndLevel) {
    const SendCase& c = GetParam();
    const int port = c.port;
    const std::string sdp = tmp / "stream.sdp";
    const std::string decoded = tmp / "decoded.wav";
    test::WriteFileBytes(sdp,
                         "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=tavo\r\nc=IN IP4 "
                         "127.0.0.1\r\nt=0 0\r\nm=audio " +
                             std::to_string(port) + " RTP/AVP " + c.media + "\r\n");
    auto ff = StartFfmpeg(
        {"-protocol_whitelist", "file,udp,rtp", "-i", sdp, "-t", "3", "-bitexact", decoded});
    ASSERT_TRUE(WaitFor([&] { return UdpPortOpen(port); })) << Diagnostics("sender");

    const std::string sup = tmp / "cfg/sender.sup";
    WriteStation(sup, "127.0.0.1:" + std::to_string(port), 0x20, c.codec, c.bitrateIndex,
                 c.channels);
    auto codec = Start({"--input-device", "tone:1000", "--output-device", "null", sup}, "sender");
    ASSERT_TRUE(WaitFor([&] {
        return LogHas(tmp / "cfg/settings/sender/TavoLog.txt", "End StartUDPAudio");
    })) << Diagnostics("sender");
    // ffmpeg ends by itself after three seconds of decoded audio.
    EXPECT_EQ(ff->WaitExit(20s), std::optional<int>(0)) << Diagnostics("sender");
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));

    fprintf(stderr, "%s\n", Diagnostics(GetParam().name).c_str());
    system(("cp " + decoded + " /tmp/hE-" + std::string(c.name) + ".wav").c_str());
    int channels = 0, rate = 0;
    const std::vector<int32_t> tail = ReadWav(decoded, channels, rate, 1.5);
    ASSERT_EQ(rate, c.decodedRate) << Diagnostics("sender");
    ASSERT_EQ(channels, c.channels) << Diagnostics("sender");
    for (int ch = 0; ch < channels; ++ch) {
        const test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
        fprintf(stderr, "DBG %s ch %d f %.2f rms %.1f rate %d\n", c.name, ch, m.frequency, m.rms, rate);
        EXPECT_NEAR(m.frequency, 1000, 10) << "channel " << ch;
        EXPECT_NEAR(m.rms, kOwnToneRms, kOwnToneRms * 0.1) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegDecodesOurStream, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream ffmpeg sends to a listening station that follows the caller's format.
struct ReceiveCase {
    const char* name;
    std::vector<std::string> encoder;  // ffmpeg output options giving a static payload type
    int codec;                         // what the codec must detect
    int rate;
    int channels;
    int port;
};

const ReceiveCase kReceiveCases[] = {
    {"Mp2", {"-c:a", "mp2"}, 0, 48000, 1, 27200},
    // Plain L16 without the rate extension is 44.1 kHz; it is played converted to 48 kHz.
    {"L16", {"-ar", "44100", "-c:a", "pcm_s16be"}, 10, 44100, 1, 27210},
    {"L16Stereo", {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16be"}, 10, 44100, 2, 27220},
    {"G711A", {"-ar", "8000", "-c:a", "pcm_alaw"}, 7, 8000, 1, 27230},
    {"G711U", {"-ar", "8000", "-c:a", "pcm_mulaw"}, 8, 8000, 1, 27240},
    {"G722", {"-ar", "16000", "-c:a", "g722"}, 9, 16000, 1, 27250},
};

class OurCodecDecodesFfmpeg : public FfmpegPeer,
                              public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(OurCodecDecodesFfmpeg, ToneArrivesAtItsFrequencyAndLevel) {
    const ReceiveCase& c = GetParam();
    const int port = c.port;
    const std::string sup = tmp / "cfg/listener.sup";
    const std::string played = tmp / "played.wav";
    WriteStation(sup, ":" + std::to_string(port), 0x20, 254, 0, 1);
    auto codec =
        Start({"--input-device", "null", "--output-device", "file:" + played, sup}, "listener");
    ASSERT_TRUE(WaitFor([&] {
        return LogHas(tmp / "cfg/settings/listener/TavoLog.txt", "End StartUDPAudio");
    })) << Diagnostics("listener");

    std::vector<std::string> args = {
        "-re", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "15"};
    args.insert(args.end(), c.encoder.begin(), c.encoder.end());
    args.insert(args.end(), {"-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)});
    auto ff = StartFfmpeg(args);

    const std::string rx = "rx codec " + std::to_string(c.codec) + " " + std::to_string(c.rate) +
                           " Hz " + std::to_string(c.channels) + " ch";
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "listener.stderr", rx); }, 10s))
        << Diagnostics("listener");
    std::this_thread::sleep_for(2500ms);
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
    ff->Signal(SIGTERM);
    ff->WaitExit(10s);

    fprintf(stderr, "%s\n", Diagnostics(GetParam().name).c_str());
    int channels = 0, rate = 0;
    const std::vector<int32_t> tail = ReadWav(played, channels, rate, 1.0);
    ASSERT_GT(channels, 0);
    for (int ch = 0; ch < channels; ++ch) {
        const test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
        fprintf(stderr, "DBG %s ch %d f %.2f rms %.1f rate %d\n", c.name, ch, m.frequency, m.rms, rate);
        EXPECT_NEAR(m.frequency, 1000, 10) << "channel " << ch << "\n" << Diagnostics("listener");
        EXPECT_NEAR(m.rms, kFfmpegToneRms, kFfmpegToneRms * 0.1) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, OurCodecDecodesFfmpeg, ::testing::ValuesIn(kReceiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo
