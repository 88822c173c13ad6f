// Playout side of the wave engine: latency rules, drift control and resync against a
// recording store, on a fast virtual output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "engine_harness.h"

namespace tavo::audio::test {
namespace {

TEST(PlayoutLatency, DepthRules) {
    struct Case {
        const char* what;
        PlayoutLatencyInputs in;
        int womlatency;
        int buflatency;
    };
    auto with = [](int frame, int bufferMs, int jitter, int outRate, int machineClass,
                   int host = -1, int reported = 0) {
        PlayoutLatencyInputs in;
        in.frame = frame;
        in.audioBufferMs = bufferMs;
        in.jitter10ms = jitter;
        in.outputRate = outRate;
        in.machineClass = machineClass;
        in.hostBufferSize = host;
        in.reportedFrame = reported;
        return in;
    };
    const Case cases[] = {
        {"plain", with(1152, 100, 10, 48000, 2), 4, 4},
        {"zero buffers still queue three", with(1152, 10, 10, 48000, 2), 3, 4},
        {"one buffer still queues three", with(1152, 30, 10, 48000, 2), 3, 4},
        {"upper bound", with(128, 5000, 10, 48000, 2), 64, 37},
        {"store never exhausted", with(128, 100, 1000, 48000, 2), 37, 126 - 37},
        {"high rate grows by half", with(480, 100, 10, 96000, 2), 15, 10},
        {"very high rate doubles again", with(480, 100, 10, 192000, 2), 30, 10},
        {"old machine class keeps it", with(480, 100, 10, 192000, 0), 10, 10},
        {"host: small buffer", with(1152, 100, 10, 48000, 2, 256, 1152), 3, 4},
        {"host: 3 becomes 3", with(512, 100, 10, 48000, 2, 512, 512), 3, 9},
        {"host: 4 stays", with(512, 100, 10, 48000, 2, 1024, 512), 4, 9},
        {"host: large buffer", with(1024, 100, 10, 48000, 2, 4096, 1024), 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PlayoutLatency out = ComputePlayoutLatency(c.in);
        EXPECT_EQ(out.womlatency, c.womlatency);
        EXPECT_EQ(out.buflatency, c.buflatency);
        EXPECT_GE(out.womlatency, kMinWomLatency);
        EXPECT_LE(out.womlatency, kMaxWomLatency);
        EXPECT_LE(out.buflatency, kMaxQueuedPlusBuffered - out.womlatency);
        EXPECT_EQ(out.totalMs, (out.womlatency + out.buflatency) * c.in.frame * 1000 / 48000);
    }
}

TEST(PlayoutLatency, DriftTolerance) {
    struct Case {
        int buflatency;
        int jitter10ms;
        int bps;
        int tolerance;
    };
    const Case cases[] = {
        {20, 21, 20, 10},  // long jitter target: half of buflatency
        {3, 30, 20, 2},    // at least 2
        {20, 20, 48, 3},   // short target: bps / 16
        {20, 10, 20, 2},   // bps / 16 below 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(DriftTolerance(c.buflatency, c.jitter10ms, c.bps), c.tolerance)
            << c.buflatency << " " << c.jitter10ms << " " << c.bps;
}

struct FakeStore : JitterBuffer {
    int fill = 0;
    int drops = 0;
    int placeholders = 0;
    int slotResets = 0;
    int bufferingCleared = 0;
    bool buffering = true;
    bool warn = false;
    bool warnSeen = false;
    int FillCount() const override { return fill; }
    void DropOne() override {
        --fill;
        ++drops;
    }
    void AddPlaceholder() override {
        ++fill;
        ++placeholders;
    }
    void SetBuffering(bool on) override {
        bufferingCleared += buffering && !on;
        buffering = on;
    }
    bool Buffering() const override { return buffering; }
    void SetWarn(bool on) override {
        warn = on;
        warnSeen |= on;
    }
    bool Warn() const override { return warn; }
    void ResetReceiveSlots() override { ++slotResets; }
};

// Decodes a constant block; takes a packet from the store only when told to.
struct FakeDecoder : NetworkDecoder {
    FakeStore* store = nullptr;
    bool consume = false;
    int bytes = 1152 * 4;
    int decoded = 0;
    int DecodeNext(int32_t* block, int capacity) override {
        if (store->fill <= 0 && consume)
            return 0;
        std::fill(block, block + bytes / 4, 0x01000000);
        ++decoded;
        // The prebuffering burst always takes its packets out of the store.
        if (consume || (store->buffering && store->fill > 0))
            --store->fill;
        return std::min(bytes, capacity);
    }
};

struct PlayoutHarness {
    FakeStore store;
    FakeDecoder decoder;
    std::unique_ptr<Harness> h;

    // output: "fast:null" takes every record at once; "null" plays them on the clock.
    explicit PlayoutHarness(int jitter10ms, const char* output = "fast:null") {
        decoder.store = &store;
        WaveEngineParts parts;
        parts.jitterBuffer = &store;
        parts.decoder = &decoder;
        h = std::make_unique<Harness>(parts);
        WaveEngineConfig cfg;
        cfg.inputDeviceName = "fast:null";
        cfg.outputDeviceName = output;
        cfg.protocol = kProtocolMulticastReceive;  // playout only
        cfg.streamChannels = 1;
        cfg.outputChannels = 2;
        cfg.jitter10ms = jitter10ms;
        h->engine->SetConfig(cfg, Sizes(1));
    }

    // Starts and runs the prebuffering burst with a store at its target fill.
    void StartPlaying() {
        ASSERT_FALSE(h->engine->StartWavInOut());
        store.fill = h->engine->PrebufferTarget();
        h->loop.Post(MM_WOM_DONE, 0, 0);
        ASSERT_TRUE(h->PumpUntil([&] { return !store.buffering; }));
    }
};

TEST(WaveEnginePlayout, PrebufferingWaitsForTheTargetThenWritesTheBurst) {
    PlayoutHarness p(10);
    ASSERT_FALSE(p.h->engine->StartWavInOut());
    // The burst leaves the store at buflatency: it waits for that plus the burst itself.
    const int buf = p.h->engine->PrebufferTarget();
    ASSERT_EQ(buf, p.h->engine->buflatency() + p.h->engine->womlatency());
    p.store.fill = buf - 1;
    p.h->loop.Post(MM_WOM_DONE, 0, 0);
    p.h->Drain();
    EXPECT_TRUE(p.store.buffering);
    EXPECT_EQ(p.decoder.decoded, 0);
    EXPECT_EQ(p.h->womCount, 1);

    p.store.fill = buf;
    p.h->loop.Post(MM_WOM_DONE, 0, 0);
    ASSERT_TRUE(p.h->PumpUntil([&] { return !p.store.buffering; }));
    p.h->Drain();  // the messages posted with the burst may still be queued
    EXPECT_GE(p.decoder.decoded, p.h->engine->womlatency());
    // What the burst leaves in the store is the drift control's target: no padding follows.
    EXPECT_EQ(p.store.fill, p.h->engine->buflatency());
    EXPECT_EQ(p.store.placeholders, 0);
    EXPECT_EQ(p.h->CountPosted(kMsgExternalStatus, 1, 0), 1);
    EXPECT_EQ(p.h->CountPosted(kMsgFailover, 2, 0), 1);
    EXPECT_EQ(p.h->CountPosted(kMsgPlayoutStatus, 3, 0), 1);
}

TEST(WaveEnginePlayout, DriftControlSkipsOrPadsBackToTheTarget) {
    struct Case {
        int jitter10ms;
        int offset;  // store fill relative to buflatency
        int drops;
        int placeholders;
    };
    // Jitter 10: buflatency 4, tolerance 2. Jitter 50: buflatency 20, tolerance 10.
    const Case cases[] = {
        {10, 1, 0, 0}, {10, 2, 2, 0},   {10, -2, 0, 2},   {10, 6, 6, 0},
        {50, 9, 0, 0}, {50, 10, 10, 0}, {50, -10, 0, 10}, {50, -9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "jitter " << c.jitter10ms << " offset " << c.offset);
        PlayoutHarness p(c.jitter10ms);
        p.StartPlaying();
        p.store.fill = p.h->engine->buflatency() + c.offset;
        // Well past the drift threshold (bps × (J/10 + 2) refills).
        const int refills = 20 * (c.jitter10ms / 10 + 2) * 3;
        const int start = p.h->womCount;
        ASSERT_TRUE(p.h->PumpUntil([&] { return p.h->womCount >= start + refills; }));
        EXPECT_EQ(p.store.drops, c.drops);
        EXPECT_EQ(p.store.placeholders, c.placeholders);
        p.h->engine->StopWavInOut();
        p.h->Drain();
        EXPECT_EQ(p.h->CountPosted(kMsgPlayoutStatus, 2, 1), c.drops);
        EXPECT_EQ(p.h->CountPosted(kMsgPlayoutStatus, 2, -1), c.placeholders);
    }
}

TEST(WaveEnginePlayout, RunningDryWarnsThenResyncs) {
    PlayoutHarness p(10);
    p.decoder.consume = true;
    ASSERT_FALSE(p.h->engine->StartWavInOut());
    p.store.fill = p.h->engine->buflatency() + 20;
    p.h->loop.Post(MM_WOM_DONE, 0, 0);
    ASSERT_TRUE(p.h->PumpUntil([&] { return p.store.bufferingCleared == 1 && p.store.buffering; }));
    EXPECT_EQ(p.store.fill, 0);
    EXPECT_TRUE(p.store.warnSeen);
    p.h->Drain();
    EXPECT_EQ(p.h->engine->QueuedPlayoutRecords(), 0);
    EXPECT_EQ(p.h->CountPosted(kMsgPlayoutStatus, 2, -1), 1);
}

// A set target is what the prebuffering waits for; it never lets the store outgrow the pool.
TEST(WaveEnginePlayout, SetLatencyTargetMovesThePrebufferTarget) {
    const struct {
        int requested;
        int expected;  // -1: the pool's cap
    } cases[] = {{6, 6}, {0, 0}, {-3, 0}, {500, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "requested " << c.requested);
        PlayoutHarness p(50);  // buflatency 20 before the change
        ASSERT_FALSE(p.h->engine->StartWavInOut());
        p.h->engine->SetLatencyTarget(c.requested);
        const int wom = p.h->engine->womlatency();
        const int expected = c.expected < 0 ? kMaxQueuedPlusBuffered - wom : c.expected;
        EXPECT_EQ(p.h->engine->buflatency(), expected);
        EXPECT_EQ(p.h->engine->PrebufferTarget(), expected + wom);
    }
    // With a target of 6 the burst starts at 6 + womlatency, not at the jitter's 20.
    PlayoutHarness p(50);
    ASSERT_FALSE(p.h->engine->StartWavInOut());
    p.h->engine->SetLatencyTarget(6);
    p.store.fill = 6 + p.h->engine->womlatency();
    p.h->loop.Post(MM_WOM_DONE, 0, 0);
    ASSERT_TRUE(p.h->PumpUntil([&] { return !p.store.buffering; }));
    p.h->engine->StopWavInOut();
    p.h->Drain();
}

TEST(WaveEnginePlayout, QueueDepthStaysAtWomlatency) {
    PlayoutHarness p(10);
    p.StartPlaying();
    int deepest = 0;
    const int start = p.h->womCount;
    ASSERT_TRUE(p.h->PumpUntil([&] {
        deepest = std::max(deepest, p.h->engine->QueuedPlayoutRecords());
        return p.h->womCount >= start + 200;
    }));
    EXPECT_EQ(deepest, p.h->engine->womlatency());
}

// The start guess (this side's own receive frame) gives way to the first decoder report at
// once; later reports are smoothed by an eighth.
TEST(WaveEnginePlayout, FrameLengthIsSmoothedByAnEighth) {
    PlayoutHarness p(10);
    ASSERT_FALSE(p.h->engine->StartWavInOut());
    EXPECT_EQ(p.h->engine->networkFrame(), 1152);
    p.h->engine->OnDecodedFrameLength(480, 48000);
    EXPECT_EQ(p.h->engine->networkFrame(), 480);
    p.h->engine->OnDecodedFrameLength(2048, 48000);
    EXPECT_EQ(p.h->engine->networkFrame(), 480 + ((2048 - 480) >> 3));
    p.h->engine->OnDecodedFrameLength(1152, 48000);
    EXPECT_EQ(p.h->engine->networkFrame(), 676 + ((1152 - 676) >> 3));
}

// The main thread is held up: the output plays what it holds and runs dry, while the packets
// keep coming. Everything after that gap plays later by its length, so what piled up in the
// store goes as soon as the engine looks again, not after the drift control's seconds.
TEST(WaveEnginePlayout, OutputThatRanDryDropsWhatPiledUpMeanwhile) {
    PlayoutHarness p(10, "null");
    p.StartPlaying();
    const uint32_t dryBefore = p.h->engine->OutputDryRuns();
    const int buf = p.h->engine->buflatency();
    const int wom = p.h->engine->womlatency();
    p.store.fill = buf + 10;
    // Nothing is dispatched until the device has played its records (the bound only guards
    // against a device that never plays).
    for (int i = 0; i < 2000 && p.h->engine->OutputDryRuns() == dryBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(p.h->engine->OutputDryRuns(), dryBefore);
    // The records played meanwhile come back now; a few refills, far fewer than the drift
    // threshold (bps × (J/10 + 2) = 60 here).
    const int start = p.h->womCount;
    ASSERT_TRUE(p.h->PumpUntil([&] { return p.h->womCount >= start + 3; }));
    // What the device and the store still need for the queue and the target stays.
    EXPECT_GE(p.store.drops, 10 - wom);
    EXPECT_LE(p.store.fill, buf + wom);
    // The receive thread, held up as well, hands in its backlog a moment later.
    const int dropsBefore = p.store.drops;
    p.store.fill += 5;
    const int next = p.h->womCount;
    ASSERT_TRUE(p.h->PumpUntil([&] { return p.h->womCount >= next + 1; }));
    EXPECT_GE(p.store.drops - dropsBefore, 5 - wom);
    EXPECT_LE(p.store.fill, buf + wom);
    EXPECT_EQ(p.store.placeholders, 0);
    p.h->engine->StopWavInOut();
    p.h->Drain();
    EXPECT_EQ(p.h->CountPosted(kMsgPlayoutStatus, 2, 1), p.store.drops);
}

// Packets that come in a burst (after a gap on the way) beyond what the start waits for would
// be extra delay for as long as the link runs; the start leaves the store at its target.
TEST(WaveEnginePlayout, BurstBeyondTheTargetIsDroppedAtTheStart) {
    // On the clock: the drift control, which would take the excess out after 60 refills,
    // does not get that far here.
    PlayoutHarness p(10, "null");
    ASSERT_FALSE(p.h->engine->StartWavInOut());
    p.store.fill = p.h->engine->PrebufferTarget() + 10;
    p.h->loop.Post(MM_WOM_DONE, 0, 0);
    ASSERT_TRUE(p.h->PumpUntil([&] { return !p.store.buffering; }));
    EXPECT_EQ(p.store.fill, p.h->engine->buflatency());
    EXPECT_EQ(p.store.drops, 10);
    p.h->engine->StopWavInOut();
    p.h->Drain();
    EXPECT_EQ(p.h->CountPosted(kMsgPlayoutStatus, 2, 1), 10);
}

// The status shows the delay held (store plus output queue), not the configured one.
TEST(WaveEnginePlayout, HeardLatencyFollowsWhatTheStoreHolds) {
    PlayoutHarness p(10, "null");
    ASSERT_FALSE(p.h->engine->StartWavInOut());
    EXPECT_EQ(p.h->engine->HeardLatencyMs(), p.h->engine->totalLatencyMs());
    p.StartPlaying();
    const int frameMs = 1152 * 1000 / 48000;
    p.store.fill = p.h->engine->buflatency() + 10;
    const int start = p.h->womCount;
    ASSERT_TRUE(p.h->PumpUntil([&] { return p.h->womCount >= start + 2; }));
    EXPECT_GE(p.h->engine->HeardLatencyMs(), (p.h->engine->buflatency() + 10) * frameMs);
    EXPECT_GT(p.h->engine->HeardLatencyMs(), p.h->engine->totalLatencyMs());
    p.h->engine->StopWavInOut();
    EXPECT_EQ(p.h->engine->HeardLatencyMs(), p.h->engine->totalLatencyMs());
}

TEST(WaveEnginePlayout, NetworkWakeUpWhileStoppedEndsHere) {
    PlayoutHarness p(10);
    p.store.fill = 50;
    p.h->loop.Post(MM_WOM_DONE, 0, 0);
    p.h->Drain();
    EXPECT_EQ(p.decoder.decoded, 0);
    EXPECT_TRUE(p.store.buffering);
}

}  // namespace
}  // namespace tavo::audio::test
