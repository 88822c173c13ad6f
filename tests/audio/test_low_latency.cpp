// The low-latency mode's parts without a server: the frame queue between the worker and the
// process callback, the setting and the sizes, the store's target in packets, the drift control
// and the playout driven cycle by cycle against a store that stands in for the network.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/low_latency_mode.h"
#include "audio/low_latency_playout.h"
#include "audio/low_latency_queue.h"
#include "engine_harness.h"
#include "support/alloc_counter.h"
#include "support/skip.h"
#include "support/temp_dir.h"

namespace tavo::audio {
namespace {

// ---- the frame queue ----

TEST(FrameQueueTest, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
    FrameQueue q(8);
    ASSERT_EQ(q.Capacity(), 8u);
    std::vector<int32_t> got;
    auto take = [&](size_t n) {
        return q.Pop(n, [&](size_t, int32_t l, int32_t r) {
            got.push_back(l);
            got.push_back(r);
        });
    };
    const int32_t stereo[] = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6};
    EXPECT_EQ(q.Push(stereo, 6, 2), 6u);
    EXPECT_EQ(take(4), 4u);
    // Mono frames fill both sides; only the room there is is taken.
    const int32_t mono[] = {7, 8, 9, 10, 11, 12, 13};
    EXPECT_EQ(q.Push(mono, 7, 1), 6u);
    EXPECT_EQ(q.Room(), 0u);
    EXPECT_EQ(q.PushSilence(1), 0u);
    EXPECT_EQ(take(100), 8u);
    EXPECT_EQ(got, (std::vector<int32_t>{1, -1, 2, -2, 3, -3, 4,  -4, 5,  -5, 6,  -6,
                                         7, 7,  8, 8,  9, 9,  10, 10, 11, 11, 12, 12}));
    EXPECT_EQ(q.PushSilence(3), 3u);
    EXPECT_EQ(q.Discard(2), 2u);
    EXPECT_EQ(q.Available(), 1u);
}

// One thread pushes a counting signal in uneven pieces, another takes it in periods: every
// frame comes out once, in order, whatever the interleaving.
TEST(FrameQueueTest, TwoThreadsSeeEveryFrameOnceInOrder) {
    FrameQueue q(256);
    constexpr int32_t kFrames = 200000;
    std::thread producer([&] {
        std::array<int32_t, 2 * 97> piece{};
        int32_t next = 0;
        size_t size = 1;
        while (next < kFrames) {
            size = size % 97 + 1;
            const int32_t n = std::min<int32_t>(static_cast<int32_t>(size), kFrames - next);
            for (int32_t i = 0; i < n; ++i) piece[2 * i] = piece[2 * i + 1] = next + i;
            size_t done = 0;
            while (done < static_cast<size_t>(n)) {
                done += q.Push(piece.data() + 2 * done, n - done, 2);
                if (done < static_cast<size_t>(n))
                    std::this_thread::yield();
            }
            next += n;
        }
    });
    int32_t expect = 0;
    bool inOrder = true;
    while (expect < kFrames) {
        q.Pop(64, [&](size_t, int32_t l, int32_t r) {
            inOrder = inOrder && l == expect && r == expect;
            ++expect;
        });
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(q.Available(), 0u);
}

// ---- the setting, the choice and the sizes ----

TEST(LowLatencySettingTest, ReadFromTheAudioSectionOfStudioIni) {
    tavo::test::TempDir tmp;
    EXPECT_EQ(StudioIniPath(tmp / "settings/a/vemo2set.dat"), tmp / "settings/a/studio.ini");
    EXPECT_EQ(StudioIniPath("vemo2set.dat"), "studio.ini");
    const std::string path = tmp / "studio.ini";
    EXPECT_FALSE(LowLatencyRequested(path));  // no file
    struct Case {
        const char* text;
        bool on;
    };
    for (const Case& c :
         {Case{"[Audio]\r\nLowLatency=1\r\n", true},
          Case{"[Web]\r\nPort=8080\r\n[Audio]\r\nLowLatency=1\r\n", true},
          Case{"[Audio]\r\nLowLatency=0\r\n", false}, Case{"[Audio]\r\nLowLatency=2\r\n", false},
          Case{"[Web]\r\nLowLatency=1\r\n", false}, Case{"[Audio]\r\n", false}}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(LowLatencyRequested(path), c.on) << c.text;
    }
}

TEST(LowLatencySettingTest, RunsOnlyForAJackServerAndThePacketCodecs) {
    struct Case {
        bool requested;
        bool driverHost;
        int codec;
        int period;
        int expect;
    };
    const Case cases[] = {
        {false, true, 10, 128, 0},   // not asked for
        {true, false, 10, 128, 0},   // wave devices
        {true, true, 0, 128, 0},     // MP2
        {true, true, 19, 128, 0},    // Opus
        {true, true, 16, 128, 0},    // ULCC-Spch: blocks of 480 input frames
        {true, true, 10, 128, 128},  // L16
        {true, true, 21, 100, 100},  // L24 takes any period
        {true, true, 11, 64, 64},    // ULCC
        {true, true, 12, 256, 256},  // ULCC-24
        {true, true, 11, 48, 0},     // not whole ULCC blocks
        {true, true, 10, 0, 0},      // server not reached
    };
    for (const Case& c : cases)
        EXPECT_EQ(LowLatencyPeriod(c.requested, c.driverHost, c.codec, c.period), c.expect)
            << "codec " << c.codec << " period " << c.period;
}

TEST(LowLatencySettingTest, SizesCarryOnePeriodPerBufferAndPacket) {
    codecs::AudioSizes s;
    s.inputRate = s.outputRate = s.networkRate = 48000;
    s.Convert_WSIZE = 256;
    s.WAVEDATABUFFERSIZE = 2048;
    s.WAVEFILEDATABUFFERSIZE = 1024;
    s.fadeInBuffers = 10;
    ApplyLowLatencySizes(s, 128, 2);
    EXPECT_EQ(s.Convert_WSIZE, 128);
    EXPECT_EQ(s.receiveFrame, 128);
    EXPECT_EQ(s.WAVEDATABUFFERSIZE, 128 * 2 * 4);
    EXPECT_EQ(s.WAVEFILEDATABUFFERSIZE, 512);
    EXPECT_EQ(s.packetsPerSecond, 375);
    EXPECT_EQ(s.fadeInBuffers, 20);  // the same time in shorter buffers
    ApplyLowLatencySizes(s, 64, 1);
    EXPECT_EQ(s.WAVEDATABUFFERSIZE, 64 * 4);
    // Off: the sizes stay as computed.
    const codecs::AudioSizes before = s;
    ApplyLowLatencySizes(s, 0, 2);
    EXPECT_EQ(s.WAVEDATABUFFERSIZE, before.WAVEDATABUFFERSIZE);
    EXPECT_EQ(s.Convert_WSIZE, before.Convert_WSIZE);
}

TEST(LowLatencySettingTest, JitterTargetIsWholePacketsAndAtLeastOne) {
    struct Case {
        int jitter10ms;
        int frames;
        int rate;
        int packets;
    };
    const Case cases[] = {
        {0, 128, 48000, 1},  {1, 128, 48000, 4}, {3, 128, 48000, 12},  {1, 64, 48000, 8},
        {1, 480, 48000, 1},  {2, 480, 48000, 2}, {10, 256, 48000, 19}, {1, 128, 44100, 4},
        {-3, 128, 48000, 1}, {1, 0, 48000, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PacketJitterTarget(c.jitter10ms, c.frames, c.rate), c.packets)
            << c.jitter10ms << " x 10 ms in packets of " << c.frames;
}

// ---- the drift control ----

TEST(PacketDriftControlTest, StepsOnlyForWholePacketsHeldOverAWindow) {
    struct Case {
        const char* name;
        int target;
        std::vector<int> fills;  // one window
        int step;                // packets out (+) or in (-)
    };
    const Case cases[] = {
        {"at target", 1, {1, 1, 1, 1}, 0},
        {"a packet early now and then", 1, {1, 2, 1, 2}, 0},
        {"a packet too many", 1, {2, 2, 2, 2}, 1},
        {"more than a packet too many", 2, {3, 4, 3, 4}, 1},
        {"three too many", 1, {4, 4, 4, 5}, 3},
        {"a packet short", 3, {2, 2, 2, 2}, -1},
        {"short now and then", 3, {2, 3, 2, 3}, 0},
        {"target one is never padded", 1, {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        PacketDriftControl drift;
        drift.Reset(c.target, static_cast<int>(c.fills.size()));
        for (size_t i = 0; i + 1 < c.fills.size(); ++i)
            EXPECT_EQ(drift.Update(c.fills[i]), 0) << c.name;
        EXPECT_EQ(drift.Update(c.fills.back()), c.step) << c.name;
        // The next window starts afresh.
        EXPECT_EQ(drift.Update(c.target), 0) << c.name;
    }
}

// ---- the playout, cycle by cycle ----

constexpr int kPeriod = 128;

// The receive store and the decoder together: packets are numbers, decoded into a period of
// samples that carry the number (number + 1 in the upper bytes, so silence reads as -1).
// Fixed arrays: nothing is allocated while it runs.
class PacketStore : public JitterBuffer, public NetworkDecoder {
  public:
    static constexpr int kPlaceholder = -2;
    void Arrive(int packet) {
        slots_[(head_ + count_) % kSlots] = packet;
        ++count_;
    }
    int FillCount() const override { return count_; }
    void DropOne() override { Take(); }
    void AddPlaceholder() override { Arrive(kPlaceholder); }
    void SetBuffering(bool on) override { buffering_ = on; }
    bool Buffering() const override { return buffering_; }
    void SetWarn(bool on) override { warn_ = on; }
    bool Warn() const override { return warn_; }
    void ResetReceiveSlots() override { count_ = 0; }
    int DecodeNext(int32_t* block, int capacityBytes) override {
        if (count_ == 0)
            return 0;
        const int packet = Take();
        const int32_t value = packet == kPlaceholder ? 0 : (packet + 1) << 8;
        for (int i = 0; i < 2 * kPeriod && i < capacityBytes / 4; ++i) block[i] = value;
        return 2 * kPeriod * 4;
    }

  private:
    static constexpr int kSlots = 256;
    int Take() {
        const int packet = slots_[head_];
        head_ = (head_ + 1) % kSlots;
        --count_;
        return packet;
    }
    std::array<int, kSlots> slots_{};
    int head_ = 0;
    int count_ = 0;
    bool buffering_ = true;
    bool warn_ = false;
};

// Each cycle: the callback plays a period, then the packet the sender captured in this cycle
// arrives (or not, or with others), then the worker refills. The packet heard in a cycle and
// its distance from the cycle are recorded.
class PlayoutFixture : public ::testing::Test {
  protected:
    void SetUp() override { playout_.Start(kPeriod, target_, 50); }
    void Restart(int target) {
        target_ = target;
        playout_.Start(kPeriod, target_, 50);
    }
    // arrivals: packets that arrive this cycle, in order.
    int Cycle(const std::vector<int>& arrivals) {
        float* out[2] = {left_.data(), right_.data()};
        playout_.Pull(out, 2, kPeriod);
        const int heard = static_cast<int>(std::lround(left_[0] * 2147483648.0)) / 256 - 1;
        for (int p : arrivals) store_.Arrive(p);
        playout_.Refill(store_, store_, 2);
        return heard;
    }
    // Runs cycles from `from` to `to` with one packet per cycle, skipping `missing`; returns
    // the distances (cycle - packet heard; -1 for silence).
    std::vector<int> Run(int from, int to, const std::vector<int>& missing = {}) {
        std::vector<int> distances;
        for (int c = from; c < to; ++c) {
            const bool gone = std::find(missing.begin(), missing.end(), c) != missing.end();
            const int heard = Cycle(gone ? std::vector<int>{} : std::vector<int>{c});
            distances.push_back(heard < 0 ? -1 : c - heard);
        }
        return distances;
    }

    int target_ = 1;
    PacketStore store_;
    LowLatencyPlayout playout_;
    std::array<float, kPeriod> left_{};
    std::array<float, kPeriod> right_{};
};

TEST_F(PlayoutFixture, OnTimePacketsPlayOnePeriodAfterTheyArriveWithNothingConcealed) {
    const std::vector<int> d = Run(0, 500);
    // The first cycle is silence; from then on every packet is heard in the next cycle.
    EXPECT_EQ(d[0], -1);
    for (size_t i = 1; i < d.size(); ++i) ASSERT_EQ(d[i], 1) << "cycle " << i;
    EXPECT_EQ(playout_.ConcealedFrames(), 0u);
    EXPECT_EQ(playout_.Drops(), 0);
    EXPECT_LE(playout_.HeardFrames(), kPeriod);
    EXPECT_FALSE(store_.Buffering());
}

TEST_F(PlayoutFixture, TheTargetInPacketsIsTheDelayTheStoreAdds) {
    for (int target : {2, 4, 12}) {
        store_ = PacketStore();
        Restart(target);
        const std::vector<int> d = Run(0, 300);
        EXPECT_EQ(d.back(), target) << "target " << target;
        EXPECT_EQ(playout_.ConcealedFrames(), 0u);
    }
}

TEST_F(PlayoutFixture, ALatePacketCostsOnePeriodAndTheLatencyComesBack) {
    std::vector<int> d = Run(0, 100);
    // Packet 100 comes a cycle late, together with 101.
    const int silent = Cycle({});
    EXPECT_EQ(silent, 99);  // what was queued still plays
    const int gap = Cycle({100, 101});
    EXPECT_EQ(gap, -1);  // nothing for this period: concealed
    const std::vector<int> after = Run(102, 400);
    EXPECT_EQ(playout_.ConcealedFrames(), static_cast<uint64_t>(kPeriod));
    EXPECT_EQ(playout_.Drops(), 1);
    // Back at one period after a cycle or two, and there it stays.
    for (size_t i = 2; i < after.size(); ++i) ASSERT_EQ(after[i], 1) << "cycle " << 102 + i;
}

TEST_F(PlayoutFixture, ALostPacketIsConcealedAndTakesNothingElseOut) {
    std::vector<int> d = Run(0, 300, {150});
    EXPECT_EQ(playout_.ConcealedFrames(), static_cast<uint64_t>(kPeriod));
    EXPECT_EQ(playout_.Drops(), 0);
    for (size_t i = 152; i < d.size(); ++i) ASSERT_EQ(d[i], 1) << "cycle " << i;
}

// Two clocks, a hundred times further apart than two sound cards: one cycle in 200 brings a
// packet more, or none. After each refill the store holds target - 1 packets when the clocks
// agree; the drift control and the concealment keep it within a packet of that.
TEST_F(PlayoutFixture, TwoClocksStayWithinAPacketOfTheTarget) {
    struct Case {
        const char* name;
        int extra;  // packets in every 200th cycle beyond the one
    };
    for (const Case& c : {Case{"faster sender", 1}, Case{"slower sender", -1}}) {
        store_ = PacketStore();
        Restart(3);
        int next = 0;
        int most = 0;
        int least = 1000;
        for (int cycle = 0; cycle < 20000; ++cycle) {
            const int n = cycle % 200 == 199 ? 1 + c.extra : 1;
            std::vector<int> arrivals;
            for (int k = 0; k < n; ++k) arrivals.push_back(next++);
            Cycle(arrivals);
            if (cycle > 500) {
                most = std::max(most, store_.FillCount());
                least = std::min(least, store_.FillCount());
            }
        }
        EXPECT_LE(most, 3) << c.name;
        EXPECT_GE(least, 1) << c.name;
        EXPECT_EQ(playout_.Resyncs(), 0) << c.name;
        if (c.extra > 0) {
            EXPECT_GE(playout_.Drops(), 90) << c.name;
            EXPECT_EQ(playout_.ConcealedFrames(), 0u) << c.name;
        } else {
            EXPECT_GE(playout_.Adds() + static_cast<int>(playout_.ConcealedFrames() / kPeriod), 90)
                << c.name;
        }
    }
}

TEST_F(PlayoutFixture, ASilentLinkResyncsAndStartsAgainAtTheTarget) {
    Run(0, 100);
    Run(100, 140, [] {
        std::vector<int> all;
        for (int c = 100; c < 140; ++c) all.push_back(c);
        return all;
    }());
    EXPECT_EQ(playout_.Resyncs(), 1);
    EXPECT_TRUE(store_.Buffering());
    EXPECT_FALSE(playout_.Playing());
    const std::vector<int> d = Run(140, 300);
    EXPECT_FALSE(store_.Buffering());
    EXPECT_EQ(d.back(), 1);
}

TEST_F(PlayoutFixture, NeitherSideAllocates) {
    if (!tavo::test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("allocation counting needs the plain allocator");
    Run(0, 100);
    tavo::test::AllocationCounter counter;
    float* out[2] = {left_.data(), right_.data()};
    for (int c = 100; c < 2100; ++c) {
        playout_.Pull(out, 2, kPeriod);
        playout_.Skip(0);
        store_.Arrive(c);
        playout_.Refill(store_, store_, 2);
    }
    EXPECT_EQ(counter.count(), 0u);
}

// ---- the engine in the mode ----

// A driver host that runs no server: the test is its process callback and its worker.
class CycleHost : public DriverHost {
  public:
    int Start(const std::string&, int, int, int, int, DriverHostClient&) override { return 0; }
    void Stop() override {}
    void AddCaptureRecord(platform::WaveHeader*) override {}
    void AddPlaybackRecord(platform::WaveHeader*) override { ++playbackRecords; }
    void Pause() override {}
    void Restart() override {}
    int BufferSize() const override { return kPeriod; }
    void WakePlayout() override {}
    bool OnWorkerThread() const override { return true; }
    void SetDirectPlayout(DirectPlayout* playout) override { direct = playout; }

    DirectPlayout* direct = nullptr;
    int playbackRecords = 0;
};

// The engine's output processing applies to the decoded packets of the direct playout as it
// does to the playback records of the default mode: the station's output delay and the left
// side's inversion; the playout goes to the host's outputs only (no engine playback records).
class LowLatencyEngine : public ::testing::Test {
  protected:
    // Frames of silence the outputs play before the first packet, and the first left sample.
    void Play(int outputDelayMs, bool invertLeft, int& silentFrames, float& firstLeft) {
        PacketStore store;
        CycleHost host;
        WaveEngineParts parts;
        parts.driverHost = &host;
        parts.jitterBuffer = &store;
        parts.decoder = &store;
        test::Harness h(parts);
        WaveEngineConfig config;
        config.useDriverHost = true;
        config.lowLatencyPeriod = kPeriod;
        config.streamChannels = 2;
        config.outputChannels = 2;
        config.jitter10ms = 0;
        config.outputDelayMs = outputDelayMs;
        config.invertLeft = invertLeft;
        codecs::AudioSizes sizes = test::Sizes(2);
        ApplyLowLatencySizes(sizes, kPeriod, 2);
        h.engine->SetConfig(config, sizes);
        h.engine->StartWavInOut();
        ASSERT_NE(host.direct, nullptr);
        std::array<float, kPeriod> left{};
        std::array<float, kPeriod> right{};
        float* out[2] = {left.data(), right.data()};
        silentFrames = 0;
        firstLeft = 0;
        for (int c = 0; c < 200 && firstLeft == 0; ++c) {
            host.direct->Pull(out, 2, kPeriod);
            for (int i = 0; i < kPeriod && firstLeft == 0; ++i) {
                if (left[i] != 0)
                    firstLeft = left[i];
                else
                    ++silentFrames;
            }
            store.Arrive(c);
            h.engine->WomDoneMsg(nullptr);
        }
        EXPECT_EQ(host.playbackRecords, 0);
        h.engine->StopWavInOut();
    }
};

TEST_F(LowLatencyEngine, OutputDelayAndInversionApplyToThePackets) {
    int plain = 0;
    int delayed = 0;
    float first = 0;
    Play(0, false, plain, first);
    EXPECT_GT(first, 0);  // packet 0, positive
    // 100 ms at 48 kHz: the delay line's 4800 frames of silence come first.
    Play(100, false, delayed, first);
    EXPECT_EQ(delayed - plain, 4800);
    EXPECT_GT(first, 0);
    Play(0, true, delayed, first);
    EXPECT_EQ(delayed, plain);
    EXPECT_LT(first, 0);
}

}  // namespace
}  // namespace tavo::audio
