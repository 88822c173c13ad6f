/*
 * Tests file playback and related helpers. WAV files are built in memory by MakeWav, written to a
 * temporary path, and opened by FilePlayer after SetFormat. The tests check how samples become
 * 32-bit stream blocks, which headers are refused and with what message box, how segments skip
 * cuts, rate conversion without gaps, fade mixing in FillRecord, end-of-file handling, and that
 * steady buffering allocates nothing. The order of calls used throughout is SetFormat, Open, then
 * SetSegments and StartPlay, then SetPlaying before FillRecord. The fade tables, the MP2 header
 * check and the delayed-play position taken from a fifo ring's cues are tested here too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/coder_rates.h"
#include "recording/fade_tables.h"
#include "recording/file_player.h"
#include "recording/mp2_check.h"
#include "support/alloc_counter.h"
#include "support/captured_log.h"
#include "support/skip.h"

namespace tavo::recording {
namespace {

// Appends the low byte first and keeps only the low 16 bits of v.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Writes the low half first, so Put32(0x12345678) appends 78 56 34 12.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Copies exactly four characters, so id must hold at least four.
void PutId(std::vector<uint8_t>& b, const char* id) {
    // Byte by byte: GCC 12 at -O2 warns wrongly about a range insert into an empty vector.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(id[i]));
}

// A WAV file: fmt fields as given, then a data chunk of the sample bytes.
struct WavSpec {
    // The defaults describe 16-bit stereo PCM at 48 kHz with a 16-byte fmt body. Tag 1 is the WAV
    // PCM format tag and tag 3 is IEEE float.
    int tag = 1;
    int channels = 2;
    int rate = 48000;
    int bits = 16;
    // The fmt body is cut or zero-padded to this size. A value of 14 drops the bits-per-sample
    // field.
    uint32_t fmtSize = 16;
    // When set, the RIFF size field is written as 0xFFFFFFF0 instead of the file size minus 8.
    bool lyingRiff = false;
    int64_t dataSize = -1;  // -1: the true size
    // When set, a LIST chunk of odd size 3 and its pad byte go before fmt, so a reader must honour
    // the pad byte to find fmt.
    bool extraChunk = false;
};

std::vector<uint8_t> MakeWav(const WavSpec& s, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b;
    PutId(b, "RIFF");
    Put32(b, 0);
    PutId(b, "WAVE");
    if (s.extraChunk) {
        PutId(b, "LIST");
        Put32(b, 3);  // odd: a pad byte follows
        b.insert(b.end(), {'a', 'b', 'c', 0});
    }
    PutId(b, "fmt ");
    Put32(b, s.fmtSize);
    // Remembers where the fmt body starts, so the resize below can fit it to fmtSize whatever was
    // written.
    const size_t fmtAt = b.size();
    Put16(b, static_cast<uint32_t>(s.tag));
    Put16(b, static_cast<uint32_t>(s.channels));
    Put32(b, static_cast<uint32_t>(s.rate));
    // The byte rate is rate × channels × bits / 8, e.g. 48000 × 2 × 16 / 8 = 192000.
    Put32(b, static_cast<uint32_t>(s.rate * s.channels * s.bits / 8));
    Put16(b, static_cast<uint32_t>(s.channels * s.bits / 8));
    Put16(b, static_cast<uint32_t>(s.bits));
    b.resize(fmtAt + s.fmtSize);
    PutId(b, "data");
    Put32(b,
          static_cast<uint32_t>(s.dataSize >= 0 ? s.dataSize : static_cast<int64_t>(data.size())));
    // The samples are placed after the data header with no pad byte, even for odd sizes.
    b.insert(b.end(), data.begin(), data.end());
    // The RIFF size is patched in last because it depends on every byte appended before it.
    const uint32_t riff = s.lyingRiff ? 0xFFFFFFF0u : static_cast<uint32_t>(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

// 16-bit frames whose left sample is the frame number and right its negation.
std::vector<uint8_t> Ramp16(int frames, int channels) {
    // The right sample -f wraps to its 16-bit two's complement, so frame 3 gives 0xFFFD. Once
    // played, block[2f] >> 16 equals f.
    std::vector<uint8_t> d;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) Put16(d, static_cast<uint16_t>(c == 0 ? f : -f));
    return d;
}

constexpr int kBuffer = 9216;  // 1152 stereo frames of 32-bit samples

class FilePlayerTest : public test::CapturedLogTest {
  protected:
    // Sets only the stream channels, the output rate and the buffer size. Fade mode and the other
    // fields keep their defaults.
    PlayerFormat Format(int channels = 2, int outputRate = 48000) const {
        PlayerFormat f;
        f.streamChannels = channels;
        f.outputRate = outputRate;
        f.WAVEDATABUFFERSIZE = kBuffer;
        return f;
    }
    // Rewrites in.wav on every call, which is why later Open(Path("in.wav")) calls reopen the last
    // bytes. Returns Open's frame count, which is 0 for a refused file.
    int64_t OpenBytes(FilePlayer& p, const std::vector<uint8_t>& bytes,
                      const PlayerFormat& format) {
        const std::string path = Path("in.wav");
        WriteBytes(path, bytes);
        p.SetFormat(format);
        return p.Open(path);
    }
    // Returns the text of the newest message box shown, or an empty string if none was shown.
    std::string LastBox() const { return sink_.boxes.empty() ? "" : sink_.boxes.back().text; }
    // Larger than one buffer of kBuffer / 4 = 2304 samples, so reading past a buffer's end stays
    // inside the vector.
    std::vector<int32_t> block_ = std::vector<int32_t>(16384);
};

TEST(FadeTables, CurvesAndIndexing) {
    const FadeTables t;
    EXPECT_EQ(t.rising(0), 0);
    EXPECT_EQ(t.rising(64), 4096);
    EXPECT_EQ(t.rising(128), 11585);
    EXPECT_EQ(t.rising(255), 32576);
    for (int i = 1; i < kFadeEntries; ++i) EXPECT_GT(t.rising(i), t.rising(i - 1)) << i;
    // The falling curve mirrors the rising one: falling(i) == rising(255 - i).
    for (int i = 0; i < kFadeEntries; ++i) EXPECT_EQ(t.falling(i), t.rising(255 - i)) << i;
    struct Case {
        int step, length;
        int32_t rising, falling;
    };
    // The table index is step × 256 / length, e.g. 5 of 10 gives 128 and 9 of 10 gives 230.4,
    // taken as 230. Falling(9, 10) is falling(230), which equals rising(25). A step at or past the
    // length, or a zero length, yields 0x8000 rising and 0 falling.
    for (const Case c : {Case{0, 10, 0, 32576}, Case{5, 10, 11585, t.rising(127)},
                         Case{9, 10, t.rising(230), t.rising(25)}, Case{10, 10, 0x8000, 0},
                         Case{1000, 10, 0x8000, 0}, Case{0, 0, 0x8000, 0}}) {
        EXPECT_EQ(t.Rising(c.step, c.length), c.rising) << c.step << "/" << c.length;
        EXPECT_EQ(t.Falling(c.step, c.length), c.falling) << c.step << "/" << c.length;
    }
}

TEST(FadeTables, MixSaturates) {
    int32_t a[3] = {INT32_MAX - 5, INT32_MIN + 5, 100};
    const int32_t b[3] = {10, -10, -50};
    // Adds b into a element by element and clamps at the int32 limits: INT32_MAX - 5 + 10 stops at
    // INT32_MAX.
    MixSaturated(a, b, 3);
    EXPECT_EQ(a[0], INT32_MAX);
    EXPECT_EQ(a[1], INT32_MIN);
    EXPECT_EQ(a[2], 50);
}

TEST_F(FilePlayerTest, ConversionsToTheStreamFormat) {
    struct Case {
        const char* name;
        int fileChannels, bits, streamChannels;
        std::vector<uint8_t> data;
        std::vector<int32_t> expect;  // first samples of the block
    };
    // Each source sample lands in the top bits of an int32. The 16-bit value 0x0001 becomes
    // 0x10000 and 0xFFFF becomes -0x10000. The 24-bit value 0x030201 becomes 0x03020100. 0x8001,
    // which is -32767, becomes -0x7FFF0000 in both channels.
    const std::vector<Case> cases = {
        {"16 stereo", 2, 16, 2, {0x01, 0x00, 0xFF, 0xFF}, {0x10000, -0x10000}},
        {"24 stereo", 2, 24, 2, {0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF}, {0x03020100, -0x100}},
        {"16 mono to stereo",
         1,
         16,
         2,
         {0x01, 0x80, 0x02, 0x00},
         {-0x7FFF0000, -0x7FFF0000, 0x20000, 0x20000}},
        {"16 stereo to mono keeps left",
         2,
         16,
         1,
         {0x03, 0x00, 0x07, 0x00, 0x05, 0x00, 0x00, 0x00},
         {0x30000, 0x50000}},
        {"24 stereo to mono clears the lowest bit", 2, 24, 1, {0x01, 0x00, 0x00, 0, 0, 0}, {0x100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilePlayer p;
        WavSpec s;
        s.channels = c.fileChannels;
        s.bits = c.bits;
        const int64_t frames = OpenBytes(p, MakeWav(s, c.data), Format(c.streamChannels));
        // The frame count is data bytes / (channels × bytes per sample), e.g. 8 bytes of 16-bit
        // stereo give 2.
        ASSERT_EQ(frames, static_cast<int64_t>(c.data.size() / (c.fileChannels * c.bits / 8)));
        EXPECT_FALSE(p.rateDiffers());
        // GetBuffer returns a full buffer of kBuffer / 4 samples even when the file holds fewer
        // frames.
        EXPECT_EQ(p.GetBuffer(block_.data()), kBuffer / 4);
        for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(block_[i], c.expect[i]) << i;
        // The rest of the buffer past the file is cleared, and the end is reached.
        EXPECT_EQ(block_[c.expect.size()], 0);
        EXPECT_TRUE(p.EndOfFile());
    }
}

TEST_F(FilePlayerTest, RefusedFilesShowWhy) {
    const std::vector<uint8_t> some = Ramp16(100, 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    auto wav = [&](auto change) {
        WavSpec s;
        change(s);
        return MakeWav(s, some);
    };
    std::vector<uint8_t> noData = wav([](WavSpec&) {});
    // 36 bytes are the RIFF header (12), the fmt header (8) and its 16-byte body, so the file ends
    // where the data chunk would begin.
    noData.resize(36);  // header cut before the data chunk
    std::vector<uint8_t> hugeChunk = wav([](WavSpec& s) { s.extraChunk = true; });
    // With extraChunk the LIST size field sits at bytes 16 to 19, so all four are set to 0xFF.
    hugeChunk[16] = hugeChunk[17] = hugeChunk[18] = 0xFF;  // LIST size near 2^32
    hugeChunk[19] = 0xFF;
    const std::vector<Case> cases = {
        {"empty", {}, "Empty file"},
        {"32 kHz", wav([](WavSpec& s) { s.rate = 32000; }),
         "Wrong sample-rate.\nThis file is at 32000 Hz."},
        {"8-bit", wav([](WavSpec& s) { s.bits = 8; }), "Only 16 or 24-bits\nsamples allowed."},
        {"float", wav([](WavSpec& s) {
             s.tag = 3;
             s.bits = 32;
         }),
         "Only 16 or 24-bits\nsamples allowed."},
        {"six channels", wav([](WavSpec& s) { s.channels = 6; }), "Wrong number of channels"},
        {"fmt of 14 bytes", wav([](WavSpec& s) { s.fmtSize = 14; }), "WavOpenFile No Data"},
        {"no data chunk", noData, "WavOpenFile No Data"},
        {"chunk size near 2^32", hugeChunk, "WavOpenFile No Data"},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "WavOpenFile No Data"},
        {"empty data", MakeWav(WavSpec{}, {}), "WavOpenFile No Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_.boxes.clear();
        FilePlayer p;
        // A refused file yields 0 frames and a message box, and leaves the player closed.
        EXPECT_EQ(OpenBytes(p, c.bytes, Format()), 0);
        EXPECT_EQ(LastBox(), c.message);
        EXPECT_FALSE(p.IsOpen());
    }
}

TEST_F(FilePlayerTest, LyingSizesPlayWhatIsThere) {
    struct Case {
        const char* name;
        WavSpec spec;
        size_t cut;  // bytes cut off the end
        int64_t frames;
    };
    WavSpec lyingRiff;
    lyingRiff.lyingRiff = true;
    WavSpec lyingData;
    lyingData.dataSize = 0x7FFFFFF0;
    WavSpec padded;
    padded.extraChunk = true;
    // Sizes that claim more than the file holds are clamped to the bytes present. Cutting 6 bytes
    // from 400 leaves 394, which is 98 whole frames, and the half frame is dropped.
    for (const Case& c :
         {Case{"RIFF size", lyingRiff, 0, 100}, Case{"data size", lyingData, 0, 100},
          Case{"truncated in a frame", WavSpec{}, 6, 98},
          Case{"odd chunk before fmt", padded, 0, 100}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = MakeWav(c.spec, Ramp16(100, 2));
        bytes.resize(bytes.size() - c.cut);
        FilePlayer p;
        EXPECT_EQ(OpenBytes(p, bytes, Format()), c.frames);
        p.GetBuffer(block_.data());
        // The last frame read carries its frame number, and the sample after it is cleared.
        EXPECT_EQ(block_[2 * (c.frames - 1)], static_cast<int32_t>((c.frames - 1) << 16));
        EXPECT_EQ(block_[2 * c.frames], 0);
    }
    EXPECT_NE(LogContents().find("Id=LIST,bytecount=3"), std::string::npos);
}

TEST_F(FilePlayerTest, CutsAreSkippedAndTheLastBufferIsCleared) {
    FilePlayer p;
    ASSERT_EQ(OpenBytes(p, MakeWav(WavSpec{}, Ramp16(3000, 2)), Format()), 3000);
    PlayRange range;
    range.begin = 100;
    range.end = 2500;
    range.cuts = {Cut{0, 50, 0}, Cut{400, 1400, 0}, Cut{2000, 2100, 0}};
    // The cut at 0..50 lies before begin and removes nothing, so the play holds 300 + 600 + 400 =
    // 1300 frames.
    range.length = 300 + 600 + 400;
    const std::vector<PlaySegment> segments = SegmentsOf(range);
    ASSERT_EQ(segments, (std::vector<PlaySegment>{{100, 400}, {1400, 2000}, {2100, 2500}}));
    p.SetSegments(segments);
    p.StartPlay(0);
    std::vector<int32_t> played;
    while (!p.EndOfFile()) {
        p.GetBuffer(block_.data());
        // Only left samples are taken: stepping by 2 over 2304 samples reads the 1152 frames of a
        // buffer.
        for (int i = 0; i < kBuffer / 4; i += 2) played.push_back(block_[i] >> 16);
    }
    // 1300 frames need two buffers of 1152, so the last 1004 frames played must be zero.
    ASSERT_EQ(played.size(), 2u * 1152);
    std::vector<int32_t> expect;
    for (const auto& [b, e] : segments)
        for (int64_t f = b; f < e; ++f) expect.push_back(static_cast<int32_t>(f));
    expect.resize(played.size(), 0);
    EXPECT_EQ(played, expect);
    EXPECT_NE(LogContents().find("cleared buffer"), std::string::npos);
    // A start inside the play counts through the segments.
    p.Open(Path("in.wav"));
    p.SetSegments(segments);
    p.StartPlay(350);
    p.GetBuffer(block_.data());
    // The first segment holds 300 frames, so a start at 350 falls 50 frames into the second
    // segment: 1400 + 50 = 1450.
    EXPECT_EQ(block_[0] >> 16, 1450);
}

TEST_F(FilePlayerTest, OtherRatesAreConvertedWithoutGaps) {
    // A 44.1 kHz ramp of a square wave, far from silence everywhere.
    std::vector<uint8_t> data;
    // The square wave changes sign every 50 frames, so any run of near-zero output longer than a
    // few samples can only be a gap.
    for (int f = 0; f < 44100; ++f) Put16(data, static_cast<uint16_t>((f / 50) % 2 ? 8000 : -8000));
    WavSpec s;
    s.channels = 1;
    s.rate = 44100;
    FilePlayer p;
    ASSERT_EQ(OpenBytes(p, MakeWav(s, data), Format(2, 48000)), 44100);
    EXPECT_TRUE(p.rateDiffers());
    int buffers = 0;
    int silentRun = 0, longestSilent = 0;
    int64_t frames = 0;
    while (!p.EndOfFile() && buffers < 100) {
        p.GetBuffer(block_.data());
        ++buffers;
        // The buffer in which the end falls is not counted, which is why the frame total is
        // allowed to miss by up to 1152.
        const int n = p.EndOfFile() ? 0 : kBuffer / 8;
        for (int i = 0; i < n; ++i) {
            // The mono file is duplicated into both stream channels, so each frame's two samples
            // must match.
            EXPECT_EQ(block_[2 * i], block_[2 * i + 1]);
            silentRun = std::abs(block_[2 * i] >> 16) < 100 ? silentRun + 1 : 0;
            longestSilent = std::max(longestSilent, silentRun);
        }
        frames += n;
    }
    // One second at 48 kHz, within the buffer the end falls into.
    EXPECT_NEAR(static_cast<double>(frames), 48000.0, 1152.0);
    EXPECT_LT(longestSilent, 5);
}

// Counts the blocks handed on to the stream.
struct CountingWriter : audio::StreamWriter {
    void Start(const std::string&) override {}
    // Keeps only the last block's first sample and its sample count, along with how many blocks
    // arrived.
    void WriteBlock(const int32_t* block, int count) override {
        ++blocks;
        first = block[0];
        samples = count;
    }
    int blocks = 0;
    int32_t first = 0;
    int samples = 0;
};

TEST_F(FilePlayerTest, FadeModesMixTheInput) {
    std::vector<uint8_t> data;
    for (int f = 0; f < 1152 * 20; ++f) {
        Put16(data, 1000);
        Put16(data, 1000);
    }
    const std::vector<int16_t> input(1152 * 2, 2000);
    const FadeTables t;
    struct Case {
        const char* name;
        int mode;
        int step;
        int32_t expect;  // 16-bit value of the first mixed sample
    };
    // Fades of 4 buffers: step 2 is entry 128.
    const auto at = [&](int32_t value, int32_t gain) {
        // The 16-bit value is moved into the top bits, scaled by gain with 0x8000 as unity (>>
        // 15), and returned as 16 bits, so at(2000, 0x8000) is 2000.
        return static_cast<int32_t>((int64_t{value} * 65536 * gain) >> 15) >> 16;
    };
    // The file plays 1000 and the input 2000. When the input has faded in fully at step 4, the two
    // add to 3000. In a cross-fade the file takes the rising gain and the input the falling one,
    // and past the fade (step 5) only the file is heard.
    for (const Case c :
         {Case{"file alone", kFadeFileAlone, 2, 1000},
          Case{"input fades in, start", kFadeInputIn, 0, 1000},
          Case{"input fades in, half", kFadeInputIn, 2, 1000 + at(2000, t.rising(128))},
          Case{"input fades in, done", kFadeInputIn, 4, 3000},
          Case{"cross-fade, half", kFadeCross, 2,
               at(1000, t.rising(128)) + at(2000, t.falling(128))},
          Case{"cross-fade, done", kFadeCross, 5, 1000}}) {
        SCOPED_TRACE(c.name);
        FilePlayer p;
        PlayerFormat f = Format();
        f.fadeMode = c.mode;
        f.fadeInBuffers = 4;
        f.fadeOutBuffers = 4;
        ASSERT_GT(OpenBytes(p, MakeWav(WavSpec{}, data), f), 0);
        CountingWriter writer;
        bool streaming = false;
        p.recordWriter = &writer;
        p.streamingOrSaving = [&] { return streaming; };
        p.SetPlaying(true);
        for (int i = 0; i <= c.step; ++i) {
            // Streaming is switched on only for the last call, so exactly one block reaches the
            // writer and it is the block checked below.
            streaming = i == c.step;
            // Each call returns kBuffer, the number of bytes in one record.
            EXPECT_EQ(p.FillRecord(block_.data(), 65536, input.data(), 2304), kBuffer);
        }
        EXPECT_NEAR(block_[0] >> 16, c.expect, 1);
        // Only the blocks played while streaming or saving reach the writer.
        EXPECT_EQ(writer.blocks, 1);
        EXPECT_EQ(writer.first, block_[0]);
        EXPECT_EQ(writer.samples, kBuffer / 4);
    }
}

TEST_F(FilePlayerTest, EndOfFileEndsThePlay) {
    FilePlayer p;
    ASSERT_EQ(OpenBytes(p, MakeWav(WavSpec{}, Ramp16(2000, 2)), Format()), 2000);
    int ended = 0;
    p.onEnd = [&] { ++ended; };
    p.SetPlaying(true);
    EXPECT_TRUE(p.LocalPlayMode());
    // 2000 frames fill the first buffer with 1152 frames. The second call gets the remaining 848,
    // reaches the end, leaves local play and calls onEnd once.
    p.FillRecord(block_.data(), 65536, nullptr, 0);
    EXPECT_TRUE(p.LocalPlayMode());
    p.FillRecord(block_.data(), 65536, nullptr, 0);
    EXPECT_FALSE(p.LocalPlayMode());
    EXPECT_EQ(ended, 1);
    // Sample index 2 × 848 - 2 is the left sample of the last frame read, which is file frame
    // 1999. The sample after it is cleared.
    EXPECT_EQ(block_[2 * (2000 - 1152) - 2] >> 16, 1999);
    EXPECT_EQ(block_[2 * (2000 - 1152)], 0);
    EXPECT_NE(LogContents().find("InDoFilePlay psAudioRead GetEOF"), std::string::npos);
    // Nothing loaded: the record is cleared and the play ends.
    p.SetPlaying(true);
    EXPECT_FALSE(p.LocalPlayMode());
}

TEST_F(FilePlayerTest, NoAllocationPerBuffer) {
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("allocation counting needs the plain allocator");
    std::vector<uint8_t> data;
    for (int f = 0; f < 44100 * 3; ++f) Put16(data, static_cast<uint16_t>(f * 37));
    WavSpec s;
    s.channels = 1;
    s.rate = 44100;
    FilePlayer p;
    PlayerFormat f = Format(2, 48000);
    f.fadeMode = kFadeCross;
    f.fadeInBuffers = 10;
    f.fadeOutBuffers = 10;
    ASSERT_GT(OpenBytes(p, MakeWav(s, data), f), 0);
    PlayRange range;
    range.end = 44100 * 3;
    // The counted calls cover resampling from 44.1 kHz mono to 48 kHz stereo, a cross-fade and
    // jumps over two cuts.
    range.cuts = {Cut{10000, 20000, 0}, Cut{60000, 61000, 0}};
    range.length = 1;
    p.SetSegments(SegmentsOf(range));
    p.StartPlay(0);
    CountingWriter writer;
    p.recordWriter = &writer;
    p.streamingOrSaving = [] { return true; };
    const std::vector<int16_t> input(2304, 100);
    p.SetPlaying(true);
    test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) p.FillRecord(block_.data(), 65536, input.data(), 2304);
    EXPECT_EQ(counter.count(), 0u);
    // streamingOrSaving always returns true, so each of the 100 calls hands exactly one block to
    // the writer.
    EXPECT_EQ(writer.blocks, 100);
    EXPECT_TRUE(p.LocalPlayMode());
}

TEST(Mp2Check, FirstMismatchDecides) {
    codecs::CoderRates rates;
    rates.sampleRate = 48000;
    rates.SetCoderBitRate(9, false);  // 192 kbit/s
    // The expected header is taken from the coder's own header for 192 kbit/s at 48 kHz stereo.
    Mp2Stream stream{rates.mp2Header, 48000, 2};
    // A frame of the stream: MPEG-1 Layer II, no CRC, 192 kbit/s, 48 kHz, joint stereo.
    const uint8_t good[4] = {0xFF, 0xFD, 0xA4, 0x40};
    // A match returns nullptr. A mismatch returns the message of the first check that fails.
    EXPECT_EQ(CheckMp2Header(good, stream), nullptr);
    // An MPEG-1 Layer II frame is 144 × bit rate / sample rate bytes without padding: 144 × 192000
    // / 48000 = 576.
    EXPECT_EQ(Mp2FrameBytesOf(good), 576);
    struct Case {
        const char* name;
        uint8_t header[4];
        const char* message;
    };
    const Case cases[] = {
        {"no sync", {0x00, 0xFD, 0xA4, 0x40}, "No mp2 file"},
        {"layer III", {0xFF, 0xFB, 0xA4, 0x40}, "No mp2 file"},
        {"MPEG-2", {0xFF, 0xF5, 0xA4, 0x40}, "No mp2 file"},
        {"CRC", {0xFF, 0xFC, 0xA4, 0x40}, "CRC-check is On.\nNot supported."},
        {"CRC and bit rate", {0xFF, 0xFC, 0x84, 0x40}, "CRC-check is On.\nNot supported."},
        {"bit rate", {0xFF, 0xFD, 0x84, 0x40}, "Wrong bitrate."},
        {"44.1 kHz", {0xFF, 0xFD, 0xA0, 0x40}, "Wrong sample-rate."},
        {"mono", {0xFF, 0xFD, 0xA4, 0xC0}, "Wrong number of channels"},
    };
    for (const Case& c : cases) {
        const char* m = CheckMp2Header(c.header, stream);
        EXPECT_STREQ(m ? m : "(match)", c.message) << c.name;
    }
    // Once the stream is mono, the mono header passes and the stereo header fails on its channels.
    stream.channels = 1;
    const uint8_t mono[4] = {0xFF, 0xFD, 0xA4, 0xC0};
    EXPECT_EQ(CheckMp2Header(mono, stream), nullptr);
    EXPECT_STREQ(CheckMp2Header(good, stream), "Wrong number of channels");
}

TEST_F(FilePlayerTest, DelayedPlayPositionFromTheCues) {
    FifoRing ring;
    constexpr int64_t kStart = 1700000000LL * 1000000000LL;
    ring.SetClockForTest(kStart);
    ASSERT_TRUE(ring.Create(Path("fifo.w64"), kFifoModeOn, 48000, 2, 1, 32 * kFifoChunk));
    std::vector<uint8_t> chunk(kFifoChunk, 0);
    // Each write waits for a free chunk so that none of the 12 chunks is dropped and the first
    // chunk's cue is set.
    for (int i = 0; i < 12; ++i) {
        while (!ring.ChunkFree()) std::this_thread::yield();
        ring.Write(chunk.data(), chunk.size());
    }
    ASSERT_GE(ring.cueCount(), 1);
    const FifoCue cue = ring.cue(0);
    // Two minutes later, one minute of delay: halfway between the cue and now.
    const uint64_t now = cue.fileTime + 2 * 60 * 10000000ull;
    uint64_t position = 0;
    ASSERT_TRUE(DelayedPlayPosition(ring, 1, now, &position));
    // The position is interpolated linearly between the cue and the current write position, then
    // rounded down to a whole 4-byte stereo frame by & ~3.
    const uint64_t expect = (cue.ringPosition + (ring.position() - cue.ringPosition) / 2) & ~3ull;
    EXPECT_EQ(position, expect);
    EXPECT_NE(LogContents().find("delay play , Startloop="), std::string::npos);
    // Two minutes of delay need more than the ring holds yet.
    EXPECT_FALSE(DelayedPlayPosition(ring, 2, now + 60 * 10000000ull, &position));
    ring.Close();
}

}  // namespace
}  // namespace tavo::recording
