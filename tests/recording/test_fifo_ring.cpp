#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "recording/fifo_feed.h"
#include "recording/fifo_ring.h"
#include "support/alloc_counter.h"
#include "support/captured_log.h"
#include "support/skip.h"

namespace tavo::recording {
namespace {

constexpr uint64_t MiB = kFifoChunk;

uint64_t Le64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

TEST(FifoLayout, DataSizeRoundsDownToWholeMiB) {
    // 24 hours at 48 kHz stereo: 16 588 800 000 bytes, 15820 MiB.
    EXPECT_EQ(FifoDataBytes(48000, 2, 24), 15820 * MiB);
    EXPECT_EQ(FifoDataBytes(48000, 2, 1), 659 * MiB);
    EXPECT_EQ(FifoFileBytes(MiB), MiB + 104 + 24608);
}

TEST(FifoLayout, HeaderAndCueAreaBytes) {
    uint8_t h[kFifoHeaderBytes];
    BuildFifoHeader(44100, 2, 4 * MiB, h);
    const std::vector<uint8_t> b(h, h + sizeof h);
    const uint8_t riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(h, riff, 16));
    EXPECT_EQ(Le64(b, 16), 4 * MiB + 24712);
    EXPECT_EQ(0, std::memcmp(h + 24, "wave", 4));
    EXPECT_EQ(0, std::memcmp(h + 40, "fmt ", 4));
    EXPECT_EQ(Le64(b, 56), 40u);
    EXPECT_EQ(Le32(b, 64) & 0xFFFF, 1u);
    EXPECT_EQ(Le32(b, 64) >> 16, 2u);
    EXPECT_EQ(Le32(b, 68), 44100u);
    EXPECT_EQ(Le32(b, 72), 44100u * 4);
    EXPECT_EQ(Le32(b, 76), 4u | (16u << 16));
    EXPECT_EQ(0, std::memcmp(h + 80, "data", 4));
    EXPECT_EQ(Le64(b, 96), 4 * MiB + 24);

    std::vector<uint8_t> area(kFifoCueAreaBytes);
    BuildCueArea(area.data());
    EXPECT_EQ(area[0], 0x56);
    EXPECT_EQ(area[3], 0xAB);
    EXPECT_EQ(Le64(area, 16), 24608u);
    EXPECT_EQ(Le32(area, 24), 0u);
    for (int k : {0, 255}) {
        const size_t e = 28 + static_cast<size_t>(k) * 96;
        EXPECT_EQ(Le32(area, e), static_cast<uint32_t>(k + 1));
        EXPECT_EQ(Le64(area, e + 16), ~uint64_t{0});
        EXPECT_EQ(Le32(area, e + 24), 64u);
    }
    SetCue(area.data(), 2, 12345, "12/13/26,08:15:00");
    EXPECT_EQ(Le32(area, 24), 3u);
    EXPECT_EQ(Le64(area, 28 + 2 * 96 + 8), 12345u);
    EXPECT_EQ(area[28 + 2 * 96 + 32], '1');
    EXPECT_EQ(area[28 + 2 * 96 + 33], 0);
    EXPECT_EQ(area[28 + 2 * 96 + 32 + 2 * 8], ',');
    EXPECT_EQ(Le32(area, kFifoCueAreaBytes - 4), 0u);
}

class FifoRingTest : public test::CapturedLogTest {
  protected:
    std::string RingPath() const { return dir_ + "/fifo.w64"; }
    // Writes n bytes whose value is their chunk number, in blocks of a playout buffer.
    std::string StatePath() const { return FifoRing::StatePath(RingPath()); }
    FifoState State() const {
        const auto bytes = ReadAll(StatePath());
        FifoState state;
        EXPECT_TRUE(ParseFifoState(bytes.data(), bytes.size(), &state));
        return state;
    }
    void Fill(FifoRing& ring, uint64_t bytes, uint64_t firstChunk = 0) {
        std::vector<uint8_t> block(4096);
        for (uint64_t at = 0; at < bytes; at += block.size()) {
            std::memset(block.data(), static_cast<int>((firstChunk + at / MiB) & 0xFF),
                        block.size());
            ring.Write(block.data(),
                       static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - at)));
        }
    }
};

// 16-bit stereo samples of a 1 kHz tone at 48 kHz, from sample frame n on.
std::vector<uint8_t> Tone(uint64_t bytes, uint64_t frame = 0) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i + 3 < bytes; i += 4, ++frame) {
        const auto v = static_cast<int16_t>(
            std::lround(8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(frame) / 48000)));
        for (size_t b = 0; b < 4; ++b)
            out[i + b] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> (8 * (b % 2)));
    }
    return out;
}

// Writes bytes in blocks of one playout buffer (the last one shorter).
void WriteBlocks(FifoRing& ring, const std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 4608)
        ring.Write(bytes.data() + at, std::min<size_t>(4608, bytes.size() - at));
}

TEST(FifoLayout, StateSlotsTheNewestWholeOneWins) {
    FifoState a;
    a.rate = 48000;
    a.channels = 2;
    a.dataBytes = 4 * MiB;
    a.writePosition = 12345 * 4;
    a.highest = 3 * MiB;
    a.cueIndex = 3;
    a.cueTimes[2] = 133'000'000'000'000'000ull;
    std::vector<uint8_t> file(kFifoStateFileBytes);
    a.sequence = 6;
    BuildFifoState(a, file.data());
    FifoState b = a;
    b.sequence = 7;
    b.writePosition += 4096;
    BuildFifoState(b, file.data() + kFifoStateSlotBytes);
    FifoState read;
    ASSERT_TRUE(ParseFifoState(file.data(), file.size(), &read));
    EXPECT_EQ(read.sequence, 7u);
    EXPECT_EQ(read.writePosition, b.writePosition);
    EXPECT_EQ(read.cueTimes[2], a.cueTimes[2]);
    EXPECT_EQ(read.cueIndex, 3);
    // A slot cut short by a power loss: the other one is read.
    file[kFifoStateSlotBytes + 100] ^= 1;
    ASSERT_TRUE(ParseFifoState(file.data(), file.size(), &read));
    EXPECT_EQ(read.sequence, 6u);
    EXPECT_EQ(read.writePosition, a.writePosition);
    file[20] ^= 1;
    EXPECT_FALSE(ParseFifoState(file.data(), file.size(), &read));
    EXPECT_FALSE(ParseFifoState(file.data(), 100, &read));
}

TEST_F(FifoRingTest, CreatesThePreallocatedFile) {
    FifoRing ring;
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 4 * MiB));
    ring.Close();
    const auto bytes = ReadAll(RingPath());
    ASSERT_EQ(bytes.size(), FifoFileBytes(4 * MiB));
    EXPECT_EQ(Le64(bytes, 16), bytes.size());
    EXPECT_EQ(Le32(bytes, 104 + 4 * MiB + 24), 0u);  // no cue set
    EXPECT_NE(LogContents().find("cuehdr size=28"), std::string::npos);
}

TEST_F(FifoRingTest, WrapsAndMarksEachPass) {
    FifoRing ring;
    ring.SetClockForTest(1'700'000'000'000'000'000);
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 4 * MiB));
    Fill(ring, 5 * MiB + 4608);
    // The first chunk of the ring set cue 0; the fifth chunk wrapped and set it again.
    EXPECT_EQ(ring.position(), 1 * MiB);
    EXPECT_EQ(ring.samplesWritten(), MiB / 4);
    EXPECT_EQ(ring.highestPosition(), 4 * MiB);
    EXPECT_EQ(ring.cueCount(), 1);
    EXPECT_EQ(ring.cue(0).ringPosition, 1 * MiB);
    EXPECT_EQ(ring.cue(0).fileTime, 116444736000000000ull + 17'000'000'000'000'000ull);
    ring.Close();
    const auto bytes = ReadAll(RingPath());
    // Chunk 4 overwrote chunk 0; chunks 1 to 3 are there in order.
    for (uint64_t c = 0; c < 4; ++c) EXPECT_EQ(bytes[104 + c * MiB + 12345], c == 0 ? 4 : c) << c;
    const size_t cues = 104 + 4 * MiB;
    EXPECT_EQ(Le32(bytes, cues + 24), 1u);
    EXPECT_EQ(Le64(bytes, cues + 28 + 8), MiB / 4);
    EXPECT_NE(bytes[cues + 28 + 32], 0);  // a label
}

TEST_F(FifoRingTest, CueEveryFifteenMinutesOfAudio) {
    // At 1000 Hz mono, 900 s are 1.8 MB: after the first chunk a cue every second chunk.
    FifoRing ring;
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 1000, 1, 1, 8 * MiB));
    Fill(ring, 8 * MiB);
    ring.Close();
    EXPECT_EQ(ring.cueCount(), 4);
    EXPECT_EQ(ring.cue(1).ringPosition, 3 * MiB);
    EXPECT_EQ(ring.cue(3).ringPosition, 7 * MiB);
    const auto bytes = ReadAll(RingPath());
    EXPECT_EQ(Le32(bytes, 104 + 8 * MiB + 24), 4u);
    EXPECT_EQ(Le64(bytes, 104 + 8 * MiB + 28 + 96 + 8), 3 * MiB / 2);
}

TEST_F(FifoRingTest, SlowDiskNeverStallsTheWriterAndDropsAreLogged) {
    FifoRing ring;
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 64 * MiB));
    ring.SetWriteDelayMicros(500000);
    const auto start = std::chrono::steady_clock::now();
    Fill(ring, 40 * MiB);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Waiting for the disk would take 24 writes × 0.5 s at the least.
    EXPECT_LT(elapsed, std::chrono::seconds(6));
    EXPECT_GT(ring.droppedBytes(), 0u);
    EXPECT_NE(LogContents().find("writes pending, audio dropped"), std::string::npos);
    ring.SetWriteDelayMicros(0);
    ring.Close();
}

TEST_F(FifoRingTest, CloseDrainsTheWrites) {
    FifoRing ring;
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 32 * MiB));
    ring.SetWriteDelayMicros(2000);
    Fill(ring, 16 * MiB);
    ring.Close();
    EXPECT_EQ(ring.droppedBytes(), 0u);
    const auto bytes = ReadAll(RingPath());
    for (uint64_t c = 0; c < 16; ++c) EXPECT_EQ(bytes[104 + c * MiB + MiB - 1], c) << c;
}

TEST_F(FifoRingTest, PreviousRingOfAnotherLayoutIsKeptAtStart) {
    {
        FifoRing ring;
        ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 44100, 2, 1, 2 * MiB));
        Fill(ring, 1 * MiB, 7);
    }
    const auto first = ReadAll(RingPath());
    FifoRing ring;
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 2 * MiB));
    EXPECT_EQ(ring.outcome(), FifoOutcome::kNew);
    ring.Close();
    EXPECT_EQ(ReadAll(dir_ + "/fifo-previous.w64"), first);
    EXPECT_EQ(ReadAll(RingPath())[104 + 10], 0);
    // Hours 0: the fifo is off and its file goes.
    EXPECT_FALSE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 0));
    EXPECT_FALSE(std::filesystem::exists(RingPath()));
}

// The chunk being filled at close holds up to 5.5 s at 48 kHz: it reaches the file, at the
// ring's write position, whether the tone starts a chunk or runs across a chunk's end.
TEST_F(FifoRingTest, CloseWritesTheLastSecondsAtTheWritePosition) {
    for (const uint64_t before : {uint64_t{0}, 2 * MiB, 2 * MiB + 500000 * 4}) {
        SCOPED_TRACE(before);
        std::filesystem::remove(RingPath());
        std::filesystem::remove(StatePath());
        const auto tone = Tone(5 * 48000 * 4);
        {
            FifoRing ring;
            ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 8 * MiB));
            Fill(ring, before, 9);
            WriteBlocks(ring, tone);
            ring.Close();
            EXPECT_EQ(ring.droppedBytes(), 0u);
        }
        const auto bytes = ReadAll(RingPath());
        ASSERT_EQ(bytes.size(), FifoFileBytes(8 * MiB));
        EXPECT_TRUE(std::equal(tone.begin(), tone.end(), bytes.begin() + 104 + before));
        EXPECT_EQ(bytes[104 + before + tone.size()], 0);  // nothing after it
        EXPECT_EQ(State().writePosition, before + tone.size());
        EXPECT_EQ(State().highest, before + tone.size());
    }
}

// While the ring runs, every chunk reaches the disk and the state follows it: the files as a
// crash leaves them continue after the last chunk written.
TEST_F(FifoRingTest, StateFollowsEachChunkWhileRunning) {
    FifoRing ring;
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 8 * MiB));
    EXPECT_EQ(State().writePosition, 0u);
    Fill(ring, 3 * MiB + 1000, 1);
    // Three chunks and the first chunk's cue area.
    for (int i = 0; i < 5000 && ring.completedWrites() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ring.completedWrites(), 4u);
    const FifoState state = State();
    EXPECT_EQ(state.writePosition, 3 * MiB);
    EXPECT_EQ(state.cueIndex, 1);
    EXPECT_EQ(state.cueTimes[0], ring.cue(0).fileTime);
    // The crash: the files are taken as they are, the ring never closed.
    const std::string crashed = dir_ + "/crashed";
    std::filesystem::create_directory(crashed);
    std::filesystem::copy_file(RingPath(), crashed + "/fifo.w64");
    std::filesystem::copy_file(StatePath(), crashed + "/fifo.w64.state");
    ring.Close();
    FifoRing again;
    ASSERT_TRUE(again.Create(crashed + "/fifo.w64", kFifoModeOn, 48000, 2, 1, 8 * MiB));
    EXPECT_EQ(again.outcome(), FifoOutcome::kContinued);
    EXPECT_EQ(again.position(), 3 * MiB);
    EXPECT_EQ(again.cue(0).fileTime, ring.cue(0).fileTime);
    again.Close();
    const auto bytes = ReadAll(crashed + "/fifo.w64");
    for (uint64_t c = 0; c < 3; ++c) EXPECT_EQ(bytes[104 + c * MiB + 777], c + 1) << c;
}

struct RestartCase {
    const char* name;
    uint64_t firstRun;  // bytes written before the restart, into a 4 MiB ring
};

class FifoRestart : public FifoRingTest, public ::testing::WithParamInterface<RestartCase> {};

// A restart with the same layout continues the ring where it stopped: the last run's audio
// stays, the new audio follows it and overwrites the oldest first, a cue marks the restart.
TEST_P(FifoRestart, SameLayoutContinuesWhereItStopped) {
    constexpr uint64_t kData = 4 * MiB;
    const uint64_t first = GetParam().firstRun;
    const uint64_t end = first % kData;
    {
        FifoRing ring;
        ring.SetClockForTest(1'700'000'000'000'000'000);
        ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, kData));
        Fill(ring, first, 1);
    }
    const auto before = ReadAll(RingPath());
    const int cuesBefore = CueCount(before.data() + 104 + kData);
    const auto tone = Tone(3 * MiB / 2);
    FifoRing ring;
    ring.SetClockForTest(1'700'000'600'000'000'000);
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, kData));
    EXPECT_EQ(ring.outcome(), FifoOutcome::kContinued);
    EXPECT_EQ(ring.highestPosition(), std::min(first, kData));
    // The restart cue: where the last run's audio ends, at the time of the restart.
    const int restart = ring.cueCount() - 1;
    ASSERT_GE(restart, 0);
    EXPECT_EQ(ring.cue(restart).ringPosition, end);
    EXPECT_EQ(ring.cue(restart).fileTime, FileTimeFromUnixNanos(1'700'000'600'000'000'000));
    WriteBlocks(ring, tone);
    ring.Close();
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/fifo-previous.w64"));

    const auto after = ReadAll(RingPath());
    ASSERT_EQ(after.size(), before.size());
    // The new audio follows the last run's, across the end of the ring when it gets there.
    for (uint64_t i = 0; i < tone.size(); i += 997)
        ASSERT_EQ(after[104 + (end + i) % kData], tone[i]) << i;
    // Of the last run only the oldest audio was overwritten.
    const uint64_t kept = kData - tone.size();
    for (uint64_t i = 1; i <= kept; i += 1009) {
        const uint64_t at = 104 + (end + kData - i) % kData;
        ASSERT_EQ(after[at], before[at]) << i;
    }
    const uint8_t* cues = after.data() + 104 + kData;
    EXPECT_GE(CueCount(cues), restart + 1);
    EXPECT_GE(restart, first >= kData ? 0 : cuesBefore);
    EXPECT_EQ(CueSamplePosition(cues, restart), end / 4);
    EXPECT_EQ(State().writePosition, (end + tone.size()) % kData);
}

INSTANTIATE_TEST_SUITE_P(Stops, FifoRestart,
                         ::testing::Values(RestartCase{"InItsFirstChunk", 5 * 48000 * 4},
                                           RestartCase{"AfterSomeChunks", 2 * MiB + 123456},
                                           RestartCase{"AfterAWrap", 4 * MiB + MiB / 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// An old ring that cannot be continued and cannot be kept beside a new one stays as it is; the
// new ring does not start and says why.
TEST_F(FifoRingTest, OldRingIsNeverTruncatedWhenThereIsNoRoom) {
    struct Case {
        const char* name;
        int oldRate;     // layout of the old ring
        bool stateLost;  // its state file is gone (where it ends is not known)
    };
    for (const Case c : {Case{"OtherRate", 44100, false}, Case{"UnknownEnd", 48000, true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(RingPath());
        std::filesystem::remove(StatePath());
        {
            FifoRing ring;
            ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, c.oldRate, 2, 1, 2 * MiB));
            Fill(ring, MiB + 1000, 5);
        }
        if (c.stateLost)
            std::filesystem::remove(StatePath());
        const auto ringBefore = ReadAll(RingPath());
        const auto stateBefore = ReadAll(StatePath());
        FifoRing ring;
        ring.SetFreeSpaceQueryForTest([](const std::string&) { return uint64_t{0}; });
        EXPECT_FALSE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 2 * MiB));
        EXPECT_FALSE(ring.IsOpen());
        EXPECT_EQ(ring.outcome(), FifoOutcome::kNotStarted);
        EXPECT_NE(ring.reason().find("no room"), std::string::npos) << ring.reason();
        EXPECT_NE(LogContents().find("fifo not started"), std::string::npos);
        ring.Write(ringBefore.data(), 4096);
        ring.Close();
        EXPECT_EQ(ReadAll(RingPath()), ringBefore);
        EXPECT_EQ(ReadAll(StatePath()), stateBefore);
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/fifo-previous.w64"));
        // With room, it is kept beside the new ring.
        FifoRing roomy;
        roomy.SetFreeSpaceQueryForTest([](const std::string&) { return uint64_t{1} << 40; });
        ASSERT_TRUE(roomy.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 2 * MiB));
        EXPECT_EQ(roomy.outcome(), FifoOutcome::kNew);
        roomy.Close();
        EXPECT_EQ(ReadAll(dir_ + "/fifo-previous.w64"), ringBefore);
        std::filesystem::remove(dir_ + "/fifo-previous.w64");
    }
}

TEST_F(FifoRingTest, ResetStartsFromTheBeginning) {
    FifoRing ring;
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 4 * MiB));
    Fill(ring, 2 * MiB + 100);
    ring.Reset();
    EXPECT_EQ(ring.position(), 0u);
    EXPECT_EQ(ring.cueCount(), 0);
    Fill(ring, MiB, 9);
    EXPECT_EQ(ring.position(), MiB);
    ring.Close();
    EXPECT_EQ(ReadAll(RingPath())[104 + 5], 9);
}

TEST_F(FifoRingTest, OtherFormatsAreConvertedToTheRings) {
    FifoRing ring;
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 4 * MiB));
    FifoFeed feed(ring);
    // Mono at 48 kHz: each sample lands in both channels.
    std::vector<int16_t> mono(1024, 1000);
    for (int i = 0; i < 256; ++i) feed.Write(mono.data(), 1024, 1, 48000);
    EXPECT_EQ(ring.position(), MiB);
    // Stereo at 24 kHz: twice as many frames come out.
    std::vector<int16_t> stereo(2048, -2000);
    for (int i = 0; i < 140; ++i) feed.Write(stereo.data(), 2048, 2, 24000);
    EXPECT_EQ(ring.position(), 2 * MiB);
    ring.Close();
    const auto bytes = ReadAll(RingPath());
    auto sample = [&](uint64_t at) {
        return static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
    };
    EXPECT_EQ(sample(104 + 4000), 1000);
    EXPECT_EQ(sample(104 + 4002), 1000);
    EXPECT_NEAR(sample(104 + MiB + 200000), -2000, 40);
}

TEST_F(FifoRingTest, NoAllocationPerBuffer) {
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("allocation counting needs the plain allocator");
    FifoRing ring;
    // Large enough that no cue falls into the counted buffers: a cue (at a pass's first chunk
    // and every 15 minutes) formats its label with the C library's time functions.
    ASSERT_TRUE(ring.Create(RingPath(), kFifoModeOn, 48000, 2, 1, 64 * MiB));
    FifoFeed feed(ring);
    std::vector<int16_t> block(2304, 5);
    for (int i = 0; i < 300; ++i) feed.Write(block.data(), 2304, 2, 44100);
    ASSERT_EQ(ring.cueCount(), 1);
    test::AllocationCounter counter;
    for (int i = 0; i < 2000; ++i) {
        // Paced as the playout would be: the disk keeps up, nothing is dropped (and logged).
        while (!ring.ChunkFree()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        feed.Write(block.data(), 2304, 2, 48000);
        while (!ring.ChunkFree()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        feed.Write(block.data(), 2304, 2, 44100);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(ring.droppedBytes(), 0u);
    EXPECT_EQ(ring.cueCount(), 1);
    ring.Close();
}

}  // namespace
}  // namespace tavo::recording
