// The transport streams against ffmpeg from Debian: ffprobe and ffmpeg read what the muxer
// makes (codec, rate, channels, service name, the tone), and what ffmpeg's own muxer makes
// demuxes into frames the codec's decoders turn back into the tone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "support/skip.h"
#include "support/temp_dir.h"
#include "ts/ts.h"
#include "ts_fixtures.h"

namespace tavo::test {
namespace {

// Both tools must resolve in the shell; the `&&` makes the check succeed only when ffmpeg and
// ffprobe are each found, and the tests skip rather than fail when either is missing.
bool HaveFfmpeg() {
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") ==
           0;
}

// Runs a shell command, bounded in time; its standard output.
std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    // The `timeout 60` prefix stops a hung ffmpeg from blocking the suite. Only standard output is
    // captured. If popen fails, the result is empty and `*status` is left as the caller set it, so
    // callers start it at -1 and the status assertion fails.
    FILE* pipe = ::popen(("timeout 60 " + command).c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose gives the shell's wait status, so 0 means the command exited with 0; a failing
    // command or one stopped by the timeout gives a nonzero value.
    const int rc = ::pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string s = ReadFileBytes(path);
    return {s.begin(), s.end()};
}

// key=value lines of ffprobe's default writer.
std::map<std::string, std::string> Probe(const std::string& path) {
    // `nw=1` drops the section wrappers, so each entry comes out as one key=value line; program
    // tags carry a `TAG:` prefix, which is why the test looks up `TAG:service_name`.
    const std::string text = RunCommand(
        "ffprobe -v error -show_entries "
        "stream=codec_name,sample_rate,channels:program_tags=service_name,service_provider "
        "-of default=nw=1 '" +
        path + "'");
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // Only the first value of each key is kept, so with several streams the codec, rate and
        // channels are those of the first stream ffprobe lists.
        if (eq != std::string::npos && !values.count(line.substr(0, eq)))
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// 16-bit little-endian raw samples to the 32-bit form MeasureTone reads.
std::vector<int32_t> RawS16(const std::string& path) {
    const std::string raw = ReadFileBytes(path);
    // An odd trailing byte is dropped by the division. Each pair is read low byte first and
    // sign-extended through int16_t, then scaled by 65536 into the top 16 bits: bytes 0x00,0x80
    // give -32768 and then -2147483648.
    std::vector<int32_t> pcm(raw.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                      static_cast<uint8_t>(raw[2 * i + 1]) << 8) *
                 65536;
    return pcm;
}

// The empty string for a value outside the enum makes the codec comparison fail instead of
// matching anything.
const char* FfmpegCodecName(ts::TsAudio audio) {
    switch (audio) {
        case ts::TsAudio::AacAdts:
            return "aac";
        case ts::TsAudio::Mp2:
            return "mp2";
        case ts::TsAudio::Opus:
            return "opus";
        case ts::TsAudio::S302m:
            return "s302m";
    }
    return "";
}

class TsToFfmpeg : public ::testing::TestWithParam<TsFormat> {};

TEST_P(TsToFfmpeg, FfprobeAndFfmpegReadTheMuxedStream) {
    if (!HaveFfmpeg())
        TAVO_SKIP_WITHOUT_PEER("ffmpeg");
    const TsFormat& f = GetParam();
    TempDir dir;
    const std::string file = dir / "out.ts";
    // One second of tone from the project's own encoder, with escaped bytes in the service name so
    // ffprobe must return that exact byte sequence.
    const std::vector<uint8_t> bytes =
        MuxFrames(MuxConfigFor(f, "Studio \xC3\x96st"), EncodeTone(f, 1.0));
    WriteFileBytes(file, std::string(bytes.begin(), bytes.end()));

    const auto probe = Probe(file);
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", FfmpegCodecName(f.audio));
    EXPECT_EQ(probe.count("sample_rate") ? probe.at("sample_rate") : "", "48000");
    // 302M carries channel pairs, so a mono 302M format is probed and decoded as two channels;
    // every other format keeps its own count.
    const int channels = f.audio == ts::TsAudio::S302m ? 2 : f.channels;
    EXPECT_EQ(probe.count("channels") ? probe.at("channels") : "", std::to_string(channels));
    EXPECT_EQ(probe.count("TAG:service_name") ? probe.at("TAG:service_name") : "",
              "Studio \xC3\x96st");
    EXPECT_EQ(probe.count("TAG:service_provider") ? probe.at("TAG:service_provider") : "",
              "Tavo Studio");

    int status = -1;
    // No `-ac` is given, so the raw output keeps the stream's channel count, which the division
    // and the per-channel loop below rely on.
    RunCommand(
        "ffmpeg -v error -y -i '" + file + "' -f s16le -ar 48000 '" + (dir / "out.raw") + "'",
        &status);
    ASSERT_EQ(status, 0);
    const std::vector<int32_t> pcm = RawS16(dir / "out.raw");
    // Nearly the second that went in (AAC and Opus decoders trim or add their delay).
    EXPECT_NEAR(static_cast<double>(pcm.size()) / channels, 48000.0, 2400.0);
    for (int ch = 0; ch < channels; ++ch) {
        const ToneMeasure m = MeasureTone(pcm, channels, ch, 48000, 4800);
        EXPECT_NEAR(m.frequency, 1000.0, 5.0) << "channel " << ch;
        // The right channel is at half the level (mono: both equal).
        const double expected = (f.channels == 2 && ch == 1 ? 8000.0 : 16000.0) / std::sqrt(2.0);
        EXPECT_NEAR(m.rms, expected, expected * 0.15) << "channel " << ch;
    }
}

// Each test is named after its format's `name`, so every entry of kTsFormats needs a distinct one.
INSTANTIATE_TEST_SUITE_P(Formats, TsToFfmpeg, ::testing::ValuesIn(kTsFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// One ffmpeg-made stream and what the demuxer must report for every frame of it. `bits` is 0 for
// the compressed codecs and 16 or 24 for 302M.
struct FfmpegMade {
    const char* name;
    std::string args;  // after the inputs
    ts::TsAudio audio;
    int channels;
    int bits;
    double frequency;  // of the programme that must be chosen
};

// One second of 1 kHz at 48 kHz from ffmpeg's lavfi sine source; the trailing space lets further
// arguments be appended directly.
const std::string kTone = "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 ";

class TsFromFfmpeg : public ::testing::TestWithParam<FfmpegMade> {};

TEST_P(TsFromFfmpeg, DemuxesIntoFramesTheDecodersPlay) {
    if (!HaveFfmpeg())
        TAVO_SKIP_WITHOUT_PEER("ffmpeg");
    const FfmpegMade& c = GetParam();
    TempDir dir;
    const std::string file = dir / "in.ts";
    int status = -1;
    // `-f mpegts` forces ffmpeg's own transport-stream muxer regardless of the file name.
    RunCommand("ffmpeg -v error -y " + c.args + " -f mpegts '" + file + "'", &status);
    ASSERT_EQ(status, 0);
    // Fed in 1316-byte pieces, seven 188-byte packets each.
    const Demuxed d = DemuxBytes(ReadBytes(file), 1316);
    EXPECT_TRUE(d.allFedOk) << d.error;
    ASSERT_GT(d.frames.size(), 10u) << d.error;
    for (const DemuxedFrame& fr : d.frames) {
        ASSERT_EQ(fr.audio, c.audio);
        ASSERT_EQ(fr.channels, c.channels);
        ASSERT_EQ(fr.sampleRate, 48000);
        ASSERT_EQ(fr.bits, c.bits);
    }
    // Timestamps must rise strictly from frame to frame; equal or falling stamps fail at the first
    // offending frame.
    for (size_t i = 1; i < d.frames.size(); ++i)
        ASSERT_GT(d.frames[i].pts, d.frames[i - 1].pts) << "frame " << i;
    int channels = 0;
    const std::vector<int32_t> pcm = DecodeFrames(d.frames, channels);
    ASSERT_EQ(channels, c.channels);
    // The tolerance of 4800 samples is 100 ms.
    EXPECT_NEAR(static_cast<double>(pcm.size()) / channels, 48000.0, 4800.0);
    // Only channel 0 is measured. In the multi-stream and four-channel cases a 3 kHz tone is also
    // present, so a reading of 1000 Hz shows the demuxer picked the intended stream or pair.
    const ToneMeasure m = MeasureTone(pcm, channels, 0, 48000, 4800);
    EXPECT_NEAR(m.frequency, c.frequency, 5.0);
    EXPECT_GT(m.rms, 1500.0);  // the lavfi tone is at -18 dBFS
}

// `-strict -2` lets ffmpeg use its experimental s302m encoder, and `-sample_fmt s32` makes it
// write 24-bit words. In the four-channel entry, pan copies the 1 kHz input onto c0 and c1 and the
// 3 kHz input onto c2 and c3.
const FfmpegMade kFfmpegMade[] = {
    {"Aac", kTone + "-ac 2 -c:a aac -b:a 128k", ts::TsAudio::AacAdts, 2, 0, 1000},
    {"AacMono", kTone + "-ac 1 -c:a aac", ts::TsAudio::AacAdts, 1, 0, 1000},
    {"Mp2", kTone + "-ac 2 -c:a mp2 -b:a 192k", ts::TsAudio::Mp2, 2, 0, 1000},
    {"Mp2Mono", kTone + "-ac 1 -c:a mp2 -b:a 96k", ts::TsAudio::Mp2, 1, 0, 1000},
    {"Opus", kTone + "-ac 2 -c:a libopus -b:a 96k", ts::TsAudio::Opus, 2, 0, 1000},
    {"OpusMono", kTone + "-ac 1 -c:a libopus", ts::TsAudio::Opus, 1, 0, 1000},
    {"S302m16", kTone + "-ac 2 -c:a s302m -strict -2", ts::TsAudio::S302m, 2, 16, 1000},
    {"S302m24", kTone + "-ac 2 -c:a s302m -sample_fmt s32 -strict -2", ts::TsAudio::S302m, 2, 24,
     1000},
    // Four channels: the first pair is played.
    {"S302mFourChannels",
     kTone + "-f lavfi -i sine=frequency=3000:sample_rate=48000:duration=1 -filter_complex "
             "'[0][1]amerge=inputs=2,pan=4.0|c0=c0|c1=c0|c2=c1|c3=c1' -c:a s302m -strict -2",
     ts::TsAudio::S302m, 2, 16, 1000},
    // A video stream before the audio, and a second audio stream after it: the first audio.
    {"VideoAndTwoAudio",
     "-f lavfi -i testsrc=size=64x64:rate=10:duration=1 " + kTone +
         "-f lavfi -i sine=frequency=3000:sample_rate=48000:duration=1 -map 0 -map 1 -map 2 "
         "-c:v mpeg2video -c:a mp2 -ac 2",
     ts::TsAudio::Mp2, 2, 0, 1000},
    // Three programmes: video only, then 1 kHz, then 3 kHz: the first one with audio.
    {"ProgrammesFirstWithAudio",
     "-f lavfi -i testsrc=size=64x64:rate=10:duration=1 " + kTone +
         "-f lavfi -i sine=frequency=3000:sample_rate=48000:duration=1 -map 0 -map 1 -map 2 "
         "-c:v mpeg2video -c:a mp2 -ac 2 -program title=V:st=0 -program title=A:st=1 "
         "-program title=B:st=2",
     ts::TsAudio::Mp2, 2, 0, 1000},
};

INSTANTIATE_TEST_SUITE_P(Streams, TsFromFfmpeg, ::testing::ValuesIn(kFfmpegMade),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::test
