/*
 * Checks the encoder-type table from several sides. The three name columns and the own-decoder
 * flag must match the literal lists they replaced. The factory must build the right adapters for
 * each type, and the bitrate lookups and allowed-bitrate lists must give the expected values. The
 * capability arrays are checked per compatibility number, along with CoderRates, whose setters
 * turn an index into a bitrate and, for MP2, a frame size and header. Types are the indices 0 to
 * 26, and any number outside that range must give empty names, null and no decoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "codecs/aac_he_adapter.h"
#include "codecs/adapter.h"
#include "codecs/codec_factory.h"
#include "codecs/codec_table.h"
#include "codecs/coder_rates.h"
#include "codecs/fdk_aac_adapter.h"
#include "codecs/flac_codec.h"
#include "codecs/g711.h"
#include "codecs/g722.h"
#include "codecs/mp2_codec.h"
#include "codecs/opus_codec.h"
#include "codecs/pcm.h"
#include "codecs/ulcc_adapter.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace tavo::codecs {
namespace {

// Collects a zero-terminated list of at most 32 entries. A list without a zero stops after 32.
std::vector<int32_t> ListOf(const int32_t* values) {
    std::vector<int32_t> out;
    for (int i = 0; i < 32 && values[i] != 0; ++i) out.push_back(values[i]);
    return out;
}

// Same for a BitrateList, stopping at the first zero or at the end of the list.
std::vector<int32_t> ListOf(const BitrateList& list) {
    std::vector<int32_t> out;
    for (int32_t v : list) {
        if (v == 0)
            break;
        out.push_back(v);
    }
    return out;
}

TEST(CodecTableTest, NamesOfTheThreeKinds) {
    EXPECT_STREQ(MainWindowName(kMp2), "mp2");
    EXPECT_STREQ(MainWindowName(kG711U), "G711-\xC2\xB5");
    EXPECT_STREQ(MainWindowName(kL24), "WAV");
    // A type with no main-window name gives an empty string, while ConfigListName gives null for a
    // type it does not list.
    EXPECT_STREQ(MainWindowName(kOpusAudio), "");
    EXPECT_STREQ(ConfigListName(kL16), "L16");
    EXPECT_STREQ(ConfigListName(kFdkAacEld), "AAC-ELD");
    EXPECT_EQ(ConfigListName(kEaptx), nullptr);
    EXPECT_EQ(ConfigListName(kUlccSpch), nullptr);
    EXPECT_STREQ(CapabilityName(kAacLdOld), "AAC-LDOLD");
    EXPECT_STREQ(CapabilityName(kUlccSpch), "ULCC-s");
    EXPECT_STREQ(CapabilityName(kOpusLowDelay), "Opus Low delay");
    EXPECT_STREQ(CapabilityName(kNoEncoding), "No encoding");
    EXPECT_STREQ(CapabilityName(99), "");
}

// The three name lists and the decoder split as they stood before the table, one literal per
// type: the table must give every one of them back unchanged.
TEST(CodecTableTest, TableGivesBackTheFormerLiteralLists) {
    // Entry t of each literal array belongs to encoder type t. Empty strings and nullptr mark the
    // types the former lists left blank.
    constexpr const char* kMainWindowNames[] = {"mp2",     "AAC-LD",     "AAC",
                                                "AAC-HE",  "AAC-HEv2",   "HQ SBR",
                                                "eAPTX",   "G711-a",     "G711-\xC2\xB5",
                                                "G722",    "WAV",        "ULCC",
                                                "ULCC-24", "AAC-HE Ref", "AAC-HEv2 Ref",
                                                "AAC Ref", "ULCC-Spch",  "FLAC",
                                                "",        "",           "",
                                                "WAV",     "",           "",
                                                "",        "",           ""};
    constexpr const char* kConfigListNames[] = {
        "MP2",        "AAC-LD", "AAC-LC",  "AAC-HE",         "AAC-HEv2",
        "HQ SBR",     nullptr,  "G711-a",  "G711-\xC2\xB5",  "G722",
        "L16",        "ULCC",   "ULCC-24", "AAC-HE Ref",     "AAC-HEv2 Ref",
        "AAC Ref",    nullptr,  "FLAC",    "OPUS Low Delay", "OPUS Voice",
        "OPUS Audio", "L24",    nullptr,   "AAC-LD",         "AAC-ELD",
        nullptr,      nullptr};
    constexpr const char* kCapabilityNames[] = {
        "MP2",    "AAC-LDOLD", "AAC",    "AAC-HE",  "AAC-HEv2",       "HQ SBR",     "eAPTX",
        "G711-A", "G711-u",    "G722",   "L16",     "ULCC",           "ULCC-24",    "AAC",
        "AAC",    "AAC",       "ULCC-s", "FLAC",    "Opus Low delay", "Opus Voice", "Opus Audio",
        "L24",    "AAC-LC",    "AAC-LD", "AAC-ELD", "Follow caller",  "No encoding"};
    constexpr int kFormerCount = 27;
    static_assert(std::size(kMainWindowNames) == kFormerCount);
    static_assert(std::size(kConfigListNames) == kFormerCount);
    static_assert(std::size(kCapabilityNames) == kFormerCount);

    // The static_asserts keep the three arrays the same length, and this ASSERT ends the test
    // before the loop can index past them if the type count changes.
    ASSERT_EQ(kEncoderTypeCount, kFormerCount);
    EXPECT_EQ(std::tuple_size_v<CodecCapsArray>, static_cast<size_t>(kFormerCount));
    for (int t = 0; t < kFormerCount; ++t) {
        EXPECT_STREQ(MainWindowName(t), kMainWindowNames[t]) << t;
        if (kConfigListNames[t]) {
            EXPECT_STREQ(ConfigListName(t), kConfigListNames[t]) << t;
        } else {
            EXPECT_EQ(ConfigListName(t), nullptr) << t;
        }
        EXPECT_STREQ(CapabilityName(t), kCapabilityNames[t]) << t;
        // Capability array 5 holds the same names as CapabilityName, type by type.
        EXPECT_STREQ(CodecCapsFor(5)[t].name, kCapabilityNames[t]) << t;
        // Former ranges: 7-12, 16-21 and the AAC types 2-5 and 22-24.
        const bool ownDecoder = (t >= 7 && t <= 12) || (t >= 16 && t <= 21) || (t >= 2 && t <= 5) ||
                                (t >= 22 && t <= 24);
        EXPECT_EQ(HasOwnDecoder(t), ownDecoder) << t;
    }
    // -1, 27 and larger numbers, including 254 and 255, all lie outside the table.
    for (int t : {-1, kFormerCount, 99, 254, 255}) {
        EXPECT_STREQ(MainWindowName(t), "") << t;
        EXPECT_EQ(ConfigListName(t), nullptr) << t;
        EXPECT_STREQ(CapabilityName(t), "") << t;
        EXPECT_FALSE(HasOwnDecoder(t)) << t;
    }
}

// Which adapter each type gets, as the two former switches chose them.
TEST(CodecTableTest, FactoryGivesEachTypeItsAdapters) {
    struct Case {
        int type;
        const std::type_info* encoder;  // nullptr: no encoder
        const std::type_info* decoder;  // nullptr: no decoder
    };
    // AAC-LD old decodes with the MP2 decoder but has no encoder. eAPTX, the reference AAC types,
    // kFollowCaller and kNoEncoding get neither.
    const Case cases[] = {
        {kMp2, &typeid(Mp2Encoder), &typeid(Mp2Decoder)},
        {kAacLdOld, nullptr, &typeid(Mp2Decoder)},
        {kAacLc, &typeid(AacHeEncoderAdapter), &typeid(AacHeDecoderAdapter)},
        {kAacHe, &typeid(AacHeEncoderAdapter), &typeid(AacHeDecoderAdapter)},
        {kAacHeV2, &typeid(AacHeEncoderAdapter), &typeid(AacHeDecoderAdapter)},
        {kHqSbr, &typeid(AacHeEncoderAdapter), &typeid(AacHeDecoderAdapter)},
        {kEaptx, nullptr, nullptr},
        {kG711A, &typeid(G711Encoder), &typeid(G711Decoder)},
        {kG711U, &typeid(G711Encoder), &typeid(G711Decoder)},
        {kG722, &typeid(G722Encoder), &typeid(G722Decoder)},
        {kL16, &typeid(PcmEncoder), &typeid(PcmDecoder)},
        {kUlcc, &typeid(UlccEncoder), &typeid(UlccDecoder)},
        {kUlcc24, &typeid(UlccEncoder), &typeid(UlccDecoder)},
        {kAacHeRef, nullptr, nullptr},
        {kAacHeV2Ref, nullptr, nullptr},
        {kAacRef, nullptr, nullptr},
        {kUlccSpch, &typeid(UlccEncoder), &typeid(UlccDecoder)},
        {kFlac, &typeid(FlacEncoder), &typeid(FlacDecoder)},
        {kOpusLowDelay, &typeid(OpusEncoderAdapter), &typeid(OpusDecoderAdapter)},
        {kOpusVoice, &typeid(OpusEncoderAdapter), &typeid(OpusDecoderAdapter)},
        {kOpusAudio, &typeid(OpusEncoderAdapter), &typeid(OpusDecoderAdapter)},
        {kL24, &typeid(PcmEncoder), &typeid(PcmDecoder)},
        {kFdkAacLc, &typeid(FdkAacEncoderAdapter), &typeid(FdkAacDecoderAdapter)},
        {kFdkAacLd, &typeid(FdkAacEncoderAdapter), &typeid(FdkAacDecoderAdapter)},
        {kFdkAacEld, &typeid(FdkAacEncoderAdapter), &typeid(FdkAacDecoderAdapter)},
        {kFollowCaller, nullptr, nullptr},
        {kNoEncoding, nullptr, nullptr},
        {-1, nullptr, nullptr},
        {99, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Encoder> encoder = CreateEncoder(c.type);
        const std::unique_ptr<Decoder> decoder = CreateDecoder(c.type);
        ASSERT_EQ(encoder != nullptr, c.encoder != nullptr) << c.type;
        ASSERT_EQ(decoder != nullptr, c.decoder != nullptr) << c.type;
        if (encoder) {
            // typeid on a reference to a polymorphic class gives the dynamic type, so this
            // compares the class actually built rather than Encoder.
            const Encoder& made = *encoder;
            EXPECT_EQ(typeid(made), *c.encoder) << c.type;
        }
        if (decoder) {
            const Decoder& made = *decoder;
            EXPECT_EQ(typeid(made), *c.decoder) << c.type;
        }
    }
}

TEST(CodecTableTest, BitrateTables) {
    // The AAC table runs from 16000 at index 0 to 256000 at index 14, and any higher index gives
    // that last entry.
    EXPECT_EQ(AacTableBitrate(0), 16000);
    EXPECT_EQ(AacTableBitrate(14), 256000);
    EXPECT_EQ(AacTableBitrate(15), 256000);
    EXPECT_EQ(AacTableBitrate(200), 256000);
    // The MP2 table depends on the sample rate. Index 13 is 384000 at 48 kHz but 160000 at 24 kHz,
    // and index 14 is past the end, giving 0.
    EXPECT_EQ(Mp2TableBitrate(13, 48000), 384000);
    EXPECT_EQ(Mp2TableBitrate(13, 24000), 160000);
    EXPECT_EQ(Mp2TableBitrate(14, 48000), 0);
    // TableBitrate picks the table by type. AAC-LD old reads the MP2 table (index 3 gives 64000),
    // and Opus audio reads the AAC table (index 3 gives 32000).
    EXPECT_EQ(TableBitrate(kAacLdOld, 3, 48000), 64000);
    EXPECT_EQ(TableBitrate(kOpusAudio, 3, 48000), 32000);
}

TEST(CodecTableTest, AllowedBitrates) {
    struct Case {
        int type, channels, rate;
        std::vector<int32_t> expected;
    };
    // Types are given as numbers. MP2 (0) and FLAC (17) return a list holding only -1. The Opus
    // audio stereo list ends at 256000 at 44.1 kHz but at 384000 at 48 kHz.
    const Case cases[] = {
        {3, 2, 48000, {12000, 14000, 16000, 20000, 24000, 32000, 40000, 48000, 56000, 64000}},
        {8, 1, 48000, {64000}},
        {10, 2, 48000, {1536000}},
        {11, 2, 48000, {492000}},
        {11, 1, 48000, {252000}},
        {12, 2, 44100, {496125}},
        {12, 1, 48000, {276000}},
        {16, 1, 48000, {51200}},
        {20,
         2,
         48000,
         {64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000, 384000}},
        {20, 2, 44100, {64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000}},
        {20,
         1,
         48000,
         {16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000,
          192000}},
        {21, 1, 96000, {2304000}},
        {22, 1, 48000, {56000, 64000, 80000, 96000, 128000, 192000, 256000}},
        {23, 2, 48000, {76000, 96000, 128000, 192000, 256000, 384000}},
        {24, 1, 48000, {18000, 24000, 32000, 40000, 48000, 56000, 64000}},
        {0, 2, 48000, {-1}},
        {17, 2, 48000, {-1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListOf(AllowedBitrates(c.type, c.channels, c.rate)), c.expected)
            << "type " << c.type << " channels " << c.channels << " rate " << c.rate;
}

TEST(CodecTableTest, MainWindowBitrate) {
    // The arguments are type, channel count and an index. For MP2, index 7 gives the same 128000
    // that SetBitRate(7) sets below.
    EXPECT_EQ(MainWindowBitrate(0, 2, 7), 128000);
    EXPECT_EQ(MainWindowBitrate(1, 2, 0), 32000);
    EXPECT_EQ(MainWindowBitrate(13, 2, 6), 64000);
    EXPECT_EQ(MainWindowBitrate(9, 1, 3), 64000);
    EXPECT_EQ(MainWindowBitrate(12, 2, 3), 1536000);
    EXPECT_EQ(MainWindowBitrate(16, 1, 3), 256000);
    EXPECT_EQ(MainWindowBitrate(17, 2, 3), 768000);
    EXPECT_EQ(MainWindowBitrate(21, 1, 3), 1152000);
    EXPECT_EQ(MainWindowBitrate(20, 2, 3), 64000);
}

TEST(CodecTableTest, BitrateIndexFor) {
    // Reverse lookup of a bitrate's index in the type's table. It gives -1 when the value is
    // absent or the type has no such table; 20000 is found for type 1 but not for MP2.
    EXPECT_EQ(BitrateIndexFor(0, 384000), 13);
    EXPECT_EQ(BitrateIndexFor(0, 20000), -1);
    EXPECT_EQ(BitrateIndexFor(1, 20000), 1);
    EXPECT_EQ(BitrateIndexFor(5, 256000), 14);
    EXPECT_EQ(BitrateIndexFor(19, 64000), 6);
    EXPECT_EQ(BitrateIndexFor(22, 64000), -1);
    EXPECT_EQ(BitrateIndexFor(7, 64000), -1);
}

TEST(CodecTableTest, CapabilityArraySelection) {
    // CodecCapsFor returns one of several static arrays, so addresses are compared. 1, 21 and 24
    // share one array, 0 and 7 share the default, and 2, 5, 25 and 33 each differ from those.
    const CodecCapsArray* narrow = &CodecCapsFor(1);
    EXPECT_EQ(&CodecCapsFor(21), narrow);
    EXPECT_EQ(&CodecCapsFor(24), narrow);
    EXPECT_NE(&CodecCapsFor(25), narrow);
    EXPECT_EQ(&CodecCapsFor(0), &CodecCapsFor(7));  // every other number: the default array
    EXPECT_NE(&CodecCapsFor(33), &CodecCapsFor(0));
    EXPECT_NE(&CodecCapsFor(5), &CodecCapsFor(0));
    EXPECT_NE(&CodecCapsFor(2), &CodecCapsFor(0));
}

TEST(CodecTableTest, CapabilityContents) {
    struct Case {
        int compatibility, type;
        const char* name;
        const char* label;
        std::vector<int32_t> channels, rates;
    };
    const std::vector<int32_t> six = {44100, 48000, 88200, 96000, 176400, 192000};
    const Case cases[] = {
        {5, 0, "MP2", "MP2", {1, 2}, {16000, 24000, 32000, 44100, 48000}},
        {5, 1, "AAC-LDOLD", "NI", {}, {44100, 48000}},
        {5, 2, "AAC", "AAC-LC", {1, 2}, {44100, 48000}},
        {5, 4, "AAC-HEv2", "AAC-HEv2", {2}, {44100, 48000}},
        {5, 7, "G711-A", "G711-A", {1}, {48000}},
        {5, 10, "L16", "Linear 16 bit", {1, 2}, {44100, 48000}},
        {5, 13, "AAC", "NI", {}, {}},
        {5, 17, "FLAC", "FLAC", {1, 2}, {48000}},
        {5, 21, "L24", "Linear 24 bit", {1, 2}, six},
        {5, 22, "AAC-LC", "AAC", {1, 2}, {44100, 48000}},
        {5, 25, "Follow caller", "Follow caller", {-1}, {-1}},
        {0, 0, "MP2", "NI", {1, 2}, {32000, 44100, 48000}},
        {0, 3, "AAC-HE", "AAC-HE", {1, 2}, {44100, 48000}},
        {0, 12, "ULCC-24", "ULCC-24", {1, 2}, six},
        {0, 17, "FLAC", "NI", {1, 2}, {48000}},
        {0, 22, "AAC-LC", "AAC-LC", {1, 2}, {44100, 48000}},
        {33, 20, "Opus Audio", "NI", {1, 2}, {48000}},
        {33, 16, "ULCC-s", "ULCC-s", {1}, {48000}},
        {2, 11, "ULCC", "ULCC", {}, {44100, 48000}},
        {2, 12, "ULCC-24", "NI", {1, 2}, six},
        {2, 16, "ULCC-s", "ULCC-s", {}, {48000}},
        {2, 24, "AAC-ELD", "AAC-ELD", {}, {44100, 48000}},
        {2, 22, "AAC-LC", "AAC-LC", {1, 2}, {44100, 48000}},
        {1, 1, "AAC-LD", "NI", {}, {44100, 48000}},
        {1, 9, "G722", "G722", {1}, {48000}},
        {1, 11, "ULCC", "ULCC", {1, 2}, {44100, 48000}},
        {1, 10, "L16", "NI", {1, 2}, {44100, 48000}},
        {1, 26, "No encoding", "No encoding", {}, {}},
    };
    // Channels and rates are zero-terminated like the bitrate lists. Follow caller lists -1 for
    // both, and an empty vector means the array lists nothing there.
    for (const Case& c : cases) {
        const CodecCaps& caps = CodecCapsFor(c.compatibility)[c.type];
        SCOPED_TRACE("compatibility " + std::to_string(c.compatibility) + " type " +
                     std::to_string(c.type));
        EXPECT_STREQ(caps.name, c.name);
        EXPECT_STREQ(caps.label, c.label);
        EXPECT_EQ(ListOf(caps.channels), c.channels);
        EXPECT_EQ(ListOf(caps.rates), c.rates);
        // Every reserved word must be zero in each array checked.
        EXPECT_EQ(caps.reserved[0] | caps.reserved[1] | caps.reserved[2] | caps.reserved[3], 0);
    }
}

// ---- coder rates ----

class CoderRatesTest : public ::testing::Test {
  protected:
    // Each test logs at level 1 to a file in its own temporary directory. TearDown sets the level
    // back to 0 so that logging stops when the test ends.
    void SetUp() override {
        LogConfig::SetPath(tmp_ / "TavoLog.txt");
        LogConfig::SetLevel(1);
    }
    void TearDown() override { LogConfig::SetLevel(0); }
    std::string LogText() const { return test::ReadFileBytes(tmp_ / "TavoLog.txt"); }

    test::TempDir tmp_;
};

TEST_F(CoderRatesTest, SetBitRateMp2AcceptsUpToEleven) {
    CoderRates rates;
    rates.encoderType = kMp2;
    rates.SetBitRate(7);
    EXPECT_EQ(rates.bitrateIndex, 7);
    EXPECT_EQ(rates.bitrate, 128000);
    EXPECT_EQ(rates.mp2Header, (8u << 20) | 0xC004FDFFu);
    // Indexes above 11 and below 0 are refused for MP2. Each refusal is logged and leaves index 7
    // and its bitrate in place.
    for (int refused : {12, 13, -1}) {
        rates.SetBitRate(refused);
        EXPECT_EQ(rates.bitrateIndex, 7) << refused;
    }
    EXPECT_NE(LogText().find("SetBitRate 12"), std::string::npos);
}

TEST_F(CoderRatesTest, SetBitRateCompressedClampsIntoTheAacTable) {
    CoderRates rates;
    rates.encoderType = kOpusAudio;
    // For this type an index past 14 is clamped to 14 rather than refused.
    rates.SetBitRate(20);
    EXPECT_EQ(rates.bitrateIndex, 14);
    EXPECT_EQ(rates.bitrate, 256000);
    rates.SetBitRate(6);
    EXPECT_EQ(rates.bitrate, 64000);
}

TEST_F(CoderRatesTest, SetCoderBitRateMp2) {
    CoderRates rates;
    rates.encoderType = kMp2;
    rates.sampleRate = 48000;
    rates.buffersPerSecond = 41;
    // Frame bytes are bitrate × 1152 / sample rate / 8, so 384000 × 1152 / 48000 / 8 = 1152. Coded
    // bytes per buffer are bitrate / (buffersPerSecond × 8), so 384000 / 328 = 1170.
    ASSERT_TRUE(rates.SetCoderBitRate(13, false));
    EXPECT_EQ(rates.bitrate, 384000);
    EXPECT_EQ(rates.mp2FrameBytes, 1152);
    EXPECT_EQ(rates.codedBytesPerBuffer, 384000 / (41 * 8));
    EXPECT_EQ(rates.mp2Header, 0xC0E4FDFFu);
    EXPECT_NE(LogText().find("mp2framenrbyte@SetCoderBitRate=1152"), std::string::npos);

    rates.sampleRate = 44100;
    ASSERT_TRUE(rates.SetCoderBitRate(7, false));
    EXPECT_EQ(rates.mp2FrameBytes, 128000 * 1152 / 44100 / 8);  // 417

    // Below 32 kHz: the low-frequency table and the MPEG-2 header.
    rates.sampleRate = 24000;
    // At 24 kHz index 3 reads 32000 from the low-frequency table, and 32000 × 1152 / 24000 / 8 =
    // 192.
    ASSERT_TRUE(rates.SetCoderBitRate(3, false));
    EXPECT_EQ(rates.bitrate, 32000);
    EXPECT_EQ(rates.mp2FrameBytes, 192);
    EXPECT_EQ(rates.mp2Header, (4u << 20) | 0xC004F5FFu);

    // An out-of-range index returns false and keeps the last accepted index, 3.
    EXPECT_FALSE(rates.SetCoderBitRate(14, false));
    EXPECT_FALSE(rates.SetCoderBitRate(-1, false));
    EXPECT_EQ(rates.bitrateIndex, 3);
}

TEST_F(CoderRatesTest, SetCoderBitRateCompressed) {
    CoderRates rates;
    rates.encoderType = kOpusVoice;
    // Opus voice reads the AAC table, where index 4 gives 48000. An index of 30 is clamped to the
    // last entry, 256000, and still returns true.
    EXPECT_TRUE(rates.SetCoderBitRate(4, true));
    EXPECT_EQ(rates.bitrate, 48000);
    EXPECT_TRUE(rates.SetCoderBitRate(30, true));
    EXPECT_EQ(rates.bitrate, 256000);
}

}  // namespace
}  // namespace tavo::codecs
