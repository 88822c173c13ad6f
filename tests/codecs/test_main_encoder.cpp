/*
 * Tests three pieces: the hand-off that routes coded bytes to a streaming server, to RTP packets
 * or to a recording; the main encoder that cuts blocks of 32-bit samples into codec frames; and
 * the feed that turns interleaved engine blocks into the encoder's planar input. Outputs and
 * FrameSink record every call they get, so each test compares what arrived with what went in.
 * Every test builds its own objects. MainHandOff is given its outputs, protocol and connection
 * state before HandOff, and MainEncoder is initialized before EncoderConvert or before a
 * StreamWriterFeed wraps it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/main_encoder.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace tavo::codecs {
namespace {

constexpr double kPi = 3.14159265358979323846;

// One captured hand-off: a copy of the bytes, plus the chunk limit and sample count that came with
// them.
struct Frame {
    std::vector<uint8_t> bytes;
    size_t maxChunk;
    int samples;
};

class FrameSink : public CodedFrameSink {
  public:
    void HandOff(const uint8_t* b, size_t n, size_t maxChunk, int samples) override {
        frames.push_back({std::vector<uint8_t>(b, b + n), maxChunk, samples});
    }
    std::vector<Frame> frames;
};

// One object implements all three outputs, so a test can pass it for every slot of SetOutputs and
// tell where the bytes went by which vector grew.
class Outputs : public StreamingOutput, public RtpOutput, public RecordOutput {
  public:
    bool SendToServer(const uint8_t* b, size_t n) override {
        streamed.emplace_back(b, b + n);
        return streamOk;
    }
    void SendRtp(const uint8_t* b, size_t n, int samples) override {
        packets.emplace_back(b, b + n);
        packetSamples.push_back(samples);
    }
    void WriteBytes(const uint8_t* b, size_t n) override { records.emplace_back(b, b + n); }

    // SendToServer returns this value, so setting it to false makes the next server send fail.
    bool streamOk = true;
    std::vector<std::vector<uint8_t>> streamed, packets, records;
    std::vector<int> packetSamples;
};

// Fills n bytes that count up from start and wrap past 255, e.g. Bytes(3, 254) gives 254, 255, 0.
// Different starts make consecutive buffers differ, so a joined result shows any loss or
// reordering.
std::vector<uint8_t> Bytes(size_t n, uint8_t start = 0) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

// ---- hand-off ----

TEST(MainHandOffTest, ConnectedKindsRouteTheBytes) {
    // packets lists the expected RTP packet sizes in order.
    struct Case {
        int protocol;
        size_t count, maxChunk;
        std::vector<size_t> packets;  // empty: streamed as one
    };
    // For the packetized protocols, count is cut into pieces of at most maxChunk: 2500 bytes with
    // a limit of 1000 give 1000, 1000 and 500, and 160 with 160 give a single packet. A maxChunk
    // of 0 expects all 900 bytes in one packet.
    const Case cases[] = {
        {0, 700, 200, {}},  // Icecast: all bytes at once
        {2, 700, 200, {}},  // Shoutcast
        {32, 2500, 1000, {1000, 1000, 500}},
        {34, 160, 160, {160}},
        {36, 900, 0, {900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("protocol " + std::to_string(c.protocol));
        Outputs out;
        MainHandOff handOff;
        handOff.SetOutputs(&out, &out, &out);
        handOff.SetProtocol(c.protocol);
        handOff.SetConnected(true);
        const auto bytes = Bytes(c.count);
        handOff.HandOff(bytes.data(), bytes.size(), c.maxChunk, 1152);
        if (c.packets.empty()) {
            ASSERT_EQ(out.streamed.size(), 1u);
            EXPECT_EQ(out.streamed[0], bytes);
            EXPECT_TRUE(out.packets.empty());
            continue;
        }
        ASSERT_EQ(out.packets.size(), c.packets.size());
        std::vector<uint8_t> joined;
        // Every packet carries the full sample count passed to HandOff, not a share of it, and the
        // packets joined together must equal the input in order.
        for (size_t i = 0; i < c.packets.size(); ++i) {
            EXPECT_EQ(out.packets[i].size(), c.packets[i]);
            EXPECT_EQ(out.packetSamples[i], 1152);
            joined.insert(joined.end(), out.packets[i].begin(), out.packets[i].end());
        }
        EXPECT_EQ(joined, bytes);
        EXPECT_TRUE(out.streamed.empty());
    }
}

// Before SetConnected(true), a hand-off neither streams nor records anything. After that,
// streamSendFailed reflects the latest server send, so it goes back to false once a send succeeds.
TEST(MainHandOffTest, StreamFailureIsReportedAndNothingGoesOutUnconnected) {
    Outputs out;
    MainHandOff handOff;
    handOff.SetOutputs(&out, &out, &out);
    handOff.SetProtocol(0);
    const auto bytes = Bytes(10);
    handOff.HandOff(bytes.data(), bytes.size(), 10, 1);
    EXPECT_TRUE(out.streamed.empty());
    EXPECT_TRUE(out.records.empty());
    handOff.SetConnected(true);
    out.streamOk = false;
    handOff.HandOff(bytes.data(), bytes.size(), 10, 1);
    EXPECT_TRUE(handOff.streamSendFailed());
    out.streamOk = true;
    handOff.HandOff(bytes.data(), bytes.size(), 10, 1);
    EXPECT_FALSE(handOff.streamSendFailed());
}

// Saving collects hand-off bytes into blocks of 8192 and writes each full block to the record
// output. StopSaving writes whatever partial block is left.
TEST(MainHandOffTest, SavingStagesBlocksOf8192) {
    Outputs out;
    MainHandOff handOff;
    handOff.SetOutputs(nullptr, nullptr, &out);
    handOff.StartSaving();
    std::vector<uint8_t> all;
    for (int i = 0; i < 7; ++i) {
        const auto bytes = Bytes(3000, static_cast<uint8_t>(i * 31));
        handOff.HandOff(bytes.data(), bytes.size(), 3000, 1152);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(out.records.size(), 2u);  // 21000 bytes: two full blocks
    // 7 × 3000 = 21000 bytes; two blocks take 16384, which leaves 4616 staged.
    EXPECT_EQ(handOff.staged(), 21000u - 2 * 8192);
    handOff.StopSaving();
    handOff.StopSaving();  // nothing left: written once only
    // The third record is the 4616-byte rest, so the records joined together equal the bytes of
    // all seven hand-offs.
    ASSERT_EQ(out.records.size(), 3u);
    std::vector<uint8_t> joined;
    for (const auto& r : out.records) {
        EXPECT_LE(r.size(), 8192u);
        joined.insert(joined.end(), r.begin(), r.end());
    }
    EXPECT_EQ(joined, all);
    // A new take starts with an empty stage.
    handOff.StartSaving();
    EXPECT_EQ(handOff.staged(), 0u);
}

// ---- main encoder ----

std::vector<int32_t> Ramp(int n, int32_t step) {
    // Values run step, 2·step, …, n·step. The first sample is already nonzero, so even a short
    // block drives the peak meter.
    std::vector<int32_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = (i + 1) * step;
    return v;
}

TEST(MainEncoderTest, OneCoderCallPerCodecFrame) {
    FrameSink sink;
    MainEncoder encoder;
    // Each 960-sample frame becomes one G.711 frame of 160 bytes and 160 samples, one sixth of
    // 960. A block of three frames must therefore give three hand-offs, not one.
    ASSERT_TRUE(encoder.EncoderInit(sink, kG711A, 48000, 0, false, 960, 32));
    const auto block = Ramp(3 * 960, 1 << 12);
    encoder.EncoderConvert(block.data(), static_cast<int>(block.size()));
    ASSERT_EQ(sink.frames.size(), 3u);
    for (const Frame& f : sink.frames) {
        EXPECT_EQ(f.bytes.size(), 160u);
        EXPECT_EQ(f.samples, 160);
    }
}

TEST(MainEncoderTest, StereoFramesStayPlanar) {
    FrameSink sink;
    MainEncoder encoder;
    // The input is planar, with all left samples of the block first and then all right ones. Frame
    // f takes left from block[256f…] and right from block[512 + 256f…], and L16 writes them as
    // interleaved big-endian 16-bit pairs, four bytes per stereo sample. For example, frame 1 at i
    // = 0 must read left 257 and right -257.
    ASSERT_TRUE(encoder.EncoderInit(sink, kL16, 48000, 0, true, 256, 32));
    // Two frames of 256: left samples 1..512, right samples -1..-512 (16-bit values).
    std::vector<int32_t> block(1024);
    for (int i = 0; i < 512; ++i) {
        block[i] = (i + 1) << 16;
        block[512 + i] = -(i + 1) * 65536;
    }
    encoder.EncoderConvert(block.data(), 1024);
    ASSERT_EQ(sink.frames.size(), 2u);
    for (int frame = 0; frame < 2; ++frame) {
        const auto& bytes = sink.frames[frame].bytes;
        ASSERT_EQ(bytes.size(), 1024u);
        EXPECT_EQ(sink.frames[frame].samples, 256);
        for (int i = 0; i < 256; ++i) {
            const int16_t left = static_cast<int16_t>(bytes[4 * i] << 8 | bytes[4 * i + 1]);
            const int16_t right = static_cast<int16_t>(bytes[4 * i + 2] << 8 | bytes[4 * i + 3]);
            ASSERT_EQ(left, frame * 256 + i + 1);
            ASSERT_EQ(right, -(frame * 256 + i + 1));
        }
    }
}

TEST(MainEncoderTest, TypesWithoutCoderProduceNothing) {
    // None of these types gets a coder, and neither does 40: EncoderInit returns false, and
    // converting a block hands nothing to the sink.
    for (int type : std::initializer_list<int>{kAacLdOld, kEaptx, kAacHeRef, kAacHeV2Ref, kAacRef,
                                               kFollowCaller, 40}) {
        FrameSink sink;
        MainEncoder encoder;
        EXPECT_FALSE(encoder.EncoderInit(sink, type, 48000, 3, true, 1024, 32)) << type;
        const auto block = Ramp(2048, 1 << 14);
        encoder.EncoderConvert(block.data(), 2048);
        EXPECT_TRUE(sink.frames.empty()) << type;
        EXPECT_GT(encoder.peakLeft(), 0) << "the meter runs without a coder";
    }
}

TEST(MainEncoderTest, PeakFollowersPerChannel) {
    FrameSink sink;
    MainEncoder encoder;
    encoder.EncoderInit(sink, kL16, 48000, 0, true, 256, 32);
    std::vector<int32_t> block(512, 0);
    // The left peak is negative, but the follower keeps its magnitude, 1 << 30.
    block[0] = -1 << 30;   // left peak
    block[256] = 1 << 28;  // right peak
    encoder.EncoderConvert(block.data(), 512);
    // 255 zeros after each peak: every one takes peak >> 16 away.
    int32_t left = 1 << 30, right = 1 << 28;
    // Starting from 1 << 30, the first zero takes away 16384. The loop repeats the same integer
    // steps, so the comparison with the encoder's followers is exact.
    for (int i = 0; i < 255; ++i) {
        left += (0 - left) >> 16;
        right += (0 - right) >> 16;
    }
    EXPECT_EQ(encoder.peakLeft(), left);
    EXPECT_EQ(encoder.peakRight(), right);
}

TEST(MainEncoderTest, LogLines) {
    test::TempDir tmp;
    // The log goes to a fresh temporary directory, so the search sees only this test's lines.
    LogConfig::SetPath(tmp / "TavoLog.txt");
    LogConfig::SetLevel(3);
    FrameSink sink;
    MainEncoder encoder;
    encoder.EncoderInit(sink, kG722, 48000, 5, false, 960, 34);
    const auto block = Ramp(960, 1000);
    encoder.EncoderConvert(block.data(), 960);
    encoder.EncoderExit();
    LogConfig::SetLevel(0);
    const std::string log = test::ReadFileBytes(tmp / "TavoLog.txt");
    // The init line shows kG722 as type 9, followed by the values passed to EncoderInit.
    EXPECT_NE(log.find("init encoder:9 sfreq:48000,mbrate:5,stereo:0,framesize:960"),
              std::string::npos);
    EXPECT_NE(log.find("Start convert 960 samples,encoder=9"), std::string::npos);
    EXPECT_NE(log.find("exit encoder"), std::string::npos);
    // EncoderExit drops the coder.
    EXPECT_FALSE(encoder.hasCoder());
}

// ---- stream-writer feeding ----

std::vector<int16_t> L16Samples(const std::vector<Frame>& frames) {
    // Reads each frame's bytes as big-endian 16-bit samples and concatenates them. An odd trailing
    // byte is ignored.
    std::vector<int16_t> out;
    for (const Frame& f : frames)
        for (size_t i = 0; i + 1 < f.bytes.size(); i += 2)
            out.push_back(static_cast<int16_t>(f.bytes[i] << 8 | f.bytes[i + 1]));
    return out;
}

TEST(StreamWriterFeedTest, StereoBlocksBecomePlanar) {
    FrameSink sink;
    MainEncoder encoder;
    encoder.EncoderInit(sink, kL16, 48000, 0, true, 256, 32);
    StreamWriterFeed feed(encoder);
    // Engine blocks hold 512 interleaved values for two channels. The feed must hand the encoder
    // planar frames, and L16 interleaves them again, so output sample i equals input i >> 16.
    feed.Start(false, 48000, 256, 2, 512);
    std::vector<int32_t> interleaved(512);
    // Left values are 3, 5, 7, … and right values -4, -6, -8, …, held in the upper 16 bits; index
    // 1, for example, holds -4 << 16.
    for (int i = 0; i < 512; ++i) interleaved[i] = (i % 2 ? -(i + 3) : i + 3) << 16;
    feed.Feed(interleaved.data(), 512);
    const auto samples = L16Samples(sink.frames);
    ASSERT_EQ(samples.size(), 512u);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(samples[i], interleaved[i] >> 16) << i;  // L16 interleaves again
}

TEST(StreamWriterFeedTest, ConvertsFrom44100InFramesOfF) {
    FrameSink sink;
    MainEncoder encoder;
    ASSERT_TRUE(encoder.EncoderInit(sink, kL16, 48000, 0, false, 512, 32));
    StreamWriterFeed feed(encoder);
    // Input arrives at 44100 Hz in blocks of 1024 and must leave on the encoder's 48000 Hz clock
    // in frames of 512.
    feed.Start(true, 44100, 512, 1, 1024);
    // 1 kHz at 44.1 kHz, half scale, in engine blocks of 1024 samples.
    std::vector<int32_t> block(1024);
    int n = 0;
    for (int b = 0; b < 44; ++b) {
        for (auto& x : block)
            x = static_cast<int32_t>(std::lround(16383.0 * std::sin(2 * kPi * 1000 * n++ / 44100)))
                << 16;
        feed.Feed(block.data(), 1024);
        // After every block, fewer than 512 + 64 frames stay carried over, so the feed passes on
        // each full frame instead of piling up input.
        EXPECT_LT(feed.carriedFrames(), 512 + 64);
    }
    for (const Frame& f : sink.frames) ASSERT_EQ(f.samples, 512);
    // 44 x 1024 input samples give 44 x 1024 x 48000 / 44100 output samples, in whole frames.
    const int outFrames = static_cast<int>(sink.frames.size());
    // 44 × 1024 = 45056 input samples scale to 49040 at 48 kHz, which is 95 whole frames of 512;
    // one frame either way is allowed.
    EXPECT_NEAR(outFrames, 44LL * 1024 * 48000 / 44100 / 512, 1);
    // The tone comes out at 1 kHz on the 48 kHz clock, at its level.
    const auto s = L16Samples(sink.frames);
    // Least-squares fit of a 1 kHz sine and cosine from output sample 100 onward. ss, cc and sc
    // form the normal-equation matrix, and xs and xc are the output's projections onto the two
    // waves.
    double ss = 0, cc = 0, xs = 0, xc = 0, sc = 0;
    for (size_t i = 100; i < s.size(); ++i) {
        const double sn = std::sin(2 * kPi * 1000 * i / 48000),
                     cs = std::cos(2 * kPi * 1000 * i / 48000);
        ss += sn * sn, cc += cs * cs, sc += sn * cs, xs += s[i] * sn, xc += s[i] * cs;
    }
    const double det = ss * cc - sc * sc;
    // Cramer's rule gives the sine and cosine amplitudes. Their hypotenuse is the tone's amplitude
    // whatever its phase, and it must lie within 1 % of 16383.
    const double level = std::hypot((xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det);
    EXPECT_NEAR(level, 16383.0, 16383.0 * 0.01);
}

}  // namespace
}  // namespace tavo::codecs
