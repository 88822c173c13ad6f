// Our takes and the fallback ring as other programs read them: sox, libsndfile's sndfile-info
// and ffprobe/ffmpeg; and a take recorded by a running codec through tavoctl.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/audio_sizes.h"
#include "codecs/main_encoder.h"
#include "integration/studio_fixture.h"
#include "recording/fifo_ring.h"
#include "recording/recorder.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo::test {
namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 1152;  // one MP2 frame per engine buffer at 48 kHz
constexpr int kRate = 48000;

// Interleaved stereo 32-bit blocks of a continuous 1 kHz tone at -12 dBFS.
class ToneBlocks {
  public:
    // Each call overwrites the same buffer with the next kFrames stereo frames and returns it, so
    // the pointer is only good until the next call. Because n_ carries on across calls, the blocks
    // join into one unbroken tone. Samples peak at 0.25 of full scale, about 536870912.
    const int32_t* Next() {
        for (int i = 0; i < kFrames; ++i, ++n_) {
            const auto v = static_cast<int32_t>(
                std::lround(0.25 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n_) / kRate) *
                            2147483647.0));
            block_[2 * i] = block_[2 * i + 1] = v;
        }
        return block_.data();
    }

  private:
    // Holds 2 * 1152 = 2304 interleaved samples, with both channels equal. That is 9216 bytes, the
    // size the WAV takes configure as WAVEDATABUFFERSIZE.
    std::vector<int32_t> block_ = std::vector<int32_t>(2 * kFrames);
    // Counts frames over every call, so the sine's phase continues from one block to the next.
    int64_t n_ = 0;
};

// A number after "key" in a tool's output (key=value or key : value).
long long Field(const std::string& text, const std::string& key) {
    std::smatch m;
    // Matches the key, then any run of spaces, colons or equals signs, then digits. Only the first
    // match counts, so "Frames : 69120" gives 69120, and a missing key gives -1. The key is put
    // into the pattern unescaped.
    if (!std::regex_search(text, m, std::regex(key + R"([\s:=]*(\d+))")))
        return -1;
    return std::stoll(m[1].str());
}

class RecordingPeers : public StudioTest {
  protected:
    // Each of the four peer programs is required at these fixed paths before any test body runs.
    void SetUp() override {
        StudioTest::SetUp();
        for (const char* peer :
             {"/usr/bin/soxi", "/usr/bin/sndfile-info", "/usr/bin/ffprobe", "/usr/bin/ffmpeg"})
            TAVO_REQUIRE_PROGRAM(peer);
    }
    std::pair<int, std::string> Run(const std::vector<std::string>& argv) {
        // Gives back the exit code and the captured output text; the second argument is passed
        // empty.
        return RunCommand(argv, {});
    }
    // Decodes a file with ffmpeg to 16-bit stereo PCM at 48 kHz and measures the tone.
    ToneMeasure DecodedTone(const std::string& path, double skipSeconds = 0.2) {
        // The decoded copy sits beside the input, and -y lets ffmpeg overwrite one left by an
        // earlier run.
        const std::string wav = path + ".decoded.wav";
        auto [code, out] = Run({"ffmpeg", "-v", "error", "-y", "-i", path, "-ac", "2", "-ar",
                                "48000", "-c:a", "pcm_s16le", wav});
        EXPECT_EQ(code, 0) << out;
        int channels = 0, rate = 0;
        auto samples = ReadWav(wav, channels, rate);
        // Only channel 0 is measured. The skip is given in frames at the decoded rate: 0.2 s
        // becomes 9600 frames at 48 kHz.
        return MeasureTone(samples, channels, 0, rate, static_cast<size_t>(skipSeconds * rate));
    }
    // All three tools must report the same frame count and bit depth, sndfile-info must print no
    // warning, and the decoded audio must still be the 1 kHz tone to within 2 Hz.
    void ExpectPeersReadWav(const std::string& path, int bits, long long frames) {
        auto [soxCode, soxFrames] = Run({"soxi", "-s", path});
        EXPECT_EQ(soxCode, 0) << soxFrames;
        // atoll stops at soxi's trailing newline, so the printed count compares directly.
        EXPECT_EQ(std::atoll(soxFrames.c_str()), frames) << "soxi";
        EXPECT_EQ(std::atoi(Run({"soxi", "-b", path}).second.c_str()), bits);
        auto [infoCode, info] = Run({"sndfile-info", path});
        EXPECT_EQ(infoCode, 0);
        EXPECT_EQ(Field(info, "Frames"), frames) << info;
        EXPECT_EQ(Field(info, "Sample Rate"), kRate) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        auto [probeCode, probe] = Run({"ffprobe", "-v", "error", "-show_entries",
                                       "stream=duration_ts,bits_per_sample,channels,sample_rate",
                                       "-of", "default=nw=1", path});
        EXPECT_EQ(probeCode, 0) << probe;
        EXPECT_EQ(Field(probe, "duration_ts"), frames) << probe;
        EXPECT_EQ(Field(probe, "bits_per_sample"), bits) << probe;
        const ToneMeasure tone = DecodedTone(path);
        EXPECT_NEAR(tone.frequency, 1000.0, 2.0);
    }
};

// recordType picks the writer's output format, bits is the depth the peers must report, and
// appended records two runs into one file.
struct TakeCase {
    const char* name;
    int recordType;
    int bits;
    bool appended;
};

void PrintTo(const TakeCase& c, std::ostream* os) {
    *os << c.name;
}

class WavTakes : public RecordingPeers, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(WavTakes, ReadWithTheirLength) {
    const TakeCase& c = GetParam();
    recording::Recorder r;
    recording::RecorderConfig config;
    config.writer.recordType = c.recordType;
    config.writer.inputRate = kRate;
    config.writer.channels = 2;
    // One ToneBlocks block in bytes: 1152 frames × 2 channels × 4 bytes = 9216.
    config.WAVEDATABUFFERSIZE = kFrames * 2 * 4;
    r.Configure(config);
    r.naming().folder = tmp.path();
    r.naming().name = "take";
    ToneBlocks tone;
    r.RecordOn();
    int blocks = 0;
    // With appended set, the second Start writes into the same take00.wav. The expected length
    // therefore becomes 120 × 1152 = 138240 frames instead of 69120.
    for (int run = 0; run < (c.appended ? 2 : 1); ++run) {
        r.Start("");
        // The count given to WriteBlock is samples, not frames: 2 × 1152 = 2304.
        for (int i = 0; i < 60; ++i, ++blocks) r.WriteBlock(tone.Next(), 2 * kFrames);
        r.CaptureStopped();
    }
    // The recorder names the file from naming().name plus a two-digit index, giving take00.wav.
    ExpectPeersReadWav(tmp / "take00.wav", c.bits, static_cast<long long>(blocks) * kFrames);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavTakes,
                         ::testing::Values(TakeCase{"Pcm16", 1, 16, false},
                                           TakeCase{"Pcm24", 2, 24, false},
                                           TakeCase{"Pcm16Appended", 1, 16, true},
                                           TakeCase{"Pcm24Appended", 2, 24, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingPeers, RingDecodesToItsDataSizeWithTheTone) {
    // Four chunks of data, so one extra chunk of writing is enough to make the ring wrap.
    constexpr uint64_t kData = 4 * recording::kFifoChunk;
    recording::FifoRing ring;
    // The ring is 48 kHz stereo with room for exactly kData bytes of audio.
    ASSERT_TRUE(ring.Create(tmp / "fifo.w64", recording::kFifoModeOn, kRate, 2, 1, kData));
    ToneBlocks tone;
    std::vector<int16_t> narrow(2 * kFrames);
    // One pass and a bit: the ring wraps and its first chunk is overwritten.
    for (uint64_t bytes = 0; bytes < kData + recording::kFifoChunk; bytes += narrow.size() * 2) {
        const int32_t* b = tone.Next();
        // Keeps the top 16 bits of each sample, so a peak of 536870912 becomes 8192.
        for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<int16_t>(b[i] >> 16);
        ring.Write(reinterpret_cast<const uint8_t*>(narrow.data()), narrow.size() * 2);
    }
    ring.Close();
    const std::string raw = tmp / "ring.raw";
    // ffmpeg writes raw s16le with no header, so the output file's size is exactly the data the
    // ring reports.
    auto [code, out] = Run({"ffmpeg", "-v", "error", "-y", "-i", tmp / "fifo.w64", "-f", "s16le",
                            "-c:a", "pcm_s16le", raw});
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(std::filesystem::file_size(raw), kData);
    const std::string bytes = ReadFileBytes(raw);
    // The first pass's chunks 1 to 3 hold one unbroken stretch of the tone.
    std::vector<int32_t> samples;
    // Starts at kFifoChunk to skip the first chunk, which the second pass overwrote. Each
    // little-endian pair is rebuilt and scaled by 65536 back to the 32-bit range: bytes 0x00 0x20
    // give 8192, then 536870912.
    for (size_t at = recording::kFifoChunk; at + 1 < bytes.size(); at += 2)
        samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                               (static_cast<uint8_t>(bytes[at + 1]) << 8)) *
                          65536);
    // Samples are interleaved over two channels; channel 0 is measured from the start, with no
    // skip.
    const ToneMeasure m = MeasureTone(samples, 2, 0, kRate, 0);
    EXPECT_NEAR(m.frequency, 1000.0, 1.0);
    // libsndfile must also parse the ring's header and find the rate and channel count.
    auto [infoCode, info] = Run({"sndfile-info", tmp / "fifo.w64"});
    EXPECT_EQ(Field(info, "Sample Rate"), kRate) << info;
    EXPECT_EQ(Field(info, "Channels"), 2) << info;
}

// protocol defaults to 32 and goes both to ComputeAudioSizes and to EncoderInit.
struct CodedCase {
    const char* name;
    int encoder;
    int bitrateIndex;
    int channels;
    const char* file;
    int protocol = 32;
};

void PrintTo(const CodedCase& c, std::ostream* os) {
    *os << c.name;
}

class CodedTakes : public RecordingPeers, public ::testing::WithParamInterface<CodedCase> {};

TEST_P(CodedTakes, DecodeWithTheTone) {
    const CodedCase& c = GetParam();
    // The encoder pipeline as the codec sets it up for an RTP station at 48 kHz.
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
    // Encoded output reaches the recorder through handOff, whose record output is pointed at r
    // before the encoder is initialised.
    recording::Recorder r(recording::EncoderPath{&feed, &handOff});
    handOff.SetRecordOutput(&r);
    ASSERT_TRUE(encoder.EncoderInit(handOff, c.encoder, sizes.networkRate, c.bitrateIndex,
                                    c.channels == 2, sizes.Convert_WSIZE, c.protocol));
    // The buffer size is in bytes and each sample is a 4-byte int32, hence the division by 4.
    const int blockSamples = sizes.WAVEDATABUFFERSIZE / 4;
    feed.Start(false, sizes.inputRate, sizes.Convert_WSIZE, c.channels, blockSamples);
    recording::RecorderConfig config;
    config.writer.recordType = recording::kRecordEncoded;
    config.writer.encoderType = c.encoder;
    config.writer.inputRate = sizes.inputRate;
    config.writer.channels = c.channels;
    config.writer.protocol = c.protocol;
    // The encoder's config text is read only after EncoderInit has succeeded.
    config.writer.aacConfig = encoder.ConfigText();
    config.WAVEDATABUFFERSIZE = sizes.WAVEDATABUFFERSIZE;
    r.Configure(config);
    r.naming().folder = tmp.path();
    r.naming().name = "coded";
    r.RecordOn();
    r.Start("");
    std::vector<int32_t> block(static_cast<size_t>(blockSamples));
    int64_t n = 0;
    // Three seconds of audio, counted in the recorder's own buffers per second.
    for (int b = 0; b < 3 * r.BuffersPerSecond(); ++b) {
        // Steps one frame per loop and copies the same value into every channel; for mono G722 one
        // frame is one sample.
        for (int i = 0; i < blockSamples; i += c.channels, ++n) {
            const auto v = static_cast<int32_t>(std::lround(
                0.25 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / sizes.inputRate) *
                2147483647.0));
            for (int ch = 0; ch < c.channels; ++ch) block[static_cast<size_t>(i + ch)] = v;
        }
        r.WriteBlock(block.data(), blockSamples);
    }
    r.CaptureStopped();
    ASSERT_TRUE(std::filesystem::exists(tmp / c.file));
    // The codecs get half a second, 24000 frames at 48 kHz, to settle before the tone is measured.
    const ToneMeasure m = DecodedTone(tmp / c.file, 0.5);
    EXPECT_NEAR(m.frequency, 1000.0, 3.0);
    // The level check makes a nearly silent decode fail even if its frequency happens to match.
    EXPECT_GT(m.rms, 3000);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodedTakes,
                         ::testing::Values(CodedCase{"Mp2", codecs::kMp2, 9, 2, "coded00.mp2"},
                                           CodedCase{"AacLoas", codecs::kFdkAacLc, 10, 2,
                                                     "coded00.aac"},
                                           CodedCase{"G722", codecs::kG722, 0, 1, "coded00.g722"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingPeers, CodecRecordsATakeThroughTavoctl) {
    const std::string sup = tmp / "cfg/rec.sup";
    ::mkdir((tmp / "cfg").c_str(), 0700);
    ::mkdir((tmp / "takes").c_str(), 0700);
    // The lambda adjusts the station settings: the take is later checked as a 16-bit WAV, and a
    // one-hour ring is enabled.
    WriteStation(sup, "127.0.0.1:27400", 0x20, codecs::kMp2, 9, 2, [&](Settings& s) {
        // The base name "show.tpr" yields the take file takes/show00.wav.
        s.RecordBaseName = tmp / "takes/show.tpr";
        s.RecordFormat = 1;
        s.FifoOn = 1;
        s.FifoRepeatHours = 1;
    });
    // A virtual 1 kHz tone is the input, and output goes nowhere.
    auto codec = Start({"--input-device", "tone:1000", "--output-device", "null", sup}, "rec");
    const std::string log = tmp / "cfg/settings/rec/TavoLog.txt";
    // Recording is switched on only once UDP audio has started; stderr is printed if it never
    // does.
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "End StartUDPAudio"); }))
        << ReadFileBytes(tmp / "rec.stderr");
    auto [onCode, onOut] = Tavoctl({"record", "on", "--config", "rec"});
    ASSERT_EQ(onCode, 0) << onOut;
    // Waits up to 15 s for the status to show take show00 at 0:01, meaning about a second has been
    // recorded.
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "rec.stderr", "rec show00 0:01"); }, 15s))
        << ReadFileBytes(tmp / "rec.stderr");
    auto [offCode, offOut] = Tavoctl({"record", "off", "--config", "rec"});
    ASSERT_EQ(offCode, 0) << offOut;
    // This log line carries the number of buffers saved, which becomes the expected length.
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "Stop saving NrVuRec"); }));
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));

    const std::string text = ReadFileBytes(log);
    const long long buffers = Field(text, "Stop saving NrVuRec");
    // 41 buffers × 24 ms is about one second, which is 47232 frames.
    ASSERT_GE(buffers, 41);
    EXPECT_NE(text.find("bIsSaving RecFileIx 1"), std::string::npos);
    // Each saved buffer is one 1152-frame MP2-sized block, so the peers must report buffers × 1152
    // frames.
    ExpectPeersReadWav(tmp / "takes/show00.wav", 16, buffers * kFrames);
    // The ring of one hour at 48 kHz stereo was laid out beside the settings.
    EXPECT_EQ(std::filesystem::file_size(tmp / "cfg/settings/rec/fifo.w64"),
              recording::FifoFileBytes(recording::FifoDataBytes(kRate, 2, 1)));
}

}  // namespace
}  // namespace tavo::test
