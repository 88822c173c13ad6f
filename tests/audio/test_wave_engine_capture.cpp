// Capture side of the wave engine on fast virtual devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "engine_harness.h"
#include "platform/wav_file.h"

namespace tavo::audio::test {
namespace {

// The engine's own message numbers must be the window procedure's.
static_assert(kMsgLevels == WM_APP_LEVELS);
static_assert(kMsgPlayoutStatus == WM_APP_PLAYOUT_STATUS);
static_assert(kMsgPlayLoadedFile == WM_APP_PLAY_LOADED_FILE);
static_assert(kMsgExternalStatus == WM_APP_EXTERNAL_STATUS);
static_assert(kMsgFailover == WM_APP_FAILOVER);
static_assert(kCmdUnprepareFailed == kCmdConnectOffTransmitOff);
static_assert(kCmdFilePlayoutEnded == kCmdStopCaptureAndPlayout);
static_assert(kTimerMonitoring == tavo::kTimerMonitoring);
static_assert(kLineAudioInputRemoved == kAudioInputRemoved);

// Builds a capture-only configuration: the multicast source protocol opens the input alone, and
// the output name is still set. Tests that need playback as well switch the protocol to 32.
WaveEngineConfig CaptureConfig(const std::string& input, int inCh, int streamCh) {
    WaveEngineConfig c;
    c.inputDeviceName = input;
    c.outputDeviceName = "fast:null";
    c.inputChannels = inCh;
    c.streamChannels = streamCh;
    c.protocol = kProtocolMulticastSource;  // capture only
    return c;
}

// A WAV file of constant left and right samples, long enough for the warm-up and a delay.
std::string ConstantWav(int channels, int16_t left, int16_t right, int frames) {
    // mkstemp creates a unique file. It is closed and renamed with a .wav suffix so the writer
    // opens a name ending in .wav; the suffixless name no longer exists afterwards.
    char path[] = "/tmp/tavo_engine_XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    std::string name = std::string(path) + ".wav";
    std::rename(path, name.c_str());
    platform::WavWriter w;
    EXPECT_EQ(w.Open(name, channels, 48000), 0);
    // Interleaved 16-bit samples, frames × channels of them. For a mono file the right value is
    // never written.
    std::vector<int16_t> data(static_cast<size_t>(frames) * channels);
    for (int f = 0; f < frames; ++f) {
        data[f * channels] = left;
        if (channels == 2)
            data[f * channels + 1] = right;
    }
    // Write takes bytes, so the sample count is doubled for two-byte samples.
    w.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size() * 2);
    w.Close();
    return name;
}

TEST(WaveEngineCapture, WarmUpDropsExactlyTenBuffersAfterEveryStart) {
    Harness h;
    h.engine->SetConfig(CaptureConfig("fast:tone:1000", 1, 1), Sizes(1));
    h.engine->SetStreaming(true);
    // Two runs show that the warm-up discard repeats on every start, not only the first.
    for (int run = 1; run <= 2; ++run) {
        // The completion count is cleared each run so that the difference below covers this run
        // alone.
        h.wimCount = 0;
        const int blocksBefore = h.writer.blocks;
        ASSERT_FALSE(h.engine->StartWavInOut());
        EXPECT_TRUE(h.loop.HasTimer(kTimerMonitoring));
        ASSERT_TRUE(h.PumpUntil([&] { return h.wimCount >= 60; }));
        EXPECT_EQ(h.writer.starts, run);
        // Every completed buffer past the warm-up reaches the writer. For example, 60 completions
        // with ten warm-up buffers give exactly 50 blocks.
        EXPECT_EQ(h.writer.blocks - blocksBefore, h.wimCount - kWarmUpBuffers);
        h.engine->StopWavInOut();
        EXPECT_FALSE(h.loop.HasTimer(kTimerMonitoring));
        // Drain lets the outstanding pool buffers come back, so CaptureOpen is false before the
        // second start.
        h.Drain();
        ASSERT_FALSE(h.engine->CaptureOpen());
    }
}

// A main loop that stalled until its queue filled up: every capture buffer that completes
// meanwhile waits for room instead of being dropped, so capture goes on once the loop runs.
TEST(WaveEngineCapture, CaptureGoesOnAfterAStallThatFilledTheMessageQueue) {
    Harness h;
    h.engine->SetConfig(CaptureConfig("fast:tone:1000", 1, 1), Sizes(1));
    h.engine->SetStreaming(true);
    // Post answers false once the queue is full, so this loop fills it with filler messages before
    // capture starts.
    while (h.loop.Post(WM_APP + 1)) {
    }
    ASSERT_FALSE(h.engine->StartWavInOut());
    // Every queued buffer completes while the loop does not run.
    usleep(100000);
    // Three times the pool size means every buffer has gone round the pool several times since the
    // stall.
    ASSERT_TRUE(h.PumpUntil([&] { return h.wimCount >= 3 * kPoolSize; }));
    EXPECT_EQ(h.writer.blocks, h.wimCount - kWarmUpBuffers);
    h.engine->StopWavInOut();
    h.Drain();
    EXPECT_FALSE(h.engine->CaptureOpen());
}

// Plays numbered blocks: every sample of the n-th block it fills is n.
struct NumberedPlayer : FilePlayout {
    // Counts FillRecord calls, so the first block filled is numbered 1.
    int filled = 0;
    bool LocalPlayMode() const override { return true; }
    int FillRecord(int32_t* block, int capacityBytes, const int16_t*, int) override {
        // At most 48 samples, which is one 1 ms mono record at 48 kHz. It is fewer if the record's
        // capacity in 32-bit samples is smaller.
        const int samples = std::min(48, capacityBytes / 4);
        ++filled;
        // The number goes in the upper 16 bits, so the 16-bit output file reads back n itself.
        for (int i = 0; i < samples; ++i) block[i] = filled * 65536;
        return samples * 4;
    }
};

// The capture (here without a clock) drives the file play faster than the output plays it:
// the ring of file records comes round to records the output still holds, and those must not be
// filled again. The output then plays every block once, in order.
TEST(WaveEngineCapture, FilePlayNeverRefillsARecordTheOutputStillHolds) {
    NumberedPlayer player;
    WaveEngineParts parts;
    parts.filePlayout = &player;
    Harness h(parts);
    char dir[] = "/tmp/tavo_fileplay_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out.wav";
    WaveEngineConfig c = CaptureConfig("fast:tone:1000", 1, 1);
    // Protocol 32 opens both capture and playback, as the multicast table further down checks.
    c.protocol = 32;
    c.outputDeviceName = "file:" + out;
    c.outputChannels = 1;
    codecs::AudioSizes sizes = Sizes(1);
    // 48 frames is 1 ms at 48 kHz. The playback buffer holds the same 48 frames as 4-byte samples.
    sizes.Convert_WSIZE = sizes.receiveFrame = 48;  // 1 ms records
    sizes.WAVEDATABUFFERSIZE = 48 * 4;
    h.engine->SetConfig(c, sizes);
    ASSERT_FALSE(h.engine->StartWavInOut());
    h.engine->StartFilePlayout(3);
    ASSERT_TRUE(h.PumpUntil([&] { return h.womCount >= 3 * kPoolSize; }));
    h.engine->StopWavInOut();
    h.Drain();

    platform::WavReader reader;
    std::string why;
    ASSERT_EQ(reader.Open(out, &why), platform::WavError::kNone) << why;
    std::vector<int16_t> played(1 << 20);
    // Read returns bytes; halving gives the number of 16-bit samples actually played.
    played.resize(reader.Read(reinterpret_cast<uint8_t*>(played.data()), played.size() * 2) / 2);
    std::vector<int16_t> blocks;
    // Runs of equal samples collapse to one entry per block. A refilled record would then show up
    // as a repeated or skipped number in the sequence 1, 2, 3 and so on.
    for (int16_t v : played)
        if (blocks.empty() || blocks.back() != v)
            blocks.push_back(v);
    // At least two full rounds of the record ring must have played for the check to mean anything.
    ASSERT_GE(blocks.size(), static_cast<size_t>(2 * kPoolSize));
    for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(blocks[i], static_cast<int16_t>(i + 1)) << "block " << i;
    std::remove(out.c_str());
    rmdir(dir);
}

TEST(WaveEngineCapture, NothingIsHandedOnWhileNeitherStreamingNorSaving) {
    Harness h;
    h.engine->SetConfig(CaptureConfig("fast:tone:1000", 1, 1), Sizes(1));
    ASSERT_FALSE(h.engine->StartWavInOut());
    ASSERT_TRUE(h.PumpUntil([&] { return h.wimCount >= 30; }));
    EXPECT_TRUE(h.engine->processing());
    EXPECT_EQ(h.writer.starts, 1);
    EXPECT_EQ(h.writer.blocks, 0);
    // Processed blocks still report their levels.
    const int processed = h.wimCount - kWarmUpBuffers;
    h.engine->StopWavInOut();
    h.Drain();
    int levels = 0;
    for (const auto& m : h.posted) levels += (m.msg == kMsgLevels && m.lParam == 0);
    EXPECT_EQ(levels, processed);
}

// The level message carries the window's display indices: 2 per dB to -30 dB, 0.4 per dB below,
// 79 for silence; left in the high half, right in the low half.
TEST(WaveEngineCapture, LevelsArePostedAsDisplayIndices) {
    struct Case {
        int16_t left;
        int16_t right;
        uintptr_t levels;
    };
    // Worked example: 16384 is -6 dBFS, which at 2 per dB gives 12. -512 is -36 dBFS, which gives
    // 60 for the first 30 dB plus 6 × 0.4 below that, 62.
    const Case cases[] = {
        {16384, 2048, (12u << 16) | 48u},  // -6 dBFS, -24 dBFS
        {32767, 0, (0u << 16) | 79u},      // full scale, silence
        {-512, 64, (62u << 16) | 70u},     // -36 dBFS, -54 dBFS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " / " << c.right);
        // 1152 frames per block × 200 blocks is enough for the warm-up and the three blocks
        // checked.
        const std::string wav = ConstantWav(2, c.left, c.right, 1152 * 200);
        Harness h;
        h.engine->SetConfig(CaptureConfig("fast:file:" + wav, 2, 2), Sizes(2));
        ASSERT_FALSE(h.engine->StartWavInOut());
        // The warm-up buffers post no levels, so three more completions give the three messages
        // counted below.
        ASSERT_TRUE(h.PumpUntil([&] { return h.wimCount >= kWarmUpBuffers + 3; }));
        h.engine->StopWavInOut();
        h.Drain();
        // The first blocks only: the file runs out while the pool drains.
        int seen = 0;
        for (const auto& m : h.posted) {
            if (m.msg == kMsgLevels && m.lParam == 0 && seen < 3) {
                EXPECT_EQ(m.wParam, c.levels);
                ++seen;
            }
        }
        EXPECT_EQ(seen, 3);
        std::remove(wav.c_str());
    }
}

TEST(WaveEngineCapture, StopClosesCaptureOnlyWhenTheLastQueuedBufferHasComeBack) {
    Harness h;
    h.engine->SetConfig(CaptureConfig("fast:tone:1000", 2, 2), Sizes(2));
    ASSERT_FALSE(h.engine->StartWavInOut());
    ASSERT_TRUE(h.PumpUntil([&] { return h.wimCount >= 20; }));
    std::vector<bool> openAfter;
    // Records whether capture is still open after each buffer that comes back during the drain.
    h.afterWim = [&] { openAfter.push_back(h.engine->CaptureOpen()); };
    h.engine->StopWavInOut();
    // Stop returns while buffers are still queued, so the device stays open until they return.
    EXPECT_TRUE(h.engine->CaptureOpen());
    h.Drain();
    // Exactly one return per pool buffer. Only the last of them closes capture.
    ASSERT_EQ(openAfter.size(), static_cast<size_t>(kPoolSize));
    for (int i = 0; i < kPoolSize - 1; ++i) EXPECT_TRUE(openAfter[i]) << i;
    EXPECT_FALSE(openAfter.back());
    EXPECT_EQ(h.engine->QueuedCaptureRecords(), 0);
}

TEST(WaveEngineCapture, ChannelAdaption) {
    const int16_t kL = 0x1000;
    const int16_t kR = -0x0400;
    // Expected samples are the 16-bit inputs widened into the upper half of 32 bits.
    const int32_t l = kL * 65536;
    const int32_t r = kR * 65536;
    struct Case {
        int deviceChannels;
        int streamChannels;
        int mode;
        std::vector<int32_t> frame;
    };
    // Mode 1 keeps left and mode 2 keeps right, zeroing the other side when the stream is stereo.
    // Mixing to mono halves each side before adding: 0x08000000 + (-0x02000000) = 0x06000000.
    // Without the halving, two loud sides could overflow. A mono device is duplicated to both
    // stream channels.
    const Case cases[] = {
        {2, 2, 0, {l, r}},
        {2, 2, 1, {l, 0}},
        {2, 2, 2, {0, r}},
        {2, 1, 1, {l}},
        {2, 1, 2, {r}},
        {2, 1, 0, {(l >> 1) + (r >> 1)}},
        {2, 1, 3, {(l >> 1) + (r >> 1)}},
        {1, 2, 0, {l, l}},
        {1, 1, 0, {l}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deviceChannels << " device ch, " << c.streamChannels
                                        << " stream ch, mode " << c.mode);
        const std::string wav = ConstantWav(c.deviceChannels, kL, kR, 1152 * 30);
        Harness h;
        WaveEngineConfig cfg =
            CaptureConfig("fast:file:" + wav, c.deviceChannels, c.streamChannels);
        cfg.channelMode = c.mode;
        h.engine->SetConfig(cfg, Sizes(c.streamChannels));
        h.engine->SetStreaming(true);
        ASSERT_FALSE(h.engine->StartWavInOut());
        ASSERT_TRUE(h.PumpUntil([&] { return h.writer.blocks >= 2; }));
        // Only the first block is checked. The expected frame pattern repeats every stream-channel
        // samples.
        const size_t perBlock = 1152u * c.streamChannels;
        ASSERT_GE(h.writer.samples.size(), perBlock);
        int wrong = 0;
        for (size_t i = 0; i < perBlock; ++i)
            wrong += h.writer.samples[i] != c.frame[i % c.frame.size()];
        EXPECT_EQ(wrong, 0);
        h.engine->StopWavInOut();
        h.Drain();
        std::remove(wav.c_str());
    }
}

TEST(WaveEngineCapture, InputDelayLineIsBypassedUpToFiftyMilliseconds) {
    struct Case {
        int delayMs;
        size_t leadingSilence;
    };
    // Delays up to 50 ms add no silence. 51 ms gives 48000 × 51 / 1000 = 2448 leading zero samples
    // and 100 ms gives 4800, with samples equal to frames here because the file is mono.
    const Case cases[] = {{0, 0}, {50, 0}, {51, 48000 * 51 / 1000}, {100, 4800}};
    const std::string wav = ConstantWav(1, 0x1000, 0, 1152 * 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayMs);
        Harness h;
        WaveEngineConfig cfg = CaptureConfig("fast:file:" + wav, 1, 1);
        cfg.inputDelayMs = c.delayMs;
        h.engine->SetConfig(cfg, Sizes(1));
        h.engine->SetStreaming(true);
        ASSERT_FALSE(h.engine->StartWavInOut());
        // Waits for the expected silence plus a few samples of signal, so the first non-zero
        // sample is present.
        ASSERT_TRUE(h.PumpUntil([&] { return h.writer.samples.size() >= c.leadingSilence + 10; }));
        size_t zeros = 0;
        while (zeros < h.writer.samples.size() && h.writer.samples[zeros] == 0) ++zeros;
        EXPECT_EQ(zeros, c.leadingSilence);
        // The first sound after the silence is the file's 0x1000 widened to 32 bits.
        EXPECT_EQ(h.writer.samples[zeros], 0x1000 * 65536);
    }
    std::remove(wav.c_str());
}

TEST(WaveEngineCapture, MulticastKindsOpenOnlyOneDirection) {
    struct Case {
        int protocol;
        bool capture;
        bool playback;
    };
    // Receive opens only playback, source only capture, and protocol 32 opens both.
    const Case cases[] = {{kProtocolMulticastReceive, false, true},
                          {kProtocolMulticastSource, true, false},
                          {32, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        Harness h;
        WaveEngineConfig cfg = CaptureConfig("fast:tone:1000", 1, 1);
        cfg.protocol = c.protocol;
        h.engine->SetConfig(cfg, Sizes(1));
        ASSERT_FALSE(h.engine->StartWavInOut());
        EXPECT_TRUE(h.engine->running());
        EXPECT_EQ(h.engine->CaptureOpen(), c.capture);
        EXPECT_EQ(h.engine->PlaybackOpen(), c.playback);
    }
}

TEST(WaveEngineCapture, OpenErrorsShowTheirTextAndFailTheStart) {
    struct Case {
        std::string input;
        std::string output;
        int inputRate;
        int outputRate;
        std::string text;
        bool captureStaysOpen;
    };
    // Input failures leave nothing open. Output failures happen after the input has opened, so
    // capture stays open until the caller stops it.
    const Case cases[] = {
        {"fast:file:/nonexistent/in.wav", "fast:null", 48000, 48000, "Audio input not present.",
         false},
        {"fast:tone:1000", "fast:null", 1000000, 48000,
         "Audio input:\nfast:tone:1000\nFormat can not be set.\nPossibly sample-rate:1000000, can "
         "not be set.",
         false},
        {"fast:tone:1000", "fast:file:/nonexistent/out.wav", 48000, 48000,
         "Audio output not present.", true},
        {"fast:tone:1000", "fast:null", 48000, 1000000,
         "Audio output:\nfast:null\nFormat can not be set.\nPossibly sample-rate:1000000, can not "
         "be set.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Harness h;
        WaveEngineConfig cfg = CaptureConfig(c.input, 1, 1);
        cfg.outputDeviceName = c.output;
        cfg.protocol = 32;
        codecs::AudioSizes sizes = Sizes(1);
        sizes.inputRate = c.inputRate;
        sizes.outputRate = c.outputRate;
        h.engine->SetConfig(cfg, sizes);
        // A true result means the start failed. Each failure must show exactly one notice.
        EXPECT_TRUE(h.engine->StartWavInOut());
        ASSERT_EQ(h.notices.texts.size(), 1u);
        EXPECT_EQ(h.notices.texts[0], c.text);
        EXPECT_FALSE(h.engine->PlaybackOpen());
        EXPECT_FALSE(h.engine->running());
        EXPECT_EQ(h.engine->CaptureOpen(), c.captureStaysOpen);
        if (c.captureStaysOpen) {
            // The caller stops what did open.
            h.engine->StopWavInOut();
            h.Drain();
            EXPECT_FALSE(h.engine->CaptureOpen());
        }
    }
}

TEST(WaveEngineCapture, FlushRequeuesEveryBufferWithoutANewWarmUp) {
    Harness h;
    h.engine->SetConfig(CaptureConfig("fast:tone:1000", 1, 1), Sizes(1));
    h.engine->SetStreaming(true);
    ASSERT_FALSE(h.engine->StartWavInOut());
    ASSERT_TRUE(h.PumpUntil([&] { return h.writer.blocks >= 5; }));
    // RestartCapture puts every pool buffer back in the queue at once.
    h.engine->RestartCapture();
    EXPECT_EQ(h.engine->QueuedCaptureRecords(), kPoolSize);
    const int blocks = h.writer.blocks;
    const int wim = h.wimCount;
    ASSERT_TRUE(h.PumpUntil([&] { return h.wimCount >= wim + 20; }));
    // The writer is not started again and every later completion becomes a block, so no new
    // warm-up is discarded.
    EXPECT_EQ(h.writer.starts, 1);
    EXPECT_EQ(h.writer.blocks - blocks, h.wimCount - wim);
}

TEST(WaveEngineCapture, MeasuredSampleRateIsZeroWithoutElapsedTime) {
    Harness h;
    // With no elapsed time the measured rate is reported as zero.
    EXPECT_EQ(h.engine->MeasuredSampleRate(), 0.0);
}

TEST(WaveEngineCapture, WidenKeepsSixteenBitSamplesInTheUpperHalf) {
    // The 64-byte block has room for the five widened samples, 20 bytes, which are written over
    // the 10 bytes of input.
    std::vector<uint8_t> block(64);
    const int16_t in[] = {0, 1, -1, 32767, -32768};
    std::memcpy(block.data(), in, sizeof in);
    // Widening is in place and returns the sample count, 5 for 10 bytes of input.
    ASSERT_EQ(WidenTo32(block.data(), sizeof in), 5);
    const int32_t* out = reinterpret_cast<const int32_t*>(block.data());
    // Each sample is shifted up 16 bits: 1 becomes 0x10000, and -32768 becomes INT32_MIN.
    const int32_t expected[] = {0, 0x10000, -0x10000, 0x7FFF0000, INT32_MIN};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

}  // namespace
}  // namespace tavo::audio::test
