// The file player of a running codec, driven through tavoctl: a take recorded into a new
// project plays back out of the output device, and so does a WAV file made by sox.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "integration/studio_fixture.h"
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
        const bool loud = std::abs(s[f * channels] >> 16) > 300;
        if (loud) {
            if (!inRun)
                begin = f;
            inRun = true;
            quiet = 0;
        } else if (inRun && ++quiet > 200) {
            // A tone crosses zero, but never stays quiet for 200 frames.
            if (f - quiet - begin >= minFrames)
                runs.emplace_back(begin, f - quiet);
            inRun = false;
        }
    }
    if (inRun && frames - begin >= minFrames)
        runs.emplace_back(begin, frames);
    return runs;
}

class FilePlayerCodec : public StudioTest {};

TEST_F(FilePlayerCodec, PlaysARecordedTakeAndASoxFileOutOfTheOutput) {
    TAVO_REQUIRE_PROGRAM("/usr/bin/sox");
    const std::string sup = tmp / "cfg/play.sup";
    ::mkdir((tmp / "cfg").c_str(), 0700);
    ::mkdir((tmp / "takes").c_str(), 0700);
    WriteStation(sup, "127.0.0.1:27410", 0x20, codecs::kMp2, 9, 2, [&](Settings& s) {
        s.RecordBaseName = tmp / "takes/first.tpr";
        s.RecordFormat = 1;
    });
    // A 44.1 kHz mono 440 Hz file: the player converts rate and channels.
    const std::string clip = tmp / "clip.wav";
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
    ASSERT_EQ(txCode, 0) << txOut;
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "MenuNewProject"); }));
    auto [offTxCode, offTxOut] = Tavoctl({"transmit", "off", "--config", "play"});
    ASSERT_EQ(offTxCode, 0) << offTxOut;
    auto [newCode, newOut] = Tavoctl({"project", "new", tmp / "takes/show", "--config", "play"});
    ASSERT_EQ(newCode, 0) << newOut;
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "new project " + (tmp / "takes/show.tpr")); }));
    auto [onCode, onOut] = Tavoctl({"record", "on", "--config", "play"});
    ASSERT_EQ(onCode, 0) << onOut;
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "play.stderr", "rec show00 0:02"); }, 15s))
        << ReadFileBytes(tmp / "play.stderr");
    auto [offCode, offOut] = Tavoctl({"record", "off", "--config", "play"});
    ASSERT_EQ(offCode, 0) << offOut;
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "AddRecorded Add 0"); }));
    ASSERT_TRUE(std::filesystem::exists(tmp / "takes/show.tpr"));
    // A new project refuses to replace an existing one unless asked to.
    auto [againCode, againOut] =
        Tavoctl({"project", "new", tmp / "takes/show", "--config", "play"});
    EXPECT_EQ(againCode, 1);
    EXPECT_NE(againOut.find("--replace"), std::string::npos) << againOut;

    auto [playCode, playOut] = Tavoctl({"play", tmp / "takes/show.tpr", "--config", "play"});
    ASSERT_EQ(playCode, 0) << playOut;
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "InDoFilePlay psAudioRead GetEOF"); }, 15s))
        << ReadFileBytes(log);
    auto [clipCode, clipOut] = Tavoctl({"play", clip, "--config", "play"});
    ASSERT_EQ(clipCode, 0) << clipOut;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string text = ReadFileBytes(log);
            const size_t first = text.find("InDoFilePlay psAudioRead GetEOF");
            return text.find("InDoFilePlay psAudioRead GetEOF", first + 1) != std::string::npos;
        },
        15s));
    std::this_thread::sleep_for(500ms);
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));

    const std::string text = ReadFileBytes(log);
    EXPECT_NE(text.find("Checking file: " + (tmp / "takes/show00.wav")), std::string::npos);
    EXPECT_NE(text.find("File Fs=44100"), std::string::npos);
    int channels = 0, rate = 0;
    const std::vector<int32_t> played = ReadWav(out, channels, rate);
    ASSERT_EQ(rate, 48000);
    // The take (2 s or more of the 1 kHz input) and then the clip (1.5 s of 440 Hz).
    const auto runs = LoudRuns(played, channels, static_cast<size_t>(rate));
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
    EXPECT_NEAR(static_cast<double>(clipFrames), 1.5 * rate, 0.05 * rate);
    EXPECT_NEAR(measure(runs[1]).frequency, 440.0, 1.0);
}

}  // namespace
}  // namespace tavo::test
