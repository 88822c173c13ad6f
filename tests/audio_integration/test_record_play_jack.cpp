// The Record and Play switches of the codec on the JACK driver host: the host's worker writes
// the take and plays the file while the main thread opens, closes and deletes takes and opens
// and closes the player's file. Run under ThreadSanitizer this shows whether the two threads
// ever touch the same state unordered.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/audio_control.h"
#include "app/codec_control.h"
#include "app/recording_control.h"
#include "audio_integration/jack_server.h"
#include "support/stand_in_features.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

namespace fs = std::filesystem;
using audio::test::JackServer;

void PutLe(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Two seconds of a 1 kHz stereo tone, 16-bit PCM at 48 kHz.
std::string ToneWav() {
    constexpr int kRate = 48000;
    std::string pcm;
    for (int i = 0; i < 2 * kRate; ++i) {
        const auto v =
            static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * 1000 * i / kRate));
        PutLe(pcm, static_cast<uint16_t>(v), 2);
        PutLe(pcm, static_cast<uint16_t>(v), 2);
    }
    std::string s = "RIFF";
    PutLe(s, static_cast<uint32_t>(36 + pcm.size()), 4);
    s += "WAVEfmt ";
    PutLe(s, 16, 4);
    PutLe(s, 1, 2);
    PutLe(s, 2, 2);
    PutLe(s, kRate, 4);
    PutLe(s, kRate * 4, 4);
    PutLe(s, 4, 2);
    PutLe(s, 16, 2);
    s += "data";
    PutLe(s, static_cast<uint32_t>(pcm.size()), 4);
    return s + pcm;
}

TEST(RecordAndPlayOnJack, SwitchesFromTheMainThreadWhileTheWorkerRuns) {
    JackServer server(48000, 2);
    START_JACKD(server);
    audio::test::TestLog log;
    test::TempDir dir;
    const std::string wav = dir / "tone.wav";
    test::WriteFileBytes(wav, ToneWav());

    // The codec state outlives the features that use it.
    std::unique_ptr<CodecsControl> codecs;
    auto ctx = std::make_unique<AppContext>();
    ctx->features = test::StandInFeatures();
    ctx->settings.iUseASIO = 1;
    ctx->settings.AsioDriverName = server.Name();
    ctx->settings.iChannels = 2;
    ctx->active.waveInChannels = 2;
    ctx->settings.RecordBaseName = dir / "take.tpr";
    codecs = std::make_unique<CodecsControl>(ctx->settings, ctx->active);
    auto owned = std::make_unique<AudioControl>(*ctx, *codecs);
    AudioControl& audio = *owned;
    ctx->features.audio = std::move(owned);
    auto rc = std::make_unique<RecordingControl>(*ctx, audio);
    RecordingControl& recording = *rc;
    ctx->features.recording = std::move(rc);
    recording.SetupRecordingFormat();
    audio.StartCapture();
    ASSERT_TRUE(audio.IsCapturing()) << log.Text();
    // Takes open at once from the end of the capture warm-up on.
    ASSERT_TRUE(audio::test::WaitUntil([&] { return audio.engine()->processing(); }));

    // Short takes: each is deleted again by the one-second rule, so the take's file is opened,
    // written, closed and unlinked while the worker runs, and its number comes again.
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(recording.RecordSwitch(true));
        ASSERT_TRUE(recording.PlayPath(wav));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        (void)recording.StatusText();
        (void)recording.Clock();
        recording.OpenFileForPlaying(wav);  // a new file while the old one plays
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(recording.PlaySwitch(false));
        ASSERT_TRUE(recording.RecordSwitch(false));
        recording.DeletePlayerAndRecorder();
        audio.SetStreaming(round % 2 == 0);
    }
    // A take that stays, written while the file plays into it.
    ASSERT_TRUE(recording.RecordSwitch(true));
    ASSERT_TRUE(recording.PlayPath(wav));
    ASSERT_TRUE(server.WaitCycles(48000 * 3 / 2 / audio::test::kPeriod));
    ASSERT_TRUE(recording.RecordSwitch(false));
    ASSERT_TRUE(recording.PlaySwitch(false));
    audio.StopCaptureAndPlayout();

    const std::string text = log.Text();
    EXPECT_NE(text.find("play " + wav), std::string::npos) << text;
    size_t takes = 0;
    uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().extension() == ".wav" && e.path().filename() != "tone.wav") {
            ++takes;
            bytes = e.file_size();
        }
    }
    EXPECT_EQ(takes, 1u) << text;
    // More than a second of stereo 32-bit or 16-bit audio.
    EXPECT_GT(bytes, 48000u * 4) << text;
}

}  // namespace
}  // namespace tavo
