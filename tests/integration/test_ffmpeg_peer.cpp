// The codec against an independent RTP implementation: ffmpeg decodes the streams the codec
// sends (described to it by an SDP file), and the codec decodes the streams ffmpeg sends to a
// listening station. A tone must arrive at its frequency and level both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/ffmpeg_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::FfmpegPeer;
using test::kFfmpegToneRms;
using test::kOwnToneRms;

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

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

const SendCase kSendCases[] = {
    {"Mp2", 0, 9, 1, "14", 48000, 27000},
    {"Mp2Stereo", 0, 9, 2, "14", 48000, 27010},
    // The rate travels in a header extension of the codec's own; a standard receiver skips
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
    const std::string sdp = tmp / "stream.sdp";
    const std::string decoded = tmp / "decoded.wav";
    test::WriteFileBytes(sdp, test::SdpFor(c.port, c.media));
    // The resampler places the decoded audio by its RTP timestamps: gaps are filled with
    // silence and overlaps cut, so wrong timestamps break the tone.
    auto ff = StartFfmpeg({"-protocol_whitelist", "file,udp,rtp", "-i", sdp, "-af",
                           "aresample=async=1", "-t", "3", "-bitexact", decoded});
    ASSERT_TRUE(WaitForUdpListener(c.port)) << Diagnostics("sender");

    const std::string sup = tmp / "cfg/sender.sup";
    WriteStation(sup, "127.0.0.1:" + std::to_string(c.port), 0x20, c.codec, c.bitrateIndex,
                 c.channels);
    auto codec = Start({"--input-device", "tone:1000", "--output-device", "null", sup}, "sender");
    ASSERT_TRUE(WaitFor([&] {
        return LogHas(tmp / "cfg/settings/sender/TavoLog.txt", "End StartUDPAudio");
    })) << Diagnostics("sender");
    // ffmpeg ends by itself after three seconds of decoded audio.
    ASSERT_EQ(ff->WaitExit(20s), std::optional<int>(0)) << Diagnostics("sender");
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));

    // Lost or reordered packets, or frames the decoder refused, show as warnings. (Without an
    // rtpmap ffmpeg warns that it guessed the channel layout of a static payload type.)
    const std::string log = FfmpegLog();
    for (size_t at = log.find("[warning]"); at != std::string::npos;
         at = log.find("[warning]", at + 1))
        EXPECT_EQ(log.compare(at, 33, "[warning] Guessed Channel Layout "), 0) << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
    int channels = 0, rate = 0;
    ReadWav(decoded, channels, rate);
    ASSERT_EQ(rate, c.decodedRate) << Diagnostics("sender");
    ASSERT_EQ(channels, c.channels) << Diagnostics("sender");
    ExpectTone(decoded, 1.5, kOwnToneRms, "sender");
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegDecodesOurStream, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream ffmpeg sends to a listening station that follows the caller's format. Every
// encoder setting gives a static payload type (L16 has one at 44.1 kHz only).
struct ReceiveCase {
    const char* name;
    const char* source;   // ffmpeg's sine source
    const char* encoder;  // ffmpeg's output options, separated by spaces
    int codec;            // what the codec must detect
    int rate;
    int channels;
    int port;
    double rightGain = 1;  // of the second channel against the first
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kSine48k = "sine=frequency=1000:sample_rate=48000";
// Source frames of 294 samples fit one packet even in stereo, so that every packet carries the
// same number of samples.
constexpr const char* kSine44k1Even = "sine=frequency=1000:sample_rate=44100:samples_per_frame=294";

const ReceiveCase kReceiveCases[] = {
    // 192 kb/s is the highest bit rate a single-channel Layer II stream may have.
    {"Mp2", kSine48k, "-c:a mp2 -b:a 192k", 0, 48000, 1, 27200},
    // Plain L16 without the rate extension is 44.1 kHz, played converted to 48 kHz. Resampled
    // from 48 kHz, ffmpeg's packets alternate between about 730 and 210 samples.
    {"L16", kSine48k, "-ar 44100 -c:a pcm_s16be", 10, 44100, 1, 27210},
    {"L16EvenPackets", kSine44k1Even, "-c:a pcm_s16be", 10, 44100, 1, 27220},
    // The right channel at half the level, so that swapped channels show.
    {"L16Stereo", kSine44k1Even, "-af pan=stereo|c0=c0|c1=0.5*c0 -c:a pcm_s16be", 10, 44100, 2,
     27230, 0.5},
    {"G711A", kSine48k, "-ar 8000 -c:a pcm_alaw", 7, 8000, 1, 27240},
    {"G711U", kSine48k, "-ar 8000 -c:a pcm_mulaw", 8, 8000, 1, 27250},
    {"G722", kSine48k, "-ar 16000 -c:a g722", 9, 16000, 1, 27260},
};

class OurCodecDecodesFfmpeg : public FfmpegPeer,
                              public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(OurCodecDecodesFfmpeg, ToneArrivesAtItsFrequencyAndLevel) {
    const ReceiveCase& c = GetParam();
    const std::string sup = tmp / "cfg/listener.sup";
    const std::string played = tmp / "played.wav";
    WriteStation(sup, ":" + std::to_string(c.port), 0x20, 254, 0, 1);
    auto codec =
        Start({"--input-device", "null", "--output-device", "file:" + played, sup}, "listener");
    ASSERT_TRUE(WaitFor([&] {
        return LogHas(tmp / "cfg/settings/listener/TavoLog.txt", "End StartUDPAudio");
    })) << Diagnostics("listener");

    // ffmpeg's first packet has neither sequence number 1 nor the marker bit, and its SSRC is
    // random: the listener must take the stream as it comes.
    std::vector<std::string> args = {"-re", "-f", "lavfi", "-i", c.source, "-t", "15"};
    std::istringstream options(c.encoder);
    for (std::string option; options >> option;) args.push_back(option);
    args.insert(args.end(), {"-f", "rtp", "rtp://127.0.0.1:" + std::to_string(c.port)});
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

    ExpectTone(played, 1.0, kFfmpegToneRms, "listener", kFfmpegToneRms * c.rightGain);
}

INSTANTIATE_TEST_SUITE_P(Codecs, OurCodecDecodesFfmpeg, ::testing::ValuesIn(kReceiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo
