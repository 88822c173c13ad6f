// The take writer thread: a disk that stalls never holds up the capture side, and the coded
// takes are files whose frames and packets can be found again.
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/main_encoder.h"
#include "recording/record_writer.h"
#include "recording/recorder.h"
#include "recording/take_files.h"
#include "support/alloc_counter.h"
#include "support/captured_log.h"

namespace tavo::recording {
namespace {

// One block is 1152 frames: 2304 stereo samples, or 4608 bytes once written as 16-bit. 48000 /
// 1152 rounds down to 41 blocks a second.
constexpr int kBlockFrames = 1152;
constexpr int kBlockSamples = 2 * kBlockFrames;    // stereo
constexpr size_t kBlockBytes = kBlockSamples * 2;  // as 16-bit file samples
constexpr int kBuffersPerSecond = 48000 / kBlockFrames;

// The top byte is widened to uint32 before the shift by 24, so it stays clear of int's sign bit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Releases a held writer after a while, so that a capture side that waits for the disk fails
// the test instead of hanging it.
class Watchdog {
  public:
    // The thread waits up to 30 s for Stop. If the time runs out, it sets fired_ and lifts the
    // hold on the queue, so a capture call blocked on the disk returns and the test fails instead
    // of hanging.
    explicit Watchdog(TakeQueue& queue)
        : thread_([this, &queue] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) {
                  fired_ = true;
                  queue.HoldForTest(false);
              }
          }) {}
    ~Watchdog() { Stop(); }
    // True when it had to release the writer.
    bool Stop() {
        {
            // done_ is set under the mutex, so the waiting thread cannot miss it between its check
            // and its wait.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        // After the first Stop the thread has been joined, so the destructor's call skips the
        // join.
        if (thread_.joinable())
            thread_.join();
        // fired_ is read after the join, when the thread can no longer write it.
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    // Declared last, so the mutex, the condition variable and the flags are constructed before the
    // thread starts using them.
    std::thread thread_;
};

using TakeWriterTest = test::CapturedLogTest;

// Every sample of block k carries k, so the file tells which blocks reached it.
void MarkedBlock(int k, std::vector<int32_t>& block) {
    // k * 65536 puts k in the upper 16 bits, which the tests read back as the 16-bit file sample;
    // e.g. block 3 writes 196608 and reads back as 3.
    for (int32_t& v : block) v = k * 65536;
}

TEST_F(TakeWriterTest, StalledDiskDropsWhatDoesNotFitAndWritingResumes) {
    // 512 * 1024 = 524288 bytes, against 48000 * 4 = 192000 bytes a second of 16-bit stereo.
    constexpr size_t kQueue = 512 * 1024;  // about 2.7 s of 16-bit stereo
    // The stream the same blocks feed: one L16 packet a block goes out meanwhile.
    codecs::MainEncoder encoder;
    codecs::StreamWriterFeed feed(encoder);
    codecs::MainHandOff handOff;
    struct Link : codecs::RtpOutput {
        // Only counts packets; the stream side sends one packet per block.
        void SendRtp(const uint8_t*, size_t, int) override { ++packets; }
        int packets = 0;
    } link;
    handOff.SetOutputs(nullptr, &link, nullptr);
    // SetConnected lets packets go out to link while the take is being written.
    handOff.SetConnected(true);
    ASSERT_TRUE(encoder.EncoderInit(handOff, codecs::kL16, 48000, 0, true, kBlockFrames, 32));
    feed.Start(false, 48000, kBlockFrames, 2, kBlockSamples);
    WavRecordWriter w(WavFormat{2, 48000, 16}, EncoderPath{&feed, &handOff}, kWavMaxFileBytes,
                      kQueue);
    const std::string path = dir_ + "/stall.wav";
    // The disk stops as the take starts: five seconds of capture go on without waiting for it.
    w.queue().HoldForTest(true);
    ASSERT_EQ(w.OpenFile(dir_ + "/stall"), OpenResult::kCreated);
    std::vector<int32_t> block(kBlockSamples);
    std::vector<int> inFile;  // the blocks the writer took, in order
    // Reserved ahead, so push_back does not allocate inside the allocation count.
    inFile.reserve(8 * kBuffersPerSecond);
    int k = 0;
    auto write = [&] {
        MarkedBlock(k, block);
        // A block the queue accepted grows fileBytes, while a dropped block leaves it unchanged;
        // this is how the lambda tells them apart.
        const uint64_t before = w.fileBytes();
        w.WriteBlock(block.data(), kBlockSamples);
        if (w.fileBytes() != before)
            inFile.push_back(k);
        ++k;
    };

    // Started before the writes, so that a write that blocks is released after 30 s.
    Watchdog watchdog(w.queue());
    const bool countAllocations = test::kAllocationCountingAvailable;
    size_t allocations = 0;
    {
        test::AllocationCounter counter;
        // 205 blocks make 944640 bytes, well above the 524288 the queue holds.
        for (int i = 0; i < 5 * kBuffersPerSecond; ++i) write();
        allocations = counter.count();
    }
    const size_t fitted = inFile.size();
    const int sent = link.packets;
    // Nothing reached the disk while it stalled.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // Stop returns true only if the 30 s ran out, which happens only if a write did not return.
    EXPECT_FALSE(watchdog.Stop()) << "a capture-side call waited for the disk";
    if (countAllocations) {
        EXPECT_EQ(allocations, 0u);
    }
    // The stream went on while the disk stalled.
    EXPECT_EQ(sent, 5 * kBuffersPerSecond);
    // Some blocks fit and some did not: the queue filled and the later blocks were dropped.
    ASSERT_GT(fitted, 0u);
    ASSERT_LT(fitted, static_cast<size_t>(5 * kBuffersPerSecond));
    // Every dropped block is a whole 4608 bytes, e.g. 100 dropped blocks make 460800 bytes.
    const uint64_t dropped = (5 * kBuffersPerSecond - fitted) * kBlockBytes;
    EXPECT_EQ(w.droppedBytes(), dropped);

    // The disk is back: what waited is written, and so is everything after it.
    w.queue().HoldForTest(false);
    // WaitForDisk drains the queued blocks before the next writes, which fixes their order in the
    // file.
    ASSERT_TRUE(w.WaitForDisk(10000));
    const int firstAfter = k;
    // 82 more blocks, all expected to fit now that the disk keeps up.
    for (int i = 0; i < 2 * kBuffersPerSecond; ++i) write();
    w.CloseFile();

    ASSERT_EQ(inFile.size(), fitted + 2 * kBuffersPerSecond);
    // The blocks that fitted are the first ones, 0 to fitted - 1, in order: a full queue drops the
    // newest blocks, not the oldest.
    for (size_t i = 0; i < fitted; ++i) ASSERT_EQ(inFile[i], static_cast<int>(i));
    // Writing resumes with the first block written after the stall, block 205.
    EXPECT_EQ(inFile[fitted], firstAfter);
    const auto bytes = ReadBytes(path);
    // The header plus one 4608-byte block per accepted write, with no bytes filling the gap left
    // by the drop.
    ASSERT_EQ(bytes.size(), 44 + inFile.size() * kBlockBytes);
    EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
    // Each block's first and last 16-bit samples read back as its mark, so no block was split or
    // mixed with another.
    for (size_t i = 0; i < inFile.size(); ++i) {
        const size_t at = 44 + i * kBlockBytes;
        const int16_t first = static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
        const int16_t last =
            static_cast<int16_t>(bytes[at + kBlockBytes - 2] | (bytes[at + kBlockBytes - 1] << 8));
        ASSERT_EQ(first, inFile[i]) << "block " << i;
        ASSERT_EQ(last, inFile[i]) << "block " << i;
    }
    // The log states the loss once, both in bytes and in blocks.
    const std::string gap = "stall.wav: " + std::to_string(dropped) + " bytes in " +
                            std::to_string(5 * kBuffersPerSecond - fitted) +
                            " blocks dropped, the disk did not keep up";
    EXPECT_NE(LogContents().find(gap), std::string::npos) << LogContents();
    // A drop is logged but raises no box in sink_.
    EXPECT_TRUE(sink_.boxes.empty());
}

TEST_F(TakeWriterTest, CloseDuringAStallLetsTheWriterFinishTheTakeLater) {
    // Mono, so one block of 1152 samples is 2304 bytes; ten such blocks fit easily in 256 KiB.
    WavRecordWriter w(WavFormat{1, 48000, 16}, {}, kWavMaxFileBytes, 256 * 1024);
    w.queue().HoldForTest(true);
    ASSERT_EQ(w.OpenFile(dir_ + "/late"), OpenResult::kCreated);
    std::vector<int32_t> block(kBlockFrames, 1 << 20);
    for (int i = 0; i < 10; ++i) w.WriteBlock(block.data(), kBlockFrames);
    w.CloseFile();  // returns although the disk has taken nothing
    // The queue still holds the unwritten take, so it is not idle.
    EXPECT_FALSE(w.queue().Idle());
    // A take of the same name is not continued while its file is unfinished.
    EXPECT_EQ(w.OpenFile(dir_ + "/late"), OpenResult::kMismatch);
    // Once released, the writer finishes the closed take, header sizes included.
    w.queue().HoldForTest(false);
    ASSERT_TRUE(w.WaitForDisk(10000));
    const auto bytes = ReadBytes(dir_ + "/late.wav");
    // 44 + 10 * 2304 = 23084 bytes.
    ASSERT_EQ(bytes.size(), 44 + 10 * kBlockFrames * 2);
    EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
}

// ---- coded takes through the real encoder ----

class CodedTakeTest : public test::CapturedLogTest {
  protected:
    // Records `seconds` of a 1 kHz tone at 48 kHz with the coder of the type; the take opens
    // after the coder has run for a while, as when recording starts on a live link.
    std::string Record(int type, int channels, int protocol, int frameSize, int runs = 1) {
        codecs::MainEncoder encoder;
        codecs::StreamWriterFeed feed(encoder);
        codecs::MainHandOff handOff;
        Recorder r(EncoderPath{&feed, &handOff});
        // Frames the coder produces come back to r through the hand-off and go into the take.
        handOff.SetRecordOutput(&r);
        EXPECT_TRUE(
            encoder.EncoderInit(handOff, type, 48000, 9, channels == 2, frameSize, protocol));
        const int samples = kBlockFrames * channels;
        feed.Start(false, 48000, frameSize, channels, samples);
        RecorderConfig c;
        c.writer.recordType = kRecordEncoded;
        c.writer.encoderType = type;
        c.writer.channels = channels;
        c.writer.protocol = protocol;
        // Four bytes per int32 sample in the capture buffer.
        c.WAVEDATABUFFERSIZE = samples * 4;
        r.Configure(c);
        r.naming().folder = dir_ + "/";
        r.naming().name = "take";
        std::vector<int32_t> block(static_cast<size_t>(samples));
        // n runs on across calls and across runs, so the tone's phase carries on through restarts.
        int64_t n = 0;
        auto blocks = [&](int count) {
            for (int b = 0; b < count; ++b) {
                for (int i = 0; i < samples; i += channels, ++n)
                    for (int ch = 0; ch < channels; ++ch)
                        block[static_cast<size_t>(i + ch)] = static_cast<int32_t>(std::lround(
                            0.25 * std::sin(2 * M_PI * 1000.0 * n / 48000.0) * 2147483647.0));
                r.WriteBlock(block.data(), samples);
            }
        };
        r.Start("");
        // Five blocks go to the coder before RecordOn, so the take opens on a coder that is
        // already running.
        blocks(5);
        r.RecordOn();
        for (int run = 0; run < runs; ++run) {
            // The first run uses the Start above; each later run restarts capture on the same
            // take.
            if (run > 0)
                r.Start("");
            blocks(2 * kBuffersPerSecond);
            r.CaptureStopped();
        }
        EXPECT_TRUE(sink_.boxes.empty());
        // Base() gives the folder and name with the take number, and the extension follows from
        // the record type and the coder.
        return r.naming().Base() + RecordExtension(kRecordEncoded, type);
    }
};

struct OggPacket {
    std::vector<uint8_t> bytes;
    int64_t granule = -1;  // of the page this packet ends, for the last packet on it
    bool bos = false;
    bool eos = false;
    int serial = 0;
};

// Splits a whole Ogg file into packets. The file goes to the sync layer in one piece, and each
// beginning-of-stream page starts a new logical stream, clearing the one before, so chained
// streams come out in file order. Reading stops at pages before the first BOS, or at a page the
// current stream does not accept.
std::vector<OggPacket> ReadOgg(const std::vector<uint8_t>& file) {
    std::vector<OggPacket> packets;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_stream_state stream;
    bool streaming = false;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (ogg_page_bos(&page)) {
            if (streaming)
                ogg_stream_clear(&stream);
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            streaming = true;
        }
        if (!streaming || ogg_stream_pagein(&stream, &page) != 0)
            break;
        ogg_packet p;
        while (ogg_stream_packetout(&stream, &p) == 1) {
            OggPacket o;
            o.bytes.assign(p.packet, p.packet + p.bytes);
            // libogg sets granulepos only on the last packet that ends on a page, and -1 on the
            // others.
            o.granule = p.granulepos;
            o.bos = p.b_o_s != 0;
            o.eos = p.e_o_s != 0;
            o.serial = ogg_page_serialno(&page);
            packets.push_back(std::move(o));
        }
    }
    if (streaming)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

struct OpusCase {
    const char* name;
    int type;
    int channels;
    int protocol;  // 32: a bit-rate byte in front of each packet the coder hands over
    int frameSize;
};

// Gives each parameter its name in the gtest output.
void PrintTo(const OpusCase& c, std::ostream* os) {
    *os << c.name;
}

class OpusTakes : public CodedTakeTest, public ::testing::WithParamInterface<OpusCase> {};

// A take of packets back to back cannot be split again: in Ogg each packet keeps its length,
// and the granule positions count the 48 kHz samples after the pre-skip.
TEST_P(OpusTakes, EveryPacketDecodesAndTheGranulesCountTheSamples) {
    const OpusCase& c = GetParam();
    const std::string path = Record(c.type, c.channels, c.protocol, c.frameSize);
    EXPECT_EQ(path.substr(path.size() - 5), ".opus");
    const auto packets = ReadOgg(ReadBytes(path));
    ASSERT_GT(packets.size(), 2u);
    const auto& head = packets[0].bytes;
    // Read by the checks below as: magic at 0, channel count at 9, pre-skip at 10 and 11, input
    // rate at 12.
    ASSERT_EQ(head.size(), 19u);
    EXPECT_EQ(std::memcmp(head.data(), "OpusHead", 8), 0);
    EXPECT_TRUE(packets[0].bos);
    EXPECT_EQ(head[9], c.channels);
    const int preSkip = head[10] | (head[11] << 8);
    EXPECT_EQ(preSkip, OpusPreSkip(c.type, c.channels));
    EXPECT_GT(preSkip, 0);
    EXPECT_EQ(Le32(head, 12), 48000u);
    EXPECT_EQ(std::memcmp(packets[1].bytes.data(), "OpusTags", 8), 0);

    int error = 0;
    // The decoder runs at 48 kHz, the rate the granules count in.
    OpusDecoder* decoder = opus_decoder_create(48000, c.channels, &error);
    ASSERT_NE(decoder, nullptr);
    // 5760 samples per channel is the largest Opus frame at 48 kHz (120 ms), with room for two
    // channels.
    std::vector<opus_int16> pcm(5760 * 2);
    int64_t total = 0;
    int64_t lastGranule = 0;
    // Packets 0 and 1 are the two headers; audio starts at packet 2.
    for (size_t i = 2; i < packets.size(); ++i) {
        const auto& p = packets[i].bytes;
        const int got =
            opus_decode(decoder, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), 5760, 0);
        // Each packet is one coder frame of frameSize samples per channel.
        ASSERT_EQ(got, c.frameSize) << "packet " << i;
        total += got;
        // Only packets that end a page carry a granule, and each such granule must equal the
        // samples decoded up to and including that packet.
        if (packets[i].granule >= 0) {
            EXPECT_EQ(packets[i].granule, total) << "packet " << i;
            EXPECT_GE(packets[i].granule, lastGranule);
            lastGranule = packets[i].granule;
        }
    }
    opus_decoder_destroy(decoder);
    EXPECT_TRUE(packets.back().eos);
    // The last packet closes the stream, and its granule covers every decoded sample. For 960,
    // 1152 / 960 gives 1 frame a block, so 82 * 960 = 78720; 480 and 240 give 2 and 4 frames a
    // block and the same 78720.
    EXPECT_EQ(packets.back().granule, total);
    // Two seconds of blocks, each coded in whole frames.
    EXPECT_EQ(total, 2 * kBuffersPerSecond * (kBlockFrames / c.frameSize) * c.frameSize);
}

// Three coder setups, each with its name field as the test name suffix.
INSTANTIATE_TEST_SUITE_P(Applications, OpusTakes,
                         ::testing::Values(OpusCase{"AudioRtp", codecs::kOpusAudio, 2, 32, 960},
                                           OpusCase{"VoiceSip", codecs::kOpusVoice, 1, 34, 480},
                                           OpusCase{"LowDelayRtp", codecs::kOpusLowDelay, 2, 32,
                                                    240}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodedTakeTest, OpusTakeContinuedAfterARestartIsAChainOfStreams) {
    // Two runs: the restart continues the take as a second Ogg stream after the first.
    const auto packets = ReadOgg(ReadBytes(Record(codecs::kOpusAudio, 2, 32, 960, 2)));
    int streams = 0;
    for (const OggPacket& p : packets)
        if (p.bos) {
            ++streams;
            EXPECT_EQ(std::memcmp(p.bytes.data(), "OpusHead", 8), 0);
        }
    // One OpusHead per stream, and the file ends on an EOS packet.
    EXPECT_EQ(streams, 2);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.back().eos);
}

TEST_F(CodedTakeTest, FlacTakeHasAStreamHeaderOfItsOwnAndItsLength) {
    // One run and then two runs: a restart must not add a second stream header.
    for (int runs : {1, 2}) {
        const std::string path = Record(codecs::kFlac, 2, 32, 1152, runs);
        const auto bytes = ReadBytes(path);
        ASSERT_GT(bytes.size(), kFlacHeaderBytes + 2);
        EXPECT_EQ(std::memcmp(bytes.data(), "fLaC", 4), 0);
        EXPECT_EQ(bytes[4], 0x80);  // STREAMINFO, the last metadata block
        // 48 kHz, 2 channels, 24 bits, then the samples: whole frames of 1152.
        const uint8_t* s = bytes.data() + 8;
        EXPECT_EQ((s[0] << 8) | s[1], 1152);
        // Bytes 10 to 17 pack 20 bits of sample rate, 3 bits of channels - 1, 5 bits of bits per
        // sample - 1 and 36 bits of total samples.
        const uint64_t packed =
            (static_cast<uint64_t>(s[10]) << 56) | (static_cast<uint64_t>(s[11]) << 48) |
            (static_cast<uint64_t>(s[12]) << 40) | (static_cast<uint64_t>(s[13]) << 32) |
            (static_cast<uint64_t>(s[14]) << 24) | (s[15] << 16) | (s[16] << 8) | s[17];
        EXPECT_EQ(packed >> 44, 48000u);
        EXPECT_EQ(((packed >> 41) & 7) + 1, 2u);
        EXPECT_EQ(((packed >> 36) & 31) + 1, 24u);
        const uint64_t total = packed & 0xFFFFFFFFFull;
        EXPECT_EQ(total % 1152, 0u);
        // Up to two blocks a run may stay in the coder, so at least runs * 80 * 1152 samples, e.g.
        // 92160 for a single run.
        EXPECT_GE(total, static_cast<uint64_t>(runs * (2 * kBuffersPerSecond - 2) * 1152));
        // The coder's own header, handed over when it started, is not in the take.
        EXPECT_EQ(bytes[kFlacHeaderBytes], 0xFF);
        // The 0xFE mask ignores the last bit of the second sync byte.
        EXPECT_EQ(bytes[kFlacHeaderBytes + 1] & 0xFE, 0xF8);
        size_t markers = 0;
        // Counts marker strings anywhere in the file, so a second coder header written on restart
        // would raise the count.
        for (size_t i = 0; i + 4 <= bytes.size(); ++i)
            markers += std::memcmp(bytes.data() + i, "fLaC", 4) == 0;
        EXPECT_EQ(markers, 1u);
        std::filesystem::remove(path);
    }
}

TEST_F(CodedTakeTest, G711TakeIsAWavWithItsFormatTagAndContinues) {
    for (const int type : {codecs::kG711A, codecs::kG711U}) {
        // Mono and two runs, so the take must continue the same WAV file.
        const std::string path = Record(type, 1, 32, 960, 2);
        EXPECT_EQ(path.substr(path.size() - 4), ".wav");
        const auto bytes = ReadBytes(path);
        ASSERT_GT(bytes.size(), kG711HeaderBytes);
        EXPECT_EQ(bytes[20], type == codecs::kG711A ? kWavTagALaw : kWavTagMuLaw);
        // Offset 24 is the sample rate, so the take is 8 kHz.
        EXPECT_EQ(Le32(bytes, 24), 8000u);
        EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
        // Offset 54 is the data size. With 48 kHz taken down to 8 kHz, two runs of 82 blocks give
        // 2 * 82 * 1152 / 6 = 31488 bytes.
        EXPECT_EQ(Le32(bytes, 54), bytes.size() - kG711HeaderBytes);
        EXPECT_EQ(Le32(bytes, 46), bytes.size() - kG711HeaderBytes);  // one byte a sample
        // Two runs of 82 blocks, one byte for every 6 samples at 48 kHz.
        EXPECT_EQ(bytes.size() - kG711HeaderBytes, 2u * 2 * kBuffersPerSecond * kBlockFrames / 6);
        std::filesystem::remove(path);
    }
}

struct FlacHeaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    FlacFrameInfo info;
};

TEST(FlacFrameHeader, FieldsOfTheFramesTheCoderWrites) {
    const FlacHeaderCase cases[] = {
        {"1152 at 48k stereo 24", {0xFF, 0xF8, 0x3A, 0x1C, 0x00, 0x00}, true, {1152, 48000, 2, 24}},
        {"side stereo, frame 200",
         {0xFF, 0xF8, 0x3A, 0x9C, 0xC3, 0x88, 0x00},
         true,
         {1152, 48000, 2, 24}},
        {"8-bit block size", {0xFF, 0xF8, 0x6A, 0x0C, 0x00, 0xBF, 0x00}, true, {192, 48000, 1, 24}},
        {"16-bit block size",
         {0xFF, 0xF8, 0x7A, 0x0C, 0x00, 0x03, 0xBF, 0x00},
         true,
         {960, 48000, 1, 24}},
        {"no sync", {0xFF, 0xF0, 0x3A, 0x18, 0x00, 0x00}, false, {}},
        {"rate from STREAMINFO", {0xFF, 0xF8, 0x30, 0x1C, 0x00, 0x00}, false, {}},
        {"short", {0xFF, 0xF8, 0x7A}, false, {}},
        {"16-bit size cut off", {0xFF, 0xF8, 0x7A, 0x0C, 0x00, 0x03}, false, {}},
    };
    // Fields are compared only where the header parses; a rejected header is checked only for its
    // false result.
    for (const FlacHeaderCase& c : cases) {
        FlacFrameInfo info;
        ASSERT_EQ(ParseFlacFrameHeader(c.bytes.data(), c.bytes.size(), &info), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(info.blockSize, c.info.blockSize) << c.name;
        EXPECT_EQ(info.sampleRate, c.info.sampleRate) << c.name;
        EXPECT_EQ(info.channels, c.info.channels) << c.name;
        EXPECT_EQ(info.bits, c.info.bits) << c.name;
    }
}

TEST_F(CodedTakeTest, NoAllocationPerFrameOnTheCaptureSide) {
    if (!test::kAllocationCountingAvailable)
        GTEST_SKIP() << "allocation counting needs the plain allocator";
    for (const int type : {codecs::kOpusAudio, codecs::kFlac, codecs::kG711A}) {
        // No coder path, so the writer is fed frames by hand.
        EncoderPath none;
        WriterFormat f;
        f.recordType = kRecordEncoded;
        f.encoderType = type;
        EncodedRecordWriter w(f, none);
        // One file per type, named after its number, so the three takes stay apart.
        ASSERT_EQ(w.OpenFile(dir_ + "/a" + std::to_string(type)), OpenResult::kCreated);
        // The same bytes serve all three types; the loop counts allocations, not what the file
        // holds.
        const uint8_t frame[] = {0xFF, 0xF8, 0x3A, 0x18, 0x00, 0x00, 0x10, 0x20};
        test::AllocationCounter counter;
        for (int i = 0; i < 100; ++i) {
            // A frame that TakeFrame does not take goes to WriteCoded instead, so one of the two
            // capture-side paths runs on every pass.
            if (!w.TakeFrame(frame, sizeof frame))
                w.WriteCoded(frame, sizeof frame);
        }
        EXPECT_EQ(counter.count(), 0u) << type;
        w.CloseFile();
    }
}

}  // namespace
}  // namespace tavo::recording
