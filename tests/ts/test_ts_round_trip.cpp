// Mux then demux: the codec's own coded frames come back byte for byte with their times, and
// decode to the tone; the bytes are whole packets in messages whatever pieces they arrive in.
#include <gtest/gtest.h>

#include "ts/ts.h"
#include "ts_fixtures.h"

namespace tavo::test {
namespace {

class TsRoundTrip : public ::testing::TestWithParam<TsFormat> {};

TEST_P(TsRoundTrip, FramesComeBackAndDecodeToTheTone) {
    const TsFormat& f = GetParam();
    const PayloadSink coded = EncodeTone(f, 1.0);
    ASSERT_GT(coded.packets.size(), 10u);
    const std::vector<uint8_t> bytes = MuxFrames(MuxConfigFor(f, "Studio One"), coded);
    ASSERT_EQ(bytes.size() % ts::kTsPacketBytes, 0u);
    for (size_t i = 0; i < bytes.size(); i += ts::kTsPacketBytes)
        ASSERT_EQ(bytes[i], 0x47) << "packet " << i / ts::kTsPacketBytes;

    // Pieces that split packets and headers anywhere, and one byte at a time.
    for (size_t chunk : {size_t{1}, size_t{100}, size_t{1316}, size_t{5000}}) {
        SCOPED_TRACE(chunk);
        const Demuxed d = DemuxBytes(bytes, chunk);
        EXPECT_TRUE(d.allFedOk) << d.error;
        ASSERT_EQ(d.frames.size(), coded.packets.size());
        EXPECT_GE(d.frames[0].pts, 0);
        EXPECT_LT(d.frames[0].pts, 48000 / 2);
        int64_t pts = 0;
        for (size_t i = 0; i < d.frames.size(); ++i) {
            const DemuxedFrame& fr = d.frames[i];
            EXPECT_EQ(fr.audio, f.audio);
            EXPECT_EQ(fr.sampleRate, 48000);
            if (f.audio == ts::TsAudio::S302m) {
                // 302M always carries pairs: mono comes back as two equal channels.
                EXPECT_EQ(fr.channels, 2);
                EXPECT_EQ(fr.bits, f.bits);
                const size_t bps = static_cast<size_t>(f.bits / 8);
                if (f.channels == 2) {
                    EXPECT_EQ(fr.data, coded.packets[i]);
                } else {
                    ASSERT_EQ(fr.data.size(), 2 * coded.packets[i].size());
                    for (size_t s = 0; s < coded.packets[i].size() / bps; ++s)
                        for (size_t b = 0; b < bps; ++b) {
                            ASSERT_EQ(fr.data[2 * s * bps + b], coded.packets[i][s * bps + b]);
                            ASSERT_EQ(fr.data[(2 * s + 1) * bps + b],
                                      coded.packets[i][s * bps + b]);
                        }
                }
            } else {
                EXPECT_EQ(fr.channels, f.channels);
                EXPECT_EQ(fr.data, coded.packets[i]) << "frame " << i;
            }
            // The muxer puts its buffer delay on every stamp; the steps stay the frames'.
            EXPECT_EQ(fr.pts - d.frames[0].pts, pts) << "frame " << i;
            pts += coded.samples[i];
        }
    }

    const Demuxed d = DemuxBytes(bytes, 1316);
    int channels = 0;
    const std::vector<int32_t> pcm = DecodeFrames(d.frames, channels);
    ASSERT_GT(channels, 0);
    const ToneMeasure m = MeasureTone(pcm, channels, 0, 48000, 4800);
    EXPECT_NEAR(m.frequency, 1000.0, 5.0);
    EXPECT_GT(m.rms, 5000.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, TsRoundTrip, ::testing::ValuesIn(kTsFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A receiver that joins mid-stream starts at the next tables and the next whole frame.
TEST(TsDemuxer, JoinsALiveStreamInTheMiddle) {
    const TsFormat& f = kTsFormats[2];  // MP2
    const PayloadSink coded = EncodeTone(f, 2.0);
    const std::vector<uint8_t> bytes = MuxFrames(MuxConfigFor(f, "Mid"), coded);
    // Start a little after a second, not on a packet boundary.
    const std::vector<uint8_t> tail(
        bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 + 77), bytes.end());
    const Demuxed d = DemuxBytes(tail, 1316);
    ASSERT_FALSE(d.frames.empty());
    EXPECT_LT(d.frames.size(), coded.packets.size() / 2 + 1);
    // Every frame delivered is one the encoder made, at its own time.
    const size_t first = coded.packets.size() - d.frames.size();
    const int64_t offset = d.frames[0].pts - static_cast<int64_t>(first) * 1152;
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, 48000 / 2);
    for (size_t i = 0; i < d.frames.size(); ++i) {
        EXPECT_EQ(d.frames[i].data, coded.packets[first + i]);
        EXPECT_EQ(d.frames[i].pts, static_cast<int64_t>(first + i) * 1152 + offset);
    }
}

// What the muxer refuses, each with the reason.
TEST(TsMuxer, RefusesWhatItCannotCarry) {
    struct Case {
        ts::TsAudio audio;
        int rate, channels, bits;
    } const cases[] = {
        {ts::TsAudio::S302m, 44100, 2, 16},  // 302M is 48 kHz
        {ts::TsAudio::S302m, 48000, 2, 20},  // L16 or L24 only
        {ts::TsAudio::Opus, 32000, 2, 0},    {ts::TsAudio::Mp2, 48000, 3, 0},
        {ts::TsAudio::AacAdts, 48000, 0, 0},
    };
    for (const Case& c : cases) {
        ts::TsMuxConfig config;
        config.audio = c.audio;
        config.sampleRate = c.rate;
        config.channels = c.channels;
        config.bitsPerSample = c.bits;
        std::string error;
        EXPECT_FALSE(ts::TsMuxer::Create(config, &error));
        EXPECT_FALSE(error.empty());
    }
    ts::TsMuxConfig config;
    config.audio = ts::TsAudio::S302m;
    config.bitsPerSample = 24;
    std::string error;
    auto muxer = ts::TsMuxer::Create(config, &error);
    ASSERT_TRUE(muxer) << error;
    const std::vector<uint8_t> pcm(600, 0);
    EXPECT_FALSE(muxer->Write({pcm.data(), 601 - 6}, 0)) << "not whole samples";
    EXPECT_FALSE(muxer->Write({}, 0));
    EXPECT_TRUE(muxer->Write(pcm, 1000));
    EXPECT_FALSE(muxer->Write(pcm, 1000)) << "time going backwards";
    EXPECT_FALSE(muxer->Error().empty());
    EXPECT_TRUE(muxer->Write(pcm, 1100));
}

}  // namespace
}  // namespace tavo::test

namespace tavo::test {
namespace {

// The clock references a receiver locks to: on the stream, at most 40 ms apart, rising, and
// ahead of the frames' time stamps by the muxer's buffer delay.
TEST(TsMuxer, CarriesAClockReferenceEvery40MsAtMost) {
    for (const TsFormat& f : kTsFormats) {
        SCOPED_TRACE(f.name);
        const PayloadSink coded = EncodeTone(f, 1.0);
        const std::vector<uint8_t> bytes = MuxFrames(MuxConfigFor(f, "Clock"), coded);
        std::vector<double> pcr;  // seconds
        for (size_t i = 0; i + ts::kTsPacketBytes <= bytes.size(); i += ts::kTsPacketBytes) {
            const uint8_t* p = bytes.data() + i;
            if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
                const int64_t base = static_cast<int64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 |
                                     p[9] << 1 | p[10] >> 7;
                const int ext = (p[10] & 1) << 8 | p[11];
                pcr.push_back(static_cast<double>(base * 300 + ext) / 27e6);
            }
        }
        ASSERT_GE(pcr.size(), 25u);
        for (size_t i = 1; i < pcr.size(); ++i) {
            EXPECT_GT(pcr[i], pcr[i - 1]);
            EXPECT_LE(pcr[i] - pcr[i - 1], 0.040) << "between references " << i - 1 << " and " << i;
        }
        const Demuxed d = DemuxBytes(bytes, 1316);
        ASSERT_FALSE(d.frames.empty());
        const double firstPts = static_cast<double>(d.frames[0].pts) / 48000;
        EXPECT_GT(firstPts, pcr[0]);
        EXPECT_LT(firstPts - pcr[0], 0.5);
    }
}

}  // namespace
}  // namespace tavo::test
