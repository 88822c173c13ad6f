/*
 * Checks that, once warmed up, each codec type encodes through StreamWriterFeed into MainEncoder
 * and decodes through MainDecoder with no heap allocations beyond an expected count for that type.
 * Buffer sizes come from ComputeAudioSizes, as the engine would compute them. A 997 Hz tone is fed
 * block by block, and the sink stores every payload from the first 1050 blocks. Storing then
 * stops, and 1000 more blocks are fed while allocations are counted. After that, the stored
 * payloads are replayed cyclically through decoding and output conversion, with a lost frame every
 * tenth step, and allocations are counted again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/audio_sizes.h"
#include "codecs/codec_table.h"
#include "codecs/main_decoder.h"
#include "codecs/main_encoder.h"
#include "support/alloc_counter.h"
#include "support/skip.h"

namespace tavo::codecs {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Keeps every payload while filling (before counting); copies into one fixed buffer after.
class StoringSink : public CodedFrameSink {
  public:
    StoringSink() : scratch_(1 << 16) {}
    // Storing copies each payload into a new vector, which allocates. After store is cleared, the
    // bytes go into the 64 KiB scratch buffer that was allocated at construction, and any payload
    // longer than that buffer is cut to fit.
    void HandOff(const uint8_t* b, size_t n, size_t, int) override {
        if (store)
            payloads.emplace_back(b, b + n);
        else
            std::memcpy(scratch_.data(), b, std::min(n, scratch_.size()));
        ++calls;
    }
    bool store = true;
    size_t calls = 0;
    std::vector<std::vector<uint8_t>> payloads;

  private:
    std::vector<uint8_t> scratch_;
};

struct Steady {
    const char* name;
    int type, channels, bitrateIndex;
    bool from44100;  // through the 44.1 -> 48 kHz feed
    // libtwolame allocates (and frees) its bit-stream state inside every encode call; nothing
    // in the pipeline can avoid that one allocation per coded frame.
    int libraryAllocationsPerBlock = 0;
};

void PrintTo(const Steady& s, std::ostream* os) {
    *os << s.name;
}

class NoAllocationTest : public ::testing::TestWithParam<Steady> {};

TEST_P(NoAllocationTest, EncodeAndDecodeInSteadyState) {
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("sanitizer build");
    // Each parameter row supplies the type, the channel count, the bitrate index, the input rate
    // and the number of allocations the library is allowed per block.
    const Steady st = GetParam();
    // Sizes as the engine would run them.
    AudioSizes sizes;
    AudioSizeInputs in;
    in.encoderType = st.type;
    in.streamChannels = st.channels;
    in.sampleRateIndex = st.from44100 ? 0 : 1;
    in.profileRate = 48000;
    in.protocol = 34;
    ComputeAudioSizes(in, sizes);
    const int blockSamples = sizes.WAVEDATABUFFERSIZE / 4;
    const int frame = sizes.Convert_WSIZE;

    StoringSink sink;
    MainEncoder encoder;
    ASSERT_TRUE(
        encoder.EncoderInit(sink, st.type, 48000, st.bitrateIndex, st.channels == 2, frame, 34));
    StreamWriterFeed feed(encoder);
    feed.Start(st.from44100, 44100, frame, st.channels, blockSamples);

    std::vector<int32_t> block(blockSamples);
    const double inRate = st.from44100 ? 44100.0 : 48000.0;
    long n = 0;
    // Writes the same sample to every channel of each interleaved frame. n counts frames across
    // calls, so the tone keeps its phase from block to block. The value is a 16-bit-scale sample
    // of peak 12000, moved into the upper half by the factor 65536.
    auto nextBlock = [&] {
        for (int i = 0; i < blockSamples; i += st.channels, ++n) {
            const int32_t v =
                static_cast<int32_t>(std::lround(12000 * std::sin(2 * kPi * 997 * n / inRate))) *
                65536;
            for (int ch = 0; ch < st.channels; ++ch) block[i + ch] = v;
        }
    };
    constexpr int kWarmUp = 50, kCounted = 1000;
    for (int b = 0; b < kWarmUp + kCounted; ++b) {
        nextBlock();
        feed.Feed(block.data(), blockSamples);
    }
    // Decoding later opens the decoder with payloads[0] and replays payloads by index modulo their
    // count, so at least one payload must exist. This check asks for more than 50.
    ASSERT_GT(sink.payloads.size(), static_cast<size_t>(kWarmUp));

    // From here on, payloads stops growing. The check after the counted loop, calls >
    // payloads.size(), therefore proves that frames were still handed off while allocations were
    // being counted.
    sink.store = false;
    {
        test::AllocationCounter counter;
        for (int b = 0; b < kCounted; ++b) {
            nextBlock();
            feed.Feed(block.data(), blockSamples);
        }
        // For Mp2, with one library allocation per block, this expects exactly 1000 allocations.
        // For every other row it expects 0.
        EXPECT_EQ(counter.count(), static_cast<size_t>(kCounted) * st.libraryAllocationsPerBlock)
            << "encoding";
    }
    EXPECT_GT(sink.calls, sink.payloads.size());

    MainDecoder decoder;
    DecoderConfig config;
    config.type = st.type;
    config.channels = st.channels;
    config.protocol = 34;
    config.mp2Bitrate = TableBitrate(st.type, st.bitrateIndex, 48000);
    ASSERT_TRUE(decoder.DecoderInit(config, sink.payloads[0].data(), sink.payloads[0].size()));
    // The output target matches the rate the tone was generated at: 44100 or 48000.
    decoder.SetOutputTarget(st.from44100 ? 44100 : 48000);
    std::vector<int32_t> decoded(kMaxDecodedSamples), out(kMaxDecodedSamples);
    // Index i wraps modulo the number of stored payloads, so the 1000 counted decodes can run past
    // the stored count. Each decoded frame is then converted to 2-channel output, with room for
    // 32768 frames.
    auto decodeOne = [&](size_t i) {
        const auto& p = sink.payloads[i % sink.payloads.size()];
        const int frames =
            decoder.Decode(p.data(), static_cast<long>(p.size()), decoded.data(), decoded.size());
        decoder.ConvertToOutput(decoded.data(), frames, decoder.decodedChannels(),
                                decoder.decodedRate(), out.data(), 32768, 2);
        return frames;
    };
    // These warm-up decodes of payloads 0 to 49 fall outside the counter, so any one-time
    // allocations made on first use are excluded.
    for (size_t i = 0; i < kWarmUp; ++i) decodeOne(i);
    int decodedFrames = 0;
    {
        test::AllocationCounter counter;
        for (size_t i = kWarmUp; i < kWarmUp + kCounted; ++i) {
            decodedFrames += decodeOne(i);
            // The null, zero-length call is not added to decodedFrames. It only exercises the
            // lost-frame path inside the counted region.
            if (i % 10 == 0)
                decoder.Decode(nullptr, 0, decoded.data(), decoded.size());  // a loss now and then
        }
        EXPECT_EQ(counter.count(), 0u) << "decoding";
    }
    EXPECT_GT(decodedFrames, 0);
}

// Mp2 is the only row that sets libraryAllocationsPerBlock. Every other row relies on its default
// of 0.
INSTANTIATE_TEST_SUITE_P(
    Types, NoAllocationTest,
    ::testing::Values(Steady{"Mp2", kMp2, 2, 9, false, 1}, Steady{"G711A", kG711A, 1, 0, false},
                      Steady{"G711U", kG711U, 1, 0, true}, Steady{"G722", kG722, 1, 0, false},
                      Steady{"L16", kL16, 2, 0, true}, Steady{"L24", kL24, 1, 0, false},
                      Steady{"Ulcc", kUlcc, 2, 0, false}, Steady{"Ulcc24", kUlcc24, 1, 0, false},
                      Steady{"UlccSpch", kUlccSpch, 1, 0, false},
                      Steady{"Flac", kFlac, 2, 0, false},
                      Steady{"OpusLowDelay", kOpusLowDelay, 1, 6, false},
                      Steady{"OpusVoice", kOpusVoice, 1, 4, false},
                      Steady{"OpusAudio", kOpusAudio, 2, 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::codecs
