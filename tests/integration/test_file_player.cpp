// The file player of a running codec, driven through tavoctl: a take recorded into a new
// project plays back out of the output device, and so does a WAV file made by sox.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/coder_rates.h"
#include "integration/studio_fixture.h"
#include "recording/file_player.h"
#include "support/captured_log.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo::test {
namespace {

using namespace std::chrono_literals;

// Runs of samples louder than silence in one channel, as [begin, end) frame ranges of at
// least minFrames.
std::vector<std::pair<size_t, size_t>> LoudRuns(const std::vector<int32_t>& s, int channels,
                                                size_t minFrames) {
    std::vector<std::pair<size_t, size_t>> runs;
    const size_t frames = s.size() / static_cast<size_t>(channels);
    size_t quiet = 0, begin = 0;
    bool inRun = false;
    for (size_t f = 0; f < frames; ++f) {
        // Only the first channel of each frame is tested. The 32-bit sample shifted right by 16
        // gives its 16-bit value, so 0x01000000 becomes 256 and still counts as quiet against the
        // threshold of 300.
        const bool loud = std::abs(s[f * channels] >> 16) > 300;
        if (loud) {
            if (!inRun)
                begin = f;
            inRun = true;
            // Each loud frame resets the quiet count, so the short dips of a tone crossing zero
            // never close a run.
            quiet = 0;
        } else if (inRun && ++quiet > 200) {
            // A tone crosses zero, but never stays quiet for 200 frames.
            if (f - quiet - begin >= minFrames)
                runs.emplace_back(begin, f - quiet);
            inRun = false;
        }
    }
    // A run still loud at the end of the buffer is closed at the last frame instead of waiting for
    // 200 quiet frames.
    if (inRun && frames - begin >= minFrames)
        runs.emplace_back(begin, frames);
    return runs;
}

class FilePlayerCodec : public StudioTest {};

TEST_F(FilePlayerCodec, PlaysARecordedTakeAndASoxFileOutOfTheOutput) {
    // The test is skipped where sox is not installed, since the second clip is made by it.
    TAVO_REQUIRE_PROGRAM("/usr/bin/sox");
    const std::string sup = tmp / "cfg/play.sup";
    ::mkdir((tmp / "cfg").c_str(), 0700);
    ::mkdir((tmp / "takes").c_str(), 0700);
    // The station sends stereo MP2 (bit rate index 9) to a local port, and its recording settings
    // point takes into the tmp/takes directory.
    WriteStation(sup, "127.0.0.1:27410", 0x20, codecs::kMp2, 9, 2, [&](Settings& s) {
        s.RecordBaseName = tmp / "takes/first.tpr";
        s.RecordFormat = 1;
    });
    // A 44.1 kHz mono 440 Hz file: the player converts rate and channels.
    const std::string clip = tmp / "clip.wav";
    // With -n, sox reads no input and synthesizes the file itself.
    auto [soxCode, soxOut] = RunCommand({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", clip,
                                         "synth", "1.5", "sine", "440", "vol", "0.5"},
                                        {});
    ASSERT_EQ(soxCode, 0) << soxOut;

    const std::string out = tmp / "out.wav";
    auto codec =
        Start({"--input-device", "tone:1000", "--output-device", "file:" + out, sup}, "play");
    const std::string log = tmp / "cfg/settings/play/TavoLog.txt";
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "End StartUDPAudio"); }))
        << ReadFileBytes(tmp / "play.stderr");

    // A new project is refused while transmitting.
    auto [txCode, txOut] = Tavoctl({"project", "new", tmp / "takes/show", "--config", "play"});
    // tavoctl exits 0 even for the refused request; the refusal is seen only in the codec log, so
    // the test waits for MenuNewProject before switching transmit off.
    ASSERT_EQ(txCode, 0) << txOut;
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "MenuNewProject"); }));
    auto [offTxCode, offTxOut] = Tavoctl({"transmit", "off", "--config", "play"});
    ASSERT_EQ(offTxCode, 0) << offTxOut;
    auto [newCode, newOut] = Tavoctl({"project", "new", tmp / "takes/show", "--config", "play"});
    ASSERT_EQ(newCode, 0) << newOut;
    // The project name is given without an extension; the codec adds .tpr.
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "new project " + (tmp / "takes/show.tpr")); }));
    auto [onCode, onOut] = Tavoctl({"record", "on", "--config", "play"});
    ASSERT_EQ(onCode, 0) << onOut;
    // Recording runs until the codec reports take show00 at two seconds, which is why the first
    // loud run below must last at least 2 s.
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "play.stderr", "rec show00 0:02"); }, 15s))
        << ReadFileBytes(tmp / "play.stderr");
    auto [offCode, offOut] = Tavoctl({"record", "off", "--config", "play"});
    ASSERT_EQ(offCode, 0) << offOut;
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "AddRecorded Add 0"); }));
    // The project file is written just after that line.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(tmp / "takes/show.tpr"); }));
    // A new project refuses to replace an existing one unless asked to.
    auto [againCode, againOut] =
        Tavoctl({"project", "new", tmp / "takes/show", "--config", "play"});
    // The refusal exits 1 and its message names the --replace option.
    EXPECT_EQ(againCode, 1);
    EXPECT_NE(againOut.find("--replace"), std::string::npos) << againOut;

    auto [playCode, playOut] = Tavoctl({"play", tmp / "takes/show.tpr", "--config", "play"});
    ASSERT_EQ(playCode, 0) << playOut;
    // The take must reach end of file before the clip is started, so the two plays land in the
    // output as separate loud runs with silence between them.
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "InDoFilePlay psAudioRead GetEOF"); }, 15s))
        << ReadFileBytes(log);
    auto [clipCode, clipOut] = Tavoctl({"play", clip, "--config", "play"});
    ASSERT_EQ(clipCode, 0) << clipOut;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string text = ReadFileBytes(log);
            // If no end of file has been logged yet, first is npos and first + 1 wraps to 0, so
            // the search for a second one finds nothing and the wait goes on.
            const size_t first = text.find("InDoFilePlay psAudioRead GetEOF");
            return text.find("InDoFilePlay psAudioRead GetEOF", first + 1) != std::string::npos;
        },
        15s));
    std::this_thread::sleep_for(500ms);
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));

    const std::string text = ReadFileBytes(log);
    // The take is recorded to show00.wav, and the log reports the clip's 44.1 kHz rate before
    // conversion.
    EXPECT_NE(text.find("Checking file: " + (tmp / "takes/show00.wav")), std::string::npos);
    EXPECT_NE(text.find("File Fs=44100"), std::string::npos);
    int channels = 0, rate = 0;
    const std::vector<int32_t> played = ReadWav(out, channels, rate);
    ASSERT_EQ(rate, 48000);
    // The take (2 s or more of the 1 kHz input) and then the clip (1.5 s of 440 Hz).
    const auto runs = LoudRuns(played, channels, static_cast<size_t>(rate));
    // Exactly two runs are expected: the take, then the clip.
    ASSERT_EQ(runs.size(), 2u);
    auto measure = [&](std::pair<size_t, size_t> run) {
        std::vector<int32_t> part(
            played.begin() + static_cast<std::ptrdiff_t>(run.first * channels),
            played.begin() + static_cast<std::ptrdiff_t>(run.second * channels));
        return MeasureTone(part, channels, 0, rate, 0);
    };
    EXPECT_GE(runs[0].second - runs[0].first, static_cast<size_t>(2 * rate));
    EXPECT_NEAR(measure(runs[0]).frequency, 1000.0, 2.0);
    const size_t clipFrames = runs[1].second - runs[1].first;
    // 1.5 s at 48 kHz is 72000 frames, allowed to differ by up to 2400.
    EXPECT_NEAR(static_cast<double>(clipFrames), 1.5 * rate, 0.05 * rate);
    EXPECT_NEAR(measure(runs[1]).frequency, 440.0, 1.0);
}

class Mp2Files : public CapturedLogTest {};

// twolame's files against a 48 kHz stereo MP2 stream of 192 kbit/s: a matching file plays
// (decoded by libmad), every mismatch is named.
TEST_F(Mp2Files, MatchingFilePlaysAndMismatchesAreNamed) {
    TAVO_REQUIRE_PROGRAM("/usr/bin/twolame");
    TAVO_REQUIRE_PROGRAM("/usr/bin/sox");
    const std::string stereo = Path("stereo.wav");
    const std::string mono = Path("mono.wav");
    const std::string at441 = Path("at441.wav");
    // Each source lasts 2 s at 1 kHz. Only one property changes per file (rate or channel count),
    // so each failing case has a single mismatch.
    for (const auto& [path, rate, channels] :
         {std::tuple{stereo, "48000", "2"}, std::tuple{mono, "48000", "1"},
          std::tuple{at441, "44100", "2"}}) {
        auto [code, out] = RunCommand({"sox", "-n", "-r", rate, "-c", channels, "-b", "16", path,
                                       "synth", "2", "sine", "1000", "vol", "0.3"},
                                      {});
        ASSERT_EQ(code, 0) << out;
    }
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        const char* message;  // null: plays
    };
    const std::vector<Case> cases = {
        {"matching", {"-b", "192"}, stereo, nullptr},
        {"joint stereo", {"-b", "192", "-m", "j"}, stereo, nullptr},
        {"CRC", {"-b", "192", "--protect"}, stereo, "CRC-check is On.\nNot supported."},
        {"bit rate", {"-b", "128"}, stereo, "Wrong bitrate."},
        {"sample rate", {"-b", "192"}, at441, "Wrong sample-rate."},
        {"mono", {"-b", "192", "-m", "m"}, mono, "Wrong number of channels"},
    };
    // The player's expected format is filled from CoderRates at 48 kHz and 41 buffers per second:
    // the MP2 header, the coded bytes per buffer and the MP2 frame size.
    codecs::CoderRates rates;
    rates.sampleRate = 48000;
    rates.buffersPerSecond = 41;
    rates.SetCoderBitRate(9, false);
    recording::PlayerFormat format;
    format.mp2 = recording::Mp2Stream{rates.mp2Header, 48000, 2};
    format.codedBytesPerBuffer = rates.codedBytesPerBuffer;
    format.mp2FrameBytes = rates.mp2FrameBytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mp2 = Path(std::string(c.name) + ".mp2");
        std::vector<std::string> argv = {"twolame", "--quiet"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(c.input);
        argv.push_back(mp2);
        auto [code, out] = RunCommand(argv, {});
        ASSERT_EQ(code, 0) << out;
        // Message boxes are cleared so each case sees only its own message.
        sink_.boxes.clear();
        recording::FilePlayer p;
        p.SetAudioType(recording::kAudioMp2);
        p.SetFormat(format);
        // On a mismatch, Open returns 0 and raises exactly one message box with the named reason.
        const int64_t length = p.Open(mp2);
        if (c.message) {
            EXPECT_EQ(length, 0);
            ASSERT_EQ(sink_.boxes.size(), 1u);
            EXPECT_EQ(sink_.boxes[0].text, c.message);
            continue;
        }
        // Two seconds: bytes / coded bytes per buffer - 1.
        const auto bytes = static_cast<int64_t>(std::filesystem::file_size(mp2));
        // The length counts whole coded buffers in the file, less one.
        EXPECT_EQ(length, bytes / rates.codedBytesPerBuffer - 1);
        std::vector<int32_t> played;
        std::vector<int32_t> block(16384);
        // Each buffer read gives 2304 values, which is 1152 stereo frames. The cap of 200 buffers
        // stops the loop if end of file never comes.
        for (int i = 0; i < 200 && !p.EndOfFile(); ++i) {
            p.GetBuffer(block.data());
            played.insert(played.end(), block.begin(), block.begin() + 2304);
        }
        EXPECT_TRUE(p.EndOfFile());
        // Dividing by two channels gives frames; these must be within three MP2 frames (3456) of
        // the 96000 in two seconds.
        EXPECT_NEAR(static_cast<double>(played.size()) / 2, 2.0 * 48000, 3 * 1152);
        // The last four buffers are dropped before measuring, since the player clears the end of
        // the file.
        played.resize(played.size() - 4 * 2304);  // the cleared end
        EXPECT_NEAR(MeasureTone(played, 2, 0, 48000, 4800).frequency, 1000.0, 2.0);
    }
}

}  // namespace
}  // namespace tavo::test
