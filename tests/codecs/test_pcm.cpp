/*
 * Tests the linear PCM encoder and decoder for the 16-bit and 24-bit types. The encoder takes
 * planar int32 samples and writes the upper 2 or 3 bytes of each sample in big-endian order,
 * interleaved frame by frame, and the decoder rebuilds interleaved int32 samples with the dropped
 * low bits set to zero. The parameterised fixture opens both sides in SetUp, and its tests check
 * round trips, handling of partial payloads and small capacities, large blocks and freedom from
 * allocation. Separate tests pin the exact wire layout and check that other codec types refuse to
 * open.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/pcm.h"
#include "support/alloc_counter.h"
#include "support/skip.h"

namespace tavo::codecs {
namespace {

class ByteSink : public CodedFrameSink {
public:
    // The 64 KiB reserve is larger than any block these tests encode; 512 samples of 3 bytes is
    // 1536. clear() keeps that capacity, so later inserts in the allocation test do not allocate.
    ByteSink() { bytes.reserve(1 << 16); }
    void HandOff(const uint8_t* data, size_t count, size_t maxChunk, int samples) override {
        bytes.insert(bytes.end(), data, data + count);
        lastMaxChunk = maxChunk;
        totalSamples += samples;
        ++calls;
    }
    std::vector<uint8_t> bytes;
    size_t lastMaxChunk = 0;
    int totalSamples = 0;
    int calls = 0;
};

struct PcmCase {
    const char* name;
    int type;
    int channels;
    int bytesPerSample;
    // A mask of the int32 bits that survive a round trip: the top 16 bits for L16 and the top 24
    // for L24.
    uint32_t keptBits;
};

void PrintTo(const PcmCase& c, std::ostream* os) {
    *os << c.name;
}

class PcmTest : public ::testing::TestWithParam<PcmCase> {
protected:
    void SetUp() override {
        EncoderConfig config;
        config.type = GetParam().type;
        config.channels = GetParam().channels;
        // 512 samples in total per frame, so 256 frames per channel in stereo.
        config.frameSize = 512 / GetParam().channels;
        ASSERT_TRUE(encoder.Open(config));
        DecoderConfig dconfig;
        dconfig.type = GetParam().type;
        dconfig.channels = GetParam().channels;
        ASSERT_TRUE(decoder.Open(dconfig, nullptr, 0));
    }
    PcmEncoder encoder{GetParam().type};
    PcmDecoder decoder{GetParam().type};
};

TEST_P(PcmTest, RoundTripKeepsTheUpperBytesExactly) {
    const int channels = GetParam().channels;
    const int frames = 512 / channels;
    std::mt19937 random(11);
    std::vector<int32_t> planar(frames * channels);
    for (auto& x : planar) x = static_cast<int32_t>(random());
    // Extreme values at the first two positions check that the sign and the top bits survive the
    // byte packing.
    planar[0] = INT32_MIN;
    planar[1] = INT32_MAX;

    ByteSink sink;
    encoder.Encode(planar.data(), static_cast<int>(planar.size()), sink);
    ASSERT_EQ(sink.calls, 1);
    // Expects one byte group per sample, for example 512 × 3 = 1536 bytes for L24. totalSamples
    // counts frames per channel: 256 in stereo.
    EXPECT_EQ(sink.bytes.size(), planar.size() * GetParam().bytesPerSample);
    EXPECT_EQ(sink.lastMaxChunk, sink.bytes.size());
    EXPECT_EQ(sink.totalSamples, frames);

    std::vector<int32_t> out(planar.size());
    ASSERT_EQ(decoder.Decode(sink.bytes.data(), sink.bytes.size(), out.data(), out.size()), frames);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // The input is planar (c * frames + i) and the output is interleaved (i * channels +
            // c).
            uint32_t want = static_cast<uint32_t>(planar[c * frames + i]) & GetParam().keptBits;
            ASSERT_EQ(static_cast<uint32_t>(out[i * channels + c]), want) << i << " " << c;
        }
    }
}

TEST_P(PcmTest, PartialTrailingFrameAndSmallCapacityAreIgnored) {
    const size_t frameBytes = GetParam().bytesPerSample * GetParam().channels;
    // Three whole frames plus one byte short of a fourth. For L24 stereo, frameBytes is 6, so 23
    // bytes decode to 3 frames.
    std::vector<uint8_t> payload(3 * frameBytes + frameBytes - 1, 0x7F);
    const int32_t kGuard = 0x11223344;
    std::vector<int32_t> out(16, kGuard);
    EXPECT_EQ(decoder.Decode(payload.data(), payload.size(), out.data(), out.size()), 3);
    // Capacity for one frame and a half: one frame only, nothing written behind it.
    std::fill(out.begin(), out.end(), kGuard);
    // For stereo, a capacity of 3 samples fits 1 frame. For mono, a capacity of 1 fits 1 frame, so
    // the expected count equals the capacity.
    size_t capacity = GetParam().channels + (GetParam().channels == 2 ? 1 : 0);
    EXPECT_EQ(decoder.Decode(payload.data(), payload.size(), out.data(), capacity),
              GetParam().channels == 2 ? 1 : static_cast<int>(capacity));
    for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard);
    // Fewer bytes than one frame decode to nothing.
    EXPECT_EQ(decoder.Decode(payload.data(), frameBytes - 1, out.data(), out.size()), 0);
}

TEST_P(PcmTest, BlocksLargerThanTheFrameAreSentWhole) {
    const int channels = GetParam().channels;
    const int frames = 5000;
    std::vector<int32_t> planar(frames * channels);
    // Values of i << 16 have their low 16 bits clear, so they survive even L16 masking exactly.
    // The largest is 9999 << 16, which still fits in int32.
    for (int i = 0; i < frames * channels; ++i) planar[i] = i << 16;
    ByteSink sink;
    encoder.Encode(planar.data(), static_cast<int>(planar.size()), sink);
    EXPECT_EQ(sink.totalSamples, frames);
    std::vector<int32_t> out(planar.size());
    ASSERT_EQ(decoder.Decode(sink.bytes.data(), sink.bytes.size(), out.data(), out.size()), frames);
    EXPECT_EQ(out[(frames - 1) * channels], (frames - 1) << 16);
    EXPECT_EQ(out[frames * channels - 1], (frames * channels - 1) << 16);
}

TEST_P(PcmTest, SteadyStateAllocatesNothing) {
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    std::vector<int32_t> block(512, 0x01020304);
    std::vector<int32_t> out(512);
    ByteSink sink;
    // The block, the output vector and the sink's reserve are all created before the counter
    // starts. Only Encode, Decode and clear() run inside it.
    test::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i) {
        sink.bytes.clear();
        encoder.Encode(block.data(), 512, sink);
        decoder.Decode(sink.bytes.data(), sink.bytes.size(), out.data(), out.size());
    }
    EXPECT_EQ(counter.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, PcmTest,
                         ::testing::Values(PcmCase{"L16Mono", kL16, 1, 2, 0xFFFF0000u},
                                           PcmCase{"L16Stereo", kL16, 2, 2, 0xFFFF0000u},
                                           PcmCase{"L24Mono", kL24, 1, 3, 0xFFFFFF00u},
                                           PcmCase{"L24Stereo", kL24, 2, 3, 0xFFFFFF00u}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcmLayoutTest, BigEndianUpperBytesWithStereoInterleaved) {
    struct Case {
        int type;
        int channels;
        std::vector<int32_t> planar;
        std::vector<uint8_t> wire;
    };
    const Case cases[] = {
        {kL16, 1, {0x12345678, -0x10000}, {0x12, 0x34, 0xFF, 0xFF}},
        {kL24, 1, {0x12345678}, {0x12, 0x34, 0x56}},
        // Planar L0 L1 R0 R1 goes out as L0 R0 L1 R1.
        {kL16, 2, {0x01000000, 0x02000000, 0x0A000000, 0x0B000000},
         {0x01, 0, 0x0A, 0, 0x02, 0, 0x0B, 0}},
        {kL24, 2, {0x010203FF, 0x0A0B0CFF}, {0x01, 0x02, 0x03, 0x0A, 0x0B, 0x0C}},
    };
    for (const Case& c : cases) {
        PcmEncoder encoder(c.type);
        EncoderConfig config;
        config.channels = c.channels;
        ASSERT_TRUE(encoder.Open(config));
        ByteSink sink;
        encoder.Encode(c.planar.data(), static_cast<int>(c.planar.size()), sink);
        EXPECT_EQ(sink.bytes, c.wire) << c.type << "/" << c.channels;
    }
}

// The type given to the constructor decides the outcome. Even with default configs, encoder and
// decoder alike refuse every type other than L16 and L24.
TEST(PcmLayoutTest, OnlyTheTwoLinearTypesOpen) {
    for (int type : {kG722, kUlcc, kFlac}) {
        PcmEncoder encoder(type);
        EXPECT_FALSE(encoder.Open(EncoderConfig{})) << type;
        PcmDecoder decoder(type);
        EXPECT_FALSE(decoder.Open(DecoderConfig{}, nullptr, 0)) << type;
    }
}

}  // namespace
}  // namespace tavo::codecs
