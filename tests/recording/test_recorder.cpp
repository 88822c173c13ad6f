/*
 * Drives Recorder through whole takes and checks the files it leaves: a take is kept only once it
 * holds a second of buffers, its WAV sizes match the bytes on disk, and naming passes over numbers
 * already used. Each test builds a RecorderConfig with Config and points the take naming at the
 * test folder with Prepare. It then calls RecordOn and Start, in either order, feeds the same sine
 * block through Blocks, and ends with RecordOff or CaptureStopped. The onTakeKept callback and the
 * captured log show what the recorder decided. A forked child covers a full disk, and an
 * allocation counter covers the per-buffer path.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/main_encoder.h"
#include "recording/level_scale.h"
#include "recording/recorder.h"
#include "support/alloc_counter.h"
#include "support/captured_log.h"
#include "support/skip.h"

namespace tavo::recording {
namespace {

// 48 kHz stereo, one MP2 frame per buffer: 1152 frames of 32-bit samples, 41 buffers a second.
constexpr int kBufferBytes = 9216;
// Samples, not bytes: 9216 / 4 = 2304 int32 values, which is 1152 frames of two channels.
constexpr int kBlockSamples = kBufferBytes / 4;
// Integer division: 48000 / 1152 is 41.67, so 41 buffers count as a second, and the one-second
// tests use 40 and 41.
constexpr int kBuffersPerSecond = 48000 / 1152;

// Reads a little-endian 32-bit header field. The top byte is widened to uint32 before the shift by
// 24, so a byte of 0x80 or more does not pass through the sign bit of int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<uint32_t>(b[at + 3]) << 24);
}

class RecorderTest : public test::CapturedLogTest {
  protected:
    void SetUp() override {
        CapturedLogTest::SetUp();
        // One block of 2304 interleaved samples at a quarter of full scale, sample i taking sin(i
        // * 0.05). The peak is about 5.4e8, so lround always fits int32, and block_[0] is 0.
        block_.resize(kBlockSamples);
        for (int i = 0; i < kBlockSamples; ++i)
            block_[static_cast<size_t>(i)] =
                static_cast<int32_t>(std::lround(0.25 * std::sin(i * 0.05) * 2147483647.0));
    }
    // Every take is 48 kHz stereo with one 9216-byte buffer; only the record type and the coder
    // change between tests.
    RecorderConfig Config(int recordType, int encoder = codecs::kMp2) const {
        RecorderConfig c;
        c.writer.recordType = recordType;
        c.writer.encoderType = encoder;
        c.writer.inputRate = 48000;
        c.writer.channels = 2;
        c.WAVEDATABUFFERSIZE = kBufferBytes;
        return c;
    }
    // Takes land at dir_/takeNN, with NN taken from naming().counter, where the tests read them
    // back.
    void Prepare(Recorder& r, const RecorderConfig& c) {
        r.Configure(c);
        r.naming().folder = dir_ + "/";
        r.naming().name = "take";
    }
    // Each call adds one entry to the level history, which OneSecondRule counts.
    void Blocks(Recorder& r, int n) {
        for (int i = 0; i < n; ++i) r.WriteBlock(block_.data(), kBlockSamples);
    }
    // Check a closed WAV take: sizes cover the file exactly.
    void ExpectWholeWav(const std::string& path, uint64_t dataBytes) {
        const auto bytes = ReadBytes(path);
        // A 44-byte header followed by the data, e.g. 41 buffers of 16-bit samples give 44 + 41 *
        // 4608 = 188972 bytes.
        ASSERT_EQ(bytes.size(), 44 + dataBytes) << path;
        // The RIFF size at offset 4 counts everything after its own 8 bytes; the data size at 40
        // counts everything after the header.
        EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
    }
    std::vector<int32_t> block_;
};

TEST_F(RecorderTest, OneSecondRule) {
    struct Case {
        int buffers;
        bool kept;
    };
    // 40 buffers fall short of a second, so that take is not kept on RecordOff; 41 buffers meet
    // the threshold exactly and the take is kept.
    for (const Case c : {Case{kBuffersPerSecond - 1, false}, Case{kBuffersPerSecond, true}}) {
        Recorder r;
        Prepare(r, Config(kRecordWav16));
        int kept = 0;
        r.onTakeKept = [&](const KeptTake& t) { kept = t.levelCount; };
        // Start comes before RecordOn here, so the take opens when recording is switched on.
        r.Start("");
        ASSERT_TRUE(r.RecordOn());
        ASSERT_TRUE(r.saving());
        Blocks(r, c.buffers);
        EXPECT_EQ(r.levelCount(), c.buffers);
        r.RecordOff();
        const std::string path = dir_ + "/take00.wav";
        EXPECT_EQ(std::filesystem::exists(path), c.kept) << c.buffers;
        EXPECT_EQ(kept, c.kept ? c.buffers : 0);
        if (c.kept) {
            // Two bytes per 16-bit sample: 41 * 2304 * 2 = 188928 data bytes.
            ExpectWholeWav(path, static_cast<uint64_t>(c.buffers) * kBlockSamples * 2);
            EXPECT_EQ(r.naming().counter, 1);
            std::filesystem::remove(path);
        } else {
            // A take that is not kept does not use up a number.
            EXPECT_EQ(r.naming().counter, 0);
        }
        // In both cases RecordOff clears the level history, and its first slot then holds
        // kLevelHistoryEmpty.
        EXPECT_EQ(r.levelCount(), 0);
        EXPECT_EQ(r.levels()[0], kLevelHistoryEmpty);
    }
    // The log names the buffer count both for the take that is dropped and for the one that is
    // kept.
    EXPECT_NE(LogContents().find("Stop saving NrVuRec 40"), std::string::npos);
    EXPECT_NE(LogContents().find("Stop saving NrVuRec 41"), std::string::npos);
}

TEST_F(RecorderTest, TwentyFourBitTakeAndLevelBytes) {
    Recorder r;
    Prepare(r, Config(kRecordWav24));
    ASSERT_TRUE(r.RecordOn());
    r.Start("");  // the take opens when the warm-up ends
    ASSERT_TRUE(r.saving());
    Blocks(r, kBuffersPerSecond);
    // All blocks are equal, so the level byte at the head of the history must match BlockLevelByte
    // of a single block.
    EXPECT_EQ(r.levels()[0], BlockLevelByte(block_.data(), kBlockSamples));
    // CaptureStopped closes the take as RecordOff does in the other tests; it is kept because 41
    // buffers were written.
    r.CaptureStopped();
    const auto bytes = ReadBytes(dir_ + "/take00.wav");
    // Three bytes per 24-bit sample: 41 * 2304 * 3 data bytes.
    ExpectWholeWav(dir_ + "/take00.wav",
                   static_cast<uint64_t>(kBuffersPerSecond) * kBlockSamples * 3);
    // Offset 34 of the WAV header is bits per sample.
    EXPECT_EQ(bytes[34], 24);
    // The first sample's upper three bytes.
    const auto u = static_cast<uint32_t>(block_[1]);
    // block_[1] is the first nonzero sample, since block_[0] is sin 0. At three bytes a sample it
    // fills bytes 47 to 49 with the low byte of the int32 dropped, so byte 47 holds bits 8 to 15
    // and byte 49 holds bits 24 to 31.
    EXPECT_EQ(bytes[44 + 3], static_cast<uint8_t>(u >> 8));
    EXPECT_EQ(bytes[44 + 5], static_cast<uint8_t>(u >> 24));
}

TEST_F(RecorderTest, RestartAppendsToTheSameTake) {
    Recorder r;
    Prepare(r, Config(kRecordWav16));
    int keptLevels = 0;
    r.onTakeKept = [&](const KeptTake& t) { keptLevels = t.levelCount; };
    r.RecordOn();
    r.Start("");
    Blocks(r, kBuffersPerSecond);
    r.CaptureStopped();
    // Start after CaptureStopped, with recording still on, continues take00 rather than opening
    // take01.
    r.Start("");
    Blocks(r, kBuffersPerSecond + 3);
    r.CaptureStopped();
    // The take and its level history hold the same buffers.
    EXPECT_EQ(keptLevels, 2 * kBuffersPerSecond + 3);
    // 41 + 44 = 85 buffers: the level history runs on across the restart, and the file holds 85 *
    // 4608 data bytes.
    ExpectWholeWav(dir_ + "/take00.wav", static_cast<uint64_t>(keptLevels) * kBlockSamples * 2);
}

TEST_F(RecorderTest, TakeOfAnotherFormatIsNotAppendedTo) {
    // An existing take00.wav at 44.1 kHz stays as it was.
    {
        // An earlier take at 44.1 kHz, written directly through WavRecordWriter, so its format
        // differs from the 48 kHz the recorder asks for.
        WavRecordWriter w(WavFormat{2, 44100, 16}, {}, kWavMaxFileBytes);
        ASSERT_EQ(w.OpenFile(dir_ + "/take00"), OpenResult::kCreated);
        w.WriteBlock(block_.data(), kBlockSamples);
        w.CloseFile();
    }
    const auto before = ReadBytes(dir_ + "/take00.wav");
    Recorder r;
    Prepare(r, Config(kRecordWav16));
    r.RecordOn();
    r.Start("");
    ASSERT_TRUE(r.saving());
    // Start finds take00.wav in another format and moves on to number 1 instead of appending to
    // it.
    EXPECT_EQ(r.naming().counter, 1);
    Blocks(r, kBuffersPerSecond);
    r.CaptureStopped();
    // take00.wav stays the same byte for byte.
    EXPECT_EQ(ReadBytes(dir_ + "/take00.wav"), before);
    ExpectWholeWav(dir_ + "/take01.wav",
                   static_cast<uint64_t>(kBuffersPerSecond) * kBlockSamples * 2);
    EXPECT_NE(LogContents().find("take take00 is an earlier recording, recording into take01"),
              std::string::npos);
}

// Files an earlier run left under take names: any extension (a coded take, a level file) makes
// the name taken, whatever the record type; names that only look alike do not.
TEST_F(RecorderTest, TakeNamesOnDiskArePassedOver) {
    // These files take the numbers 00 to 03. take4.wav has a single digit and take05x.wav has
    // extra characters, so neither of them claims a number.
    for (const char* name :
         {"take00.mp2", "take01.jvu", "take02", "take03.wav.part", "take4.wav", "take05x.wav"})
        WriteBytes(dir_ + "/" + name, {1, 2, 3});
    const auto mp2 = ReadBytes(dir_ + "/take00.mp2");
    Recorder r;
    Prepare(r, Config(kRecordWav16));
    std::vector<std::string> kept;
    r.onTakeKept = [&](const KeptTake& t) { kept.push_back(t.name); };
    for (int take = 0; take < 2; ++take) {
        r.RecordOn();
        r.Start("");
        Blocks(r, kBuffersPerSecond);
        r.RecordOff();
    }
    // The first two free numbers are 4 and 5; take05x.wav does not block 05.
    EXPECT_EQ(kept, (std::vector<std::string>{"take04", "take05"}));
    EXPECT_EQ(ReadBytes(dir_ + "/take00.mp2"), mp2);
    // The .mp2 file under number 00 did not lead to a WAV take under that number.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/take00.wav"));
    // After take05 the counter moves on to the next number, 6.
    EXPECT_EQ(r.naming().counter, 6);

    TakeNaming n;
    n.folder = dir_ + "/";
    n.name = "take";
    n.counter = 2;
    // Starting from 2, the search passes 2 to 5, which are all taken, and returns 6; starting from
    // 7, which is free, it returns 7.
    EXPECT_EQ(FirstFreeTakeNumber(n), 6);
    n.counter = 7;
    EXPECT_EQ(FirstFreeTakeNumber(n), 7);
    // Three digits are read as a number, while a single digit, as in take7, gives -1.
    EXPECT_EQ(TakeNumberOf("take100.wav", n), 100);
    EXPECT_EQ(TakeNumberOf("take7", n), -1);
}

TEST_F(RecorderTest, TakeAtTheSizeLimitGoesOnInTheNextTake) {
    RecorderConfig c = Config(kRecordWav16);
    const uint64_t perBlock = kBlockSamples * 2;
    // 44 + 45 * 4608 = 207404 bytes: the header plus exactly 45 buffers.
    c.writer.takeLimitBytes = 44 + 45 * perBlock;  // 45 buffers fit
    Recorder r;
    Prepare(r, c);
    std::vector<int> kept;
    r.onTakeKept = [&](const KeptTake& t) { kept.push_back(t.levelCount); };
    r.RecordOn();
    r.Start("");
    // 100 buffers split into takes of 45, 45 and 10 buffers.
    Blocks(r, 100);
    r.RecordOff();
    // The last 10 buffers are less than a second: that take is not kept.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], 45);
    EXPECT_EQ(kept[1], 45);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/take02.wav"));
    ExpectWholeWav(dir_ + "/take00.wav", 45 * perBlock);
    ExpectWholeWav(dir_ + "/take01.wav", 45 * perBlock);
}

TEST_F(RecorderTest, SizesArePatchedWhileRecording) {
    Recorder r;
    Prepare(r, Config(kRecordWav16));
    r.RecordOn();
    r.Start("");
    Blocks(r, 11 * kBuffersPerSecond);
    // WaitForDisk lets the writer thread catch up, so the file read below shows the sizes it
    // patched in.
    ASSERT_TRUE(r.writer()->WaitForDisk(10000));
    // A crash now leaves a take whose header covers at least the first 10 seconds.
    const auto bytes = ReadBytes(dir_ + "/take00.wav");
    // 10 s of 48 kHz stereo at 2 bytes a sample is 10 * 48000 * 4 = 1920000 bytes; the 451 buffers
    // written are about 11 s.
    EXPECT_GE(Le32(bytes, 40), 10u * 48000 * 4);
    EXPECT_LE(Le32(bytes, 40), bytes.size() - 44);
    // The RIFF size is the data size plus the 36 header bytes that follow offset 8.
    EXPECT_EQ(Le32(bytes, 4), Le32(bytes, 40) + 36);
    r.CaptureStopped();
}

TEST_F(RecorderTest, StreamOnlyKeepsNoFile) {
    Recorder r;
    Prepare(r, Config(kRecordStreamOnly));
    r.RecordOn();
    r.Start("");
    // Stream-only opens no file, but the level history still counts each block.
    EXPECT_FALSE(r.saving());
    Blocks(r, kBuffersPerSecond);
    EXPECT_EQ(r.levelCount(), kBuffersPerSecond);
    r.RecordOff();
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/") ||
                !std::filesystem::exists(dir_ + "/take00.wav"));
    EXPECT_NE(LogContents().find("not FileExists 0"), std::string::npos);
}

TEST_F(RecorderTest, OpenTakeOpenedAgainIsReportedAndClosed) {
    WavRecordWriter w(WavFormat{2, 48000, 16}, {}, kWavMaxFileBytes);
    ASSERT_EQ(w.OpenFile(dir_ + "/a"), OpenResult::kCreated);
    w.WriteBlock(block_.data(), kBlockSamples);
    // Opening the path that is already open continues the same file and logs that it was open.
    EXPECT_EQ(w.OpenFile(dir_ + "/a"), OpenResult::kAppended);
    EXPECT_NE(LogContents().find("a.wav : File is open"), std::string::npos);
    w.WriteBlock(block_.data(), kBlockSamples);
    w.CloseFile();
    // Both blocks end up in one file: 2 * 2304 * 2 data bytes.
    ExpectWholeWav(dir_ + "/a.wav", 2u * kBlockSamples * 2);
}

TEST_F(RecorderTest, MainEncoderCodesIntoAnMp2Take) {
    codecs::MainEncoder encoder;
    codecs::StreamWriterFeed feed(encoder);
    codecs::MainHandOff handOff;
    Recorder r(EncoderPath{&feed, &handOff});
    // The hand-off routes the coder's frames back into r, which writes them to the take.
    handOff.SetRecordOutput(&r);
    ASSERT_TRUE(encoder.EncoderInit(handOff, codecs::kMp2, 48000, 9, true, 1152, 32));
    feed.Start(false, 48000, 1152, 2, kBlockSamples);
    Prepare(r, Config(kRecordEncoded, codecs::kMp2));
    r.RecordOn();
    r.Start("");
    Blocks(r, 2 * kBuffersPerSecond);
    r.CaptureStopped();
    // 192 kbit/s at 48 kHz: 576 bytes a frame, one frame a buffer (less the coder's delay).
    const auto bytes = ReadBytes(dir_ + "/take00.mp2");
    // Only whole 576-byte frames reach the take.
    EXPECT_EQ(bytes.size() % 576, 0u);
    // 82 buffers give at most 82 frames, and the coder may hold up to four of them back.
    EXPECT_GE(bytes.size(), static_cast<size_t>(2 * kBuffersPerSecond - 4) * 576);
    EXPECT_LE(bytes.size(), static_cast<size_t>(2 * kBuffersPerSecond) * 576);
    ASSERT_GE(bytes.size(), 2u);
    // An MPEG audio frame starts with a run of set sync bits.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1] & 0xF0, 0xF0);
}

TEST_F(RecorderTest, WriteErrorClosesTheTakeWithAHeaderForWhatWasWritten) {
    const std::string path = dir_ + "/take00.wav";
    // The file-size limit is set only in the child process, so it does not apply to the test
    // runner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file-size limit stands for a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        // 400000 bytes hold about 2.08 s at 192000 bytes a second, so the 3 s written below run
        // into the limit.
        rlimit limit{400000, 400000};  // about two seconds
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Recorder r;
        Prepare(r, Config(kRecordWav16));
        r.RecordOn();
        r.Start("");
        Blocks(r, 3 * kBuffersPerSecond);
        // The writer thread meets the error; the next block hears of it.
        r.writer()->WaitForDisk(10000);
        Blocks(r, 1);
        // The result leaves the child through its exit code: 0 only when saving has stopped and
        // sink_ got exactly one box. _exit skips the gtest teardown and the atexit handlers in the
        // copied process.
        const bool stopped = !r.saving();
        r.CaptureStopped();
        ::_exit(stopped && sink_.boxes.size() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 44u);
    // The header covers only whole 4-byte stereo frames, and both sizes match the truncated file.
    EXPECT_EQ((bytes.size() - 44) % 4, 0u);
    EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
}

TEST_F(RecorderTest, NoAllocationPerBuffer) {
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("allocation counting needs the plain allocator");
    Recorder r;
    Prepare(r, Config(kRecordWav16));
    r.RecordOn();
    r.Start("");
    // Two blocks are written first, so allocations made on the first buffers fall outside the
    // count.
    Blocks(r, 2);
    test::AllocationCounter counter;
    Blocks(r, 3 * kBuffersPerSecond);
    EXPECT_EQ(counter.count(), 0u);
    r.CaptureStopped();
}

}  // namespace
}  // namespace tavo::recording
