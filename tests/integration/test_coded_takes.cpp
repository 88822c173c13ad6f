// Record format 3 with every coder: the take of a tone, coded by the real encoder pipeline and
// written by the recorder, is a file ffprobe names with the right codec and rate and that
// ffmpeg decodes back to the tone.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/audio_sizes.h"
#include "codecs/main_encoder.h"
#include "integration/studio_fixture.h"
#include "recording/recorder.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo::test {
namespace {

constexpr double kToneHz = 1000.0;
constexpr int kSeconds = 3;

struct CodedTakeCase {
    const char* name;
    int encoder;
    int bitrateIndex;
    int channels;
    int protocol;
    const char* file;   // the take's name in the folder
    const char* codec;  // as ffprobe names it
    int sampleRate;     // as ffprobe reports it
    int runs = 1;       // capture runs into the same take (a restart continues it)
};

void PrintTo(const CodedTakeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string ProbeField(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + "=");
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size() + 1;
    return text.substr(from, text.find('\n', from) - from);
}

class CodedTakeFiles : public StudioTest, public ::testing::WithParamInterface<CodedTakeCase> {
  protected:
    void SetUp() override {
        StudioTest::SetUp();
        TAVO_REQUIRE_PROGRAM("/usr/bin/ffprobe");
        TAVO_REQUIRE_PROGRAM("/usr/bin/ffmpeg");
    }
};

TEST_P(CodedTakeFiles, ProbeAndDecodeToTheTone) {
    const CodedTakeCase& c = GetParam();
    // The encoder pipeline as the codec sets it up at 48 kHz for the station's kind.
    codecs::AudioSizes sizes;
    codecs::AudioSizeInputs in;
    in.sampleRateIndex = 1;
    in.encoderType = c.encoder;
    in.streamChannels = c.channels;
    in.protocol = c.protocol;
    codecs::ComputeAudioSizes(in, sizes);
    codecs::MainEncoder encoder;
    codecs::StreamWriterFeed feed(encoder);
    codecs::MainHandOff handOff;
    recording::Recorder r(recording::EncoderPath{&feed, &handOff});
    handOff.SetRecordOutput(&r);
    handOff.SetProtocol(c.protocol);
    // Types without a coder open nothing: their takes are the PCM.
    encoder.EncoderInit(handOff, c.encoder, sizes.networkRate, c.bitrateIndex, c.channels == 2,
                        sizes.Convert_WSIZE, c.protocol);
    const int blockSamples = sizes.WAVEDATABUFFERSIZE / 4;
    feed.Start(false, sizes.inputRate, sizes.Convert_WSIZE, c.channels, blockSamples);
    recording::RecorderConfig config;
    config.writer.recordType = recording::kRecordEncoded;
    config.writer.encoderType = c.encoder;
    config.writer.inputRate = sizes.inputRate;
    config.writer.channels = c.channels;
    config.writer.protocol = c.protocol;
    config.writer.aacConfig = encoder.ConfigText();
    config.WAVEDATABUFFERSIZE = sizes.WAVEDATABUFFERSIZE;
    r.Configure(config);
    r.naming().folder = tmp.path() + "/";
    r.naming().name = "coded";
    // The encoder runs before the take starts, as it does when recording is switched on
    // while the link is up.
    std::vector<int32_t> block(static_cast<size_t>(blockSamples));
    int64_t n = 0;
    auto nextBlock = [&] {
        for (int i = 0; i < blockSamples; i += c.channels, ++n) {
            const auto v = static_cast<int32_t>(std::lround(
                0.25 * std::sin(2 * M_PI * kToneHz * static_cast<double>(n) / sizes.inputRate) *
                2147483647.0));
            for (int ch = 0; ch < c.channels; ++ch) block[static_cast<size_t>(i + ch)] = v;
        }
        return block.data();
    };
    r.Start("");
    for (int b = 0; b < r.BuffersPerSecond() / 2; ++b) r.WriteBlock(nextBlock(), blockSamples);
    ASSERT_TRUE(r.RecordOn());
    ASSERT_TRUE(r.saving());
    for (int run = 0; run < c.runs; ++run) {
        if (run > 0)
            r.Start("");
        for (int b = 0; b < kSeconds * r.BuffersPerSecond(); ++b)
            r.WriteBlock(nextBlock(), blockSamples);
        r.CaptureStopped();
    }
    const std::string path = tmp / c.file;
    ASSERT_TRUE(std::filesystem::exists(path)) << c.file;

    auto [probeCode, probe] =
        RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate",
                    "-of", "default=nw=1", path},
                   {});
    ASSERT_EQ(probeCode, 0) << probe;
    EXPECT_EQ(ProbeField(probe, "codec_name"), c.codec) << probe;
    EXPECT_EQ(ProbeField(probe, "sample_rate"), std::to_string(c.sampleRate)) << probe;

    const std::string wav = path + ".decoded.wav";
    auto [code, out] = RunCommand({"ffmpeg", "-v", "error", "-y", "-i", path, "-ac", "1", "-ar",
                                   "48000", "-c:a", "pcm_s16le", wav},
                                  {});
    ASSERT_EQ(code, 0) << out;
    int channels = 0, rate = 0;
    const auto samples = ReadWav(wav, channels, rate);
    ASSERT_EQ(rate, 48000);
    // All of the take is there (less the coders' start-up and last partial frame).
    const double seconds = static_cast<double>(samples.size()) / rate;
    EXPECT_GT(seconds, c.runs * kSeconds - 0.25) << c.name;
    EXPECT_LT(seconds, c.runs * kSeconds + 0.25) << c.name;
    const ToneMeasure m = MeasureTone(samples, 1, 0, rate, static_cast<size_t>(0.3 * rate));
    EXPECT_NEAR(m.frequency, kToneHz, 3.0) << c.name;
    // -12 dBFS: 8192 peak, 5793 RMS; the narrow-band coders lose a little.
    EXPECT_GT(m.rms, 4000) << c.name;
    EXPECT_LT(m.rms, 7500) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Coders, CodedTakeFiles,
    ::testing::Values(
        CodedTakeCase{"Mp2", codecs::kMp2, 9, 2, 32, "coded00.mp2", "mp2", 48000},
        CodedTakeCase{"AacLc", codecs::kAacLc, 10, 2, 32, "coded00.aac", "aac", 48000},
        CodedTakeCase{"FdkAacLc", codecs::kFdkAacLc, 10, 2, 32, "coded00.aac", "aac", 48000},
        CodedTakeCase{"AacLcSipCall", codecs::kFdkAacLc, 10, 2, 34, "coded00.aac", "aac", 48000},
        CodedTakeCase{"G711ALaw", codecs::kG711A, 0, 1, 32, "coded00.wav", "pcm_alaw", 8000},
        CodedTakeCase{"G711MuLaw", codecs::kG711U, 0, 1, 32, "coded00.wav", "pcm_mulaw", 8000},
        CodedTakeCase{"G722", codecs::kG722, 0, 1, 32, "coded00.g722", "adpcm_g722", 16000},
        CodedTakeCase{"Flac", codecs::kFlac, 0, 2, 32, "coded00.flac", "flac", 48000},
        CodedTakeCase{"FlacMono", codecs::kFlac, 0, 1, 32, "coded00.flac", "flac", 48000},
        CodedTakeCase{"OpusAudioRtp", codecs::kOpusAudio, 9, 2, 32, "coded00.opus", "opus", 48000},
        CodedTakeCase{"OpusVoiceRtp", codecs::kOpusVoice, 6, 1, 32, "coded00.opus", "opus", 48000},
        CodedTakeCase{"OpusLowDelaySip", codecs::kOpusLowDelay, 9, 2, 34, "coded00.opus", "opus",
                      48000},
        CodedTakeCase{"OpusRestarted", codecs::kOpusAudio, 9, 2, 32, "coded00.opus", "opus", 48000,
                      2},
        CodedTakeCase{"FlacRestarted", codecs::kFlac, 0, 2, 32, "coded00.flac", "flac", 48000, 2},
        CodedTakeCase{"G711Restarted", codecs::kG711A, 0, 1, 32, "coded00.wav", "pcm_alaw", 8000,
                      2},
        CodedTakeCase{"UlccAsPcm", codecs::kUlcc, 0, 2, 32, "coded00.wav", "pcm_s16le", 48000},
        CodedTakeCase{"EaptxAsPcm", codecs::kEaptx, 0, 2, 32, "coded00.wav", "pcm_s16le", 48000},
        CodedTakeCase{"FdkAacEldAsPcm", codecs::kFdkAacEld, 10, 2, 32, "coded00.wav", "pcm_s16le",
                      48000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::test
