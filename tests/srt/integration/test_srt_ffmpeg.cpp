// ffmpeg on the far side of an SRT station: as a listener it takes the codec's transport
// stream and decodes the tone; as a caller it sends a transport stream the codec plays.
#include <gtest/gtest.h>

#include "integration/srt_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

struct SendCase {
    const char* name;
    int codec;
    int bitrateIndex;
    int channels;
    const char* ffmpegCodec;  // what ffmpeg calls the stream's codec
    int port;                 // after the base port
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

const SendCase kSendCases[] = {
    {"AacLc", 2, 8, 2, "aac", 0},
    {"Mp2", 0, 9, 2, "mp2", 1},
    {"Opus", 20, 8, 2, "opus", 2},
    {"L16", 10, 0, 2, "s302m", 3},
};

class SrtToFfmpeg : public test::SrtTest, public ::testing::WithParamInterface<SendCase> {};

// The codec calls ffmpeg, which listens, writes what it decodes to a WAV file and stops after
// a few seconds; the tone must be there at its frequency and level.
TEST_P(SrtToFfmpeg, FfmpegListenerDecodesTheTone) {
    const SendCase& c = GetParam();
    const int port = test::kSrtBasePort + c.port;
    const std::string wav = tmp / "ffmpeg.wav";
    auto ff = StartFfmpeg(
        {"-i", "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener&latency=120000", "-map",
         "0:a:0", "-t", "6", "-ac", "2", "-ar", "48000", "-c:a", "pcm_s16le", wav});
    // ffmpeg's SRT listener is a UDP socket too.
    ASSERT_TRUE(WaitForUdpListener(port)) << FfmpegLog();
    WriteSrtStation("codec", "127.0.0.1:" + std::to_string(port), c.codec, c.bitrateIndex,
                    c.channels);
    auto codec = StartCodec("codec", 1000, "");
    EXPECT_TRUE(WaitFor([&] { return LogHas(LogOf("codec"), "SRT connected to"); }, 15s))
        << CodecDiagnostics("codec");
    const std::optional<int> ffExit = ff->WaitExit(30s);
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
    ASSERT_EQ(ffExit, std::optional<int>(0)) << FfmpegLog() << CodecDiagnostics("codec");

    // ffmpeg's description of its input: the codec, and the station's description as the
    // service name.
    const std::string log = FfmpegLog();
    EXPECT_NE(log.find(std::string("Audio: ") + c.ffmpegCodec), std::string::npos) << log;
    EXPECT_NE(log.find("Tavo SRT test"), std::string::npos) << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
    ExpectTone(wav, 2.0, test::kOwnToneRms, "codec");
}

INSTANTIATE_TEST_SUITE_P(Codecs, SrtToFfmpeg, ::testing::ValuesIn(kSendCases),
                         [](const ::testing::TestParamInfo<SendCase>& info) {
                             return std::string(info.param.name);
                         });

struct ReceiveCase {
    const char* name;
    const char* ffmpegCodec;
    const char* bitrate;
    int port;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

const ReceiveCase kReceiveCases[] = {
    {"Aac", "aac", "128k", 10},
    {"Mp2", "mp2", "192k", 11},
};

class FfmpegToSrt : public test::SrtTest, public ::testing::WithParamInterface<ReceiveCase> {};

// ffmpeg calls a listening codec with a transport stream of its own making (a sine at 1 kHz);
// the codec detects the format from the stream type and plays the tone.
TEST_P(FfmpegToSrt, ListeningCodecPlaysTheTone) {
    const ReceiveCase& c = GetParam();
    const int port = test::kSrtBasePort + c.port;
    const std::string out = tmp / "codec.wav";
    // The station follows the caller's format.
    WriteSrtStation("codec", ":" + std::to_string(port), 254, 0, 2);
    auto codec = StartCodec("codec", 440, out);
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("codec"), "SRT listening on port"); }))
        << CodecDiagnostics("codec");
    auto ff = StartFfmpeg(
        {"-re", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "8", "-c:a",
         c.ffmpegCodec, "-b:a", c.bitrate, "-f", "mpegts",
         "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller&latency=120000&pkt_size=1316"});
    EXPECT_TRUE(WaitFor([&] { return LogHas(LogOf("codec"), "SRT caller"); }, 10s))
        << CodecDiagnostics("codec");
    EXPECT_TRUE(WaitFor([&] { return LogHas(ErrOf("codec"), "rx codec"); }, 15s))
        << CodecDiagnostics("codec");
    EXPECT_EQ(ff->WaitExit(30s), std::optional<int>(0)) << FfmpegLog();
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
    // The last seconds the codec played while ffmpeg was sending.
    int channels = 0, rate = 0;
    std::vector<int32_t> all = ReadWav(out, channels, rate);
    ASSERT_GT(channels, 0);
    // Find the loudest second: the stream ended some time before the codec stopped.
    const size_t second = static_cast<size_t>(rate * channels);
    ASSERT_GT(all.size(), 4 * second);
    double best = 0;
    test::ToneMeasure bestTone{};
    for (size_t at = 0; at + second <= all.size(); at += second / 2) {
        std::vector<int32_t> part(all.begin() + static_cast<long>(at),
                                  all.begin() + static_cast<long>(at + second));
        const test::ToneMeasure m = test::MeasureTone(part, channels, 0, rate, 0);
        if (m.rms > best) {
            best = m.rms;
            bestTone = m;
        }
    }
    EXPECT_NEAR(bestTone.frequency, 1000, 10) << CodecDiagnostics("codec");
    EXPECT_NEAR(bestTone.rms, test::kFfmpegToneRms, test::kFfmpegToneRms * 0.15)
        << CodecDiagnostics("codec");
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegToSrt, ::testing::ValuesIn(kReceiveCases),
                         [](const ::testing::TestParamInfo<ReceiveCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavo
