// Received MP2 streams whose frames differ from one another: padding slots at 44.1 and
// 22.05 kHz, joint stereo with its mode extension changing, CRC protection. The decoder's output
// must equal libmad's own decoding of the whole stream, however the frames are grouped into
// payloads.
#include <gtest/gtest.h>
#include <mad.h>
#include <twolame.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "codecs/mp2_codec.h"
#include "support/alloc_counter.h"

namespace tavo::codecs {
namespace {

constexpr double kPi = 3.14159265358979323846;
// 24 frames run three times through the eight tone steps and split evenly into payloads of one,
// two or three frames.
constexpr int kFrames = 24;

struct StreamCase {
    const char* name;
    int rate;
    int channels;
    TWOLAME_MPEG_mode mode;
    int kbps;
    bool crc;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

using Frames = std::vector<std::vector<uint8_t>>;

// One frame per 1152 samples: left noise, right a tone stepping up every frame, which makes
// the joint-stereo coder change its mode extension (and fall back to plain stereo) often.
Frames Encode(const StreamCase& c) {
    twolame_options* o = twolame_init();
    twolame_set_mode(o, c.mode);
    twolame_set_num_channels(o, c.channels);
    twolame_set_in_samplerate(o, c.rate);
    twolame_set_out_samplerate(o, c.rate);
    twolame_set_bitrate(o, c.kbps);
    // Padding is used where the rate needs it, so at 44.1 and 22.05 kHz the frames come in two
    // sizes, which the test checks.
    twolame_set_padding(o, TWOLAME_PAD_ALL);
    twolame_set_error_protection(o, c.crc ? TRUE : FALSE);
    EXPECT_EQ(twolame_init_params(o), 0);
    std::vector<short> left(kMp2FrameSamples), right(kMp2FrameSamples);
    std::vector<uint8_t> buf(16384);
    // A fixed seed for the linear congruential noise makes each case encode the same signal on
    // every run.
    uint32_t seed = 1;
    int64_t t = 0;
    Frames frames;
    for (int f = 0; f < kFrames; ++f) {
        // The tone steps up by 875 Hz per frame, from 1000 to 7125 Hz, then starts again; frame 3,
        // for example, uses 3625 Hz.
        const double tone = 1000 + 7000 * (f % 8) / 8.0;
        for (int i = 0; i < kMp2FrameSamples; ++i, ++t) {
            seed = seed * 1664525 + 1013904223;
            const double noise = (static_cast<int>(seed >> 16) - 32768) / 32768.0;
            const double s = std::sin(2 * kPi * tone * static_cast<double>(t) / c.rate);
            // Stereo puts noise on the left and the tone on the right, while mono mixes tone and
            // noise into its one channel.
            left[i] =
                static_cast<short>(c.channels == 2 ? 10000 * noise : 12000 * s + 2000 * noise);
            right[i] = static_cast<short>(10000 * s);
        }
        const int n =
            twolame_encode_buffer(o, left.data(), c.channels == 2 ? right.data() : nullptr,
                                  kMp2FrameSamples, buf.data(), static_cast<int>(buf.size()));
        EXPECT_GT(n, 0);
        // A negative return leaves an empty frame here, which the size check in the test then
        // rejects.
        frames.emplace_back(buf.begin(), buf.begin() + std::max(n, 0));
    }
    twolame_close(&o);
    return frames;
}

// Turns a libmad fixed-point sample into the decoder's format, a rounded 16-bit value in the upper
// half of an int32. It adds half a 16-bit step, clamps to [-1, 1), shifts down to 16 bits and
// multiplies by 65536.
int32_t To16In32(mad_fixed_t s) {
    s += static_cast<mad_fixed_t>(1) << (MAD_F_FRACBITS - 16);
    s = std::clamp<mad_fixed_t>(s, -MAD_F_ONE, MAD_F_ONE - 1);
    return static_cast<int32_t>(s >> (MAD_F_FRACBITS + 1 - 16)) * 65536;
}

// libmad left to itself: it finds each header, sizes and decodes the frame by it.
std::vector<int32_t> Reference(const std::vector<uint8_t>& file, int channels) {
    std::vector<uint8_t> data = file;
    // libmad needs MAD_BUFFER_GUARD bytes past the data before it decodes the last frame.
    data.resize(file.size() + MAD_BUFFER_GUARD, 0);
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    mad_stream_buffer(&stream, data.data(), data.size());
    std::vector<int32_t> out;
    // Decoding stops at the first error, which includes running out of data. Samples go out
    // interleaved, channel by channel for each sample.
    while (mad_frame_decode(&frame, &stream) == 0) {
        mad_synth_frame(&synth, &frame);
        for (unsigned i = 0; i < synth.pcm.length; ++i)
            for (int ch = 0; ch < channels; ++ch) out.push_back(To16In32(synth.pcm.samples[ch][i]));
    }
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    return out;
}

class Mp2Streams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Mp2Streams, PayloadsOfOneTwoAndThreeFramesDecodeLikeTheWholeStream) {
    const StreamCase& c = GetParam();
    const Frames frames = Encode(c);
    std::vector<uint8_t> file;
    std::set<size_t> sizes;
    std::set<int> modes;
    for (const auto& f : frames) {
        ASSERT_GE(f.size(), 4u);
        ASSERT_EQ(f[0], 0xFF);
        file.insert(file.end(), f.begin(), f.end());
        sizes.insert(f.size());
        modes.insert(f[3] >> 4);
    }
    // The fixture really has what the case is about.
    if (c.rate == 44100 || c.rate == 22050) {
        EXPECT_EQ(sizes.size(), 2u) << "padded and unpadded frames";
    }
    if (c.mode == TWOLAME_JOINT_STEREO) {
        EXPECT_GE(modes.size(), 3u) << "mode and mode extension change";
    }
    const std::vector<int32_t> reference = Reference(file, c.channels);
    // Each of the 24 frames must decode to 1152 samples per channel.
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames) * kMp2FrameSamples * c.channels);
    double energy = 0;
    for (int32_t s : reference) energy += std::pow(s / 65536.0, 2);
    // An RMS above 1000 in 16-bit units shows that the reference is not near silence.
    ASSERT_GT(std::sqrt(energy / reference.size()), 1000.0);

    for (size_t perPayload : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << perPayload << " frames per payload");
        Mp2Decoder decoder;
        DecoderConfig dc;
        dc.channels = c.channels;
        dc.sampleRate = c.rate;
        dc.mp2Bitrate = c.kbps * 1000;  // as the payload dispatch sets it from the header
        ASSERT_TRUE(decoder.Open(dc, frames[0].data(), frames[0].size()));
        std::vector<int32_t> decoded, out(kMaxDecodedSamples);
        size_t allocations = 0;
        // With 24 frames every grouping divides evenly, but min() in the check would also allow a
        // short last payload.
        for (size_t k = 0; k < frames.size(); k += perPayload) {
            std::vector<uint8_t> payload;
            for (size_t j = k; j < k + perPayload && j < frames.size(); ++j)
                payload.insert(payload.end(), frames[j].begin(), frames[j].end());
            test::AllocationCounter counter;
            const int n = decoder.Decode(payload.data(), payload.size(), out.data(), out.size());
            allocations += counter.count();
            ASSERT_EQ(n,
                      static_cast<int>(std::min(perPayload, frames.size() - k)) * kMp2FrameSamples)
                << "payload at frame " << k;
            decoded.insert(decoded.end(), out.begin(), out.begin() + n * c.channels);
            // FrameBytes must match the last frame of this payload; with three frames per payload,
            // k = 3 and n = 3456 point at frames[5].
            EXPECT_EQ(static_cast<size_t>(decoder.FrameBytes()),
                      frames[k + n / kMp2FrameSamples - 1].size());
        }
        // Exact equality: grouping frames into payloads must not change a single sample.
        EXPECT_TRUE(decoded == reference);
        if (test::kAllocationCountingAvailable) {
            EXPECT_EQ(allocations, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mp2Streams,
    ::testing::Values(StreamCase{"Joint192At48", 48000, 2, TWOLAME_JOINT_STEREO, 192, false},
                      StreamCase{"JointCrc192At48", 48000, 2, TWOLAME_JOINT_STEREO, 192, true},
                      StreamCase{"Stereo256At44100", 44100, 2, TWOLAME_STEREO, 256, false},
                      StreamCase{"Joint192At44100", 44100, 2, TWOLAME_JOINT_STEREO, 192, false},
                      StreamCase{"MonoCrc160At44100", 44100, 1, TWOLAME_MONO, 160, true},
                      StreamCase{"Joint96At22050", 22050, 2, TWOLAME_JOINT_STEREO, 96, false},
                      StreamCase{"MonoCrc128At48", 48000, 1, TWOLAME_MONO, 128, true}),
    ::testing::PrintToStringParamName());

// A frame whose header is damaged (here: it says Layer III) is still cut at the previous size
// and decoded under the previous header.
TEST(Mp2StreamDamage, HeaderThatIsNotLayerTwoKeepsThePreviousOne) {
    const StreamCase c{"Mono", 48000, 1, TWOLAME_MONO, 128, false};
    const Frames frames = Encode(c);
    std::vector<uint8_t> payload;
    for (int j = 0; j < 3; ++j) payload.insert(payload.end(), frames[j].begin(), frames[j].end());
    const std::vector<int32_t> reference = Reference(payload, 1);
    ASSERT_EQ(reference.size(), 3u * kMp2FrameSamples);
    // This is the second header byte of the second frame; the reference was taken just before,
    // from the undamaged frames.
    payload[frames[0].size() + 1] = 0xFB;
    Mp2Decoder decoder;
    DecoderConfig dc;
    dc.mp2Bitrate = 128000;
    ASSERT_TRUE(decoder.Open(dc, payload.data(), payload.size()));
    std::vector<int32_t> out(kMaxDecodedSamples);
    ASSERT_EQ(decoder.Decode(payload.data(), payload.size(), out.data(), out.size()),
              3 * kMp2FrameSamples);
    out.resize(reference.size());
    // The decoder's output matches libmad's decoding of the undamaged payload, so the damaged
    // header changes no sample.
    EXPECT_TRUE(out == reference);
}

}  // namespace
}  // namespace tavo::codecs
