/*
 * Checks the recording helpers against fixed expectations: the file extension and PCM depth each
 * record type and encoder give, the exact bytes of a 44-byte WAV header, how 32-bit samples narrow
 * to 16 and 24 bits, how the RIFF walker reads good files and refuses bad ones, and how peaks map
 * onto the level history scale. MakeWav builds synthetic files in memory for the walker tests. It
 * can put an extra chunk before "fmt " that the walker must skip. Each parameterised suite names
 * its tests after the case's name field.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "recording/level_scale.h"
#include "recording/record_writer.h"
#include "recording/wav_format.h"

namespace tavo::recording {
namespace {

// One row of the extension table; pcmBits is compared only in rows whose recordType equals
// kRecordEncoded, so its 0 elsewhere is never checked.
struct ExtensionCase {
    const char* name;
    int recordType;
    int encoder;
    const char* extension;
    int pcmBits;
};

// gtest calls this to print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtensionTable : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTable, ExtensionAndPcmBits) {
    const ExtensionCase& c = GetParam();
    EXPECT_STREQ(RecordExtension(c.recordType, c.encoder), c.extension);
    // PcmBitsForEncodedType takes only the encoder, so it is checked only for rows that record
    // encoded takes.
    if (c.recordType == kRecordEncoded) {
        EXPECT_EQ(PcmBitsForEncodedType(c.encoder), c.pcmBits);
    }
}

// Record types 0 to 2 give ".wav" whatever the encoder; for type 3 the extension follows the
// encoder, and encoders whose take is PCM expect 16 or 24 bits.
INSTANTIATE_TEST_SUITE_P(
    Types, ExtensionTable,
    ::testing::Values(ExtensionCase{"StreamOnly", 0, codecs::kMp2, ".wav", 0},
                      ExtensionCase{"Wav16Mp2", 1, codecs::kMp2, ".wav", 0},
                      ExtensionCase{"Wav24Aac", 2, codecs::kAacLc, ".wav", 0},
                      ExtensionCase{"Mp2", 3, codecs::kMp2, ".mp2", 0},
                      ExtensionCase{"G722", 3, codecs::kG722, ".g722", 0},
                      ExtensionCase{"L16", 3, codecs::kL16, ".wav", 16},
                      ExtensionCase{"L24", 3, codecs::kL24, ".wav", 24},
                      ExtensionCase{"Ulcc", 3, codecs::kUlcc, ".wav", 16},
                      ExtensionCase{"Ulcc24", 3, codecs::kUlcc24, ".wav", 24},
                      ExtensionCase{"UlccSpch", 3, codecs::kUlccSpch, ".wav", 16},
                      ExtensionCase{"AacLc", 3, codecs::kAacLc, ".aac", 0},
                      ExtensionCase{"FdkLc", 3, codecs::kFdkAacLc, ".aac", 0},
                      // ADTS cannot carry AAC-LD/ELD: their takes are the PCM.
                      ExtensionCase{"FdkLd", 3, codecs::kFdkAacLd, ".wav", 16},
                      ExtensionCase{"FdkEld", 3, codecs::kFdkAacEld, ".wav", 16},
                      ExtensionCase{"OpusAudio", 3, codecs::kOpusAudio, ".opus", 0},
                      ExtensionCase{"OpusLowDelay", 3, codecs::kOpusLowDelay, ".opus", 0},
                      ExtensionCase{"OpusVoice", 3, codecs::kOpusVoice, ".opus", 0},
                      ExtensionCase{"Flac", 3, codecs::kFlac, ".flac", 0},
                      ExtensionCase{"G711A", 3, codecs::kG711A, ".wav", 0},
                      ExtensionCase{"G711U", 3, codecs::kG711U, ".wav", 0},
                      // No coder: the take is the PCM.
                      ExtensionCase{"Eaptx", 3, codecs::kEaptx, ".wav", 16},
                      ExtensionCase{"AacHeRef", 3, codecs::kAacHeRef, ".wav", 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WavHeader, BytesOf48kStereo16) {
    uint8_t h[kWavHeaderBytes];
    // The second argument is the whole file length: 4044 gives a RIFF size of 4044 - 8 = 4036
    // (0x0FC4) and a data size of 4044 - 44 = 4000 (0x0FA0).
    BuildWavHeader(WavFormat{2, 48000, 16}, 44 + 4000, h);
    // Fields are little-endian: rate 48000 is 0xBB80, byte rate 48000 × 2 × 2 = 192000 is
    // 0x02EE00, block align 4, then 16 bits.
    const uint8_t expected[kWavHeaderBytes] = {
        'R',  'I', 'F', 'F', 0xC4, 0x0F, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
        ' ',  16,  0,   0,   0,    1,    0,   2,   0,   0x80, 0xBB, 0,    0,   0x00, 0xEE,
        0x02, 0,   4,   0,   16,   0,    'd', 'a', 't', 'a',  0xA0, 0x0F, 0,   0};
    EXPECT_EQ(0, std::memcmp(h, expected, sizeof h));
    // 24-bit mono: block align 3, bytes per second 3 × rate; a new file has zero sizes.
    BuildWavHeader(WavFormat{1, 44100, 24}, 0, h);
    EXPECT_EQ(h[32], 3);
    EXPECT_EQ(h[34], 24);
    // Bytes 28 to 30 hold the low three bytes of the byte rate; 3 × 44100 = 132300 fits in them.
    EXPECT_EQ(h[28] | (h[29] << 8) | (h[30] << 16), 3 * 44100);
    // A length of 0 must leave both size fields at zero rather than producing 0 - 8 or 0 - 44.
    EXPECT_EQ(h[4] | h[5] | h[40] | h[41], 0);
}

// in is the 32-bit sample; out16 is the signed 16-bit result; out24 is the three output bytes read
// as an unsigned little-endian value.
struct ConversionCase {
    const char* name;
    int32_t in;
    int16_t out16;
    uint32_t out24;
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, SixteenSaturatesTwentyFourKeepsUpperBytes) {
    const ConversionCase& c = GetParam();
    uint8_t b[3];
    // The same three-byte buffer serves both conversions; the 16-bit result uses only its first
    // two bytes.
    ConvertTo16(&c.in, 1, b);
    EXPECT_EQ(static_cast<int16_t>(b[0] | (b[1] << 8)), c.out16);
    ConvertTo24(&c.in, 1, b);
    EXPECT_EQ(static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)), c.out24);
}

// 24 bits keeps the top three bytes, dropping the low byte (0x00017FFF gives 0x00017F); 16 bits
// rounds at half a step of 65536 (0x00018000 is 1.5 steps, giving 2) and saturates, so 0x7FFF8000,
// which would round to 32768, stays at 32767.
INSTANTIATE_TEST_SUITE_P(
    Samples, Conversions,
    ::testing::Values(ConversionCase{"Zero", 0, 0, 0},
                      ConversionCase{"PositiveFullScale", INT32_MAX, 32767, 0x7FFFFF},
                      ConversionCase{"JustBelowFullScale", 0x7FFF8000, 32767, 0x7FFF80},
                      ConversionCase{"NegativeFullScale", INT32_MIN, -32768, 0x800000},
                      ConversionCase{"RoundsUp", 0x00018000, 2, 0x000180},
                      ConversionCase{"RoundsDown", 0x00017FFF, 1, 0x00017F},
                      ConversionCase{"MinusOne", -65536, -1, 0xFFFF00}),
    [](const auto& info) { return std::string(info.param.name); });

// A header of a given format followed by data bytes, with chunks in between.
std::vector<uint8_t> MakeWav(int tag, int channels, int rate, int bits,
                             const std::vector<uint8_t>& extraChunk, uint32_t dataSize,
                             size_t dataPresent) {
    // The RIFF size is left at 0, and the extra chunk goes between "WAVE" and "fmt ". dataSize is
    // what the data chunk claims and dataPresent is how many zero bytes follow, so a test can make
    // the header claim more than exists.
    std::vector<uint8_t> w;
    auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        w.insert(w.end(), b, b + n);
    };
    auto u32 = [&](uint32_t v) { put(&v, 4); };
    auto u16 = [&](uint16_t v) { put(&v, 2); };
    put("RIFF", 4);
    u32(0);
    put("WAVE", 4);
    w.insert(w.end(), extraChunk.begin(), extraChunk.end());
    put("fmt ", 4);
    u32(16);
    u16(static_cast<uint16_t>(tag));
    u16(static_cast<uint16_t>(channels));
    u32(static_cast<uint32_t>(rate));
    // Byte rate and block align derive from channels × bits / 8; 2 channels at 24 bits give a
    // block align of 6.
    u32(static_cast<uint32_t>(rate * channels * bits / 8));
    u16(static_cast<uint16_t>(channels * bits / 8));
    u16(static_cast<uint16_t>(bits));
    put("data", 4);
    u32(dataSize);
    w.resize(w.size() + dataPresent, 0);
    return w;
}

TEST(WavWalker, ReadsFormatAndSkipsPaddedChunks) {
    // An odd-sized LIST chunk is followed by its pad byte.
    std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // The walker must step over the 8-byte LIST header, its 3 bytes and the pad byte, 12 bytes in
    // all.
    auto w = MakeWav(1, 2, 48000, 24, list, 600, 600);
    WavLayout layout;
    ASSERT_EQ(WalkWavBytes(w.data(), w.size(), &layout), WavWalk::kOk);
    EXPECT_EQ(layout.format, (WavFormat{2, 48000, 24}));
    // 12 for RIFF/WAVE, 12 for the padded LIST chunk, 24 for "fmt " with its 16-byte body, 8 for
    // the data chunk header: data starts at 56.
    EXPECT_EQ(layout.dataOffset, 12u + 12u + 24u + 8u);
    EXPECT_EQ(layout.dataBytes, 600u);
    EXPECT_TRUE(layout.dataIsLast);
}

struct BadWavCase {
    const char* name;
    std::vector<uint8_t> bytes;
    WavWalk expected;
};

void PrintTo(const BadWavCase& c, std::ostream* os) {
    *os << c.name;
}

class WalkerRefuses : public ::testing::TestWithParam<BadWavCase> {};

TEST_P(WalkerRefuses, BadInput) {
    const BadWavCase& c = GetParam();
    WavLayout layout;
    EXPECT_EQ(WalkWavBytes(c.bytes.data(), c.bytes.size(), &layout), c.expected);
}

// Takes the vector by value, so the source passed in is left untouched.
std::vector<uint8_t> Truncated(std::vector<uint8_t> w, size_t n) {
    w.resize(n);
    return w;
}
std::vector<uint8_t> ShortFmt() {
    auto w = MakeWav(1, 2, 48000, 16, {}, 4, 4);
    // With no extra chunk, offset 16 is the low byte of the fmt chunk's size field.
    w[16] = 14;  // fmt claims 14 bytes
    return w;
}

// Broken structure gives kMalformed: a 30-byte cut ends inside the fmt body, and a JUNK chunk
// claiming 0xFFFFFFFF bytes runs past the buffer. A readable but unhandled format (8 bits, tag 3,
// three channels) gives kUnsupported.
INSTANTIATE_TEST_SUITE_P(
    Files, WalkerRefuses,
    ::testing::Values(
        BadWavCase{"Empty", {}, WavWalk::kMalformed},
        BadWavCase{"TruncatedHeader", Truncated(MakeWav(1, 2, 48000, 16, {}, 4, 4), 30),
                   WavWalk::kMalformed},
        BadWavCase{
            "NotRiff", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, WavWalk::kMalformed},
        BadWavCase{"ChunkSizeNear4G",
                   MakeWav(1, 2, 48000, 16, {'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xFF}, 4, 4),
                   WavWalk::kMalformed},
        BadWavCase{"FmtShorterThan16", ShortFmt(), WavWalk::kMalformed},
        BadWavCase{"EightBit", MakeWav(1, 2, 48000, 8, {}, 4, 4), WavWalk::kUnsupported},
        BadWavCase{"Float", MakeWav(3, 2, 48000, 32, {}, 8, 8), WavWalk::kUnsupported},
        BadWavCase{"ThreeChannels", MakeWav(1, 3, 48000, 16, {}, 6, 6), WavWalk::kUnsupported}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WavWalker, LyingDataSizeIsCutToWhatIsThere) {
    // The data chunk claims 100000 bytes but only 10 follow; with a block align of 4 that leaves
    // two whole frames.
    auto w = MakeWav(1, 2, 32000, 16, {}, 100000, 10);
    WavLayout layout;
    ASSERT_EQ(WalkWavBytes(w.data(), w.size(), &layout), WavWalk::kOk);
    EXPECT_EQ(layout.format.sampleRate, 32000);
    EXPECT_EQ(layout.dataBytes, 8u);  // whole frames of the 10 bytes present
}

// A peak at or above 32767 gives 0, the top of the scale, and quiet input gives 79; the step is
// taken from the peak shifted right by 6, so 63 lands on 0.
TEST(LevelScale, HistoryScalePoints) {
    EXPECT_EQ(LevelHistoryIndex(0), 79);
    EXPECT_EQ(LevelHistoryIndex(63), 79);  // i = 0
    EXPECT_EQ(LevelHistoryIndex(32767), 0);
    EXPECT_EQ(LevelHistoryIndex(32768), 0);
    // -10 dB: index 30; -30 dB: 60 (i = 511 × 10^(-d/20)).
    EXPECT_EQ(LevelHistoryIndex(162 << 6), 30);
    EXPECT_EQ(LevelHistoryIndex(16 << 6), 60);
    EXPECT_EQ(LevelHistoryIndex(2 << 6), 78);  // -48.2 dB
    EXPECT_EQ(LevelHistoryIndex(1 << 6), 79);
    // The block holds 32-bit samples; the largest magnitude wins, so -(16000 << 16) outweighs 100
    // << 16, and it scales to 16000 on the 16-bit scale.
    const int32_t block[4] = {0, -(16000 << 16), 100 << 16, 0};
    EXPECT_EQ(BlockLevelByte(block, 4), LevelHistoryIndex(16000));
}

}  // namespace
}  // namespace tavo::recording
