// Damaged and foreign input: the demuxer says what was wrong, never crashes, and goes on with
// the good data that follows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "support/skip.h"
#include "support/temp_dir.h"
#include "ts/ts.h"
#include "ts_fixtures.h"

namespace tavo::test {
namespace {

// The third entry of kTsFormats, which the Reset test below expects to demux as Mp2.
const TsFormat& Mp2Format() {
    return kTsFormats[2];
}

std::vector<uint8_t> GoodStream(double seconds = 1.0) {
    return MuxFrames(MuxConfigFor(Mp2Format(), "Good"), EncodeTone(Mp2Format(), seconds));
}

// Counts the frames of a stream fed in 1316-byte pieces.
size_t FramesIn(const std::vector<uint8_t>& bytes) {
    return DemuxBytes(bytes, 1316).frames.size();
}

struct Damage {
    const char* name;
    std::vector<uint8_t> (*make)(std::vector<uint8_t>);
    // An empty errorText matches any notice, because find("") returns 0. For those cases only the
    // failed feed is checked.
    const char* errorText;  // part of the notice
    bool framesAfter;       // the good data after the damage still comes out
};

const Damage kDamages[] = {
    {"RandomBytes",
     [](std::vector<uint8_t> b) {
         // A fixed seed gives the same bytes on every run.
         std::mt19937 rng(7);
         for (auto& x : b) x = static_cast<uint8_t>(rng());
         return b;
     },
     "", false},
    {"WrongSyncEverywhere",
     [](std::vector<uint8_t> b) {
         // The first byte of every 188-byte packet, the sync byte, is overwritten.
         for (size_t i = 0; i < b.size(); i += ts::kTsPacketBytes) b[i] = 0x48;
         return b;
     },
     "sync", false},
    {"BytesMissingInTheMiddle",
     [](std::vector<uint8_t> b) {
         // 100 bytes are removed at offset 20000. That is not a multiple of 188 (20000 / 188 is
         // about 106.4), so the cut starts inside packet 106 and shifts every packet boundary
         // after it.
         b.erase(b.begin() + 20000, b.begin() + 20100);
         return b;
     },
     "", true},
    {"PacketsLostInTheMiddle",
     [](std::vector<uint8_t> b) {
         // Packets 100 to 102 are removed whole. The boundaries stay aligned, and the gap is
         // reported as data lost.
         b.erase(b.begin() + 188 * 100, b.begin() + 188 * 103);
         return b;
     },
     "lost", true},
    {"TableCrcWrong",
     [](std::vector<uint8_t> b) {
         // Every table packet damaged: no programme is ever known.
         for (size_t i = 0; i < b.size(); i += ts::kTsPacketBytes)
             if (((b[i + 1] & 0x1F) << 8 | b[i + 2]) != 0x100 && b[i + 10] != 0xFF)
                 b[i + 10] ^= 0x01;
         return b;
     },
     "", false},
    {"TruncatedMidPacket",
     [](std::vector<uint8_t> b) {
         // The stream ends partway through a packet. This is the only case not required to report
         // an error.
         b.resize(b.size() / 2 + 55);
         return b;
     },
     "", true},
};

class TsDamaged : public ::testing::TestWithParam<Damage> {};

TEST_P(TsDamaged, SaysWhatWasWrongAndNeverCrashes) {
    const Damage& damage = GetParam();
    const std::vector<uint8_t> good = GoodStream();
    const size_t goodFrames = FramesIn(good);
    const std::vector<uint8_t> bad = damage.make(good);
    // Chunk sizes from 1 byte up to several packets, so packets arrive split at many different
    // positions.
    for (size_t chunk : {size_t{1}, size_t{188}, size_t{1316}, size_t{7000}}) {
        SCOPED_TRACE(chunk);
        const Demuxed d = DemuxBytes(bad, chunk);
        for (const DemuxedFrame& f : d.frames) {
            ASSERT_FALSE(f.data.empty());
            ASSERT_LT(f.data.size(), 70000u);
        }
        if (std::string(damage.name) != "TruncatedMidPacket") {
            EXPECT_FALSE(d.allFedOk);
            EXPECT_NE(d.error.find(damage.errorText), std::string::npos) << d.error;
        }
        if (damage.framesAfter) {
            // At least about half the frames must survive. E.g. 42 good frames need more than 20,
            // and never more than the good count.
            EXPECT_GT(d.frames.size(), goodFrames / 2 - 1);
            EXPECT_LE(d.frames.size(), goodFrames);
        } else {
            EXPECT_EQ(d.frames.size(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TsDamaged, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Random damage of every kind to a good stream, fed in random pieces: never a crash, never a
// frame that points outside what the stream holds.
TEST(TsDamagedRandom, MutatedStreamsNeverCrash) {
    // 300 rounds from a fixed seed, so a failure can be reproduced.
    const std::vector<uint8_t> good = GoodStream(0.5);
    std::mt19937 rng(42);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> b = good;
        // Each round makes 1 to 20 edits. An erase can empty the stream, which stops the edits
        // early.
        const int edits = 1 + static_cast<int>(rng() % 20);
        for (int e = 0; e < edits && !b.empty(); ++e) {
            const size_t at = rng() % b.size();
            // The edit is one of four: flip one bit, set a random byte, erase up to 399 bytes (cut
            // short at the end), or insert up to 299 copies of one random byte.
            switch (rng() % 4) {
                case 0:
                    b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 1:
                    b[at] = static_cast<uint8_t>(rng());
                    break;
                case 2:
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                            b.begin() +
                                static_cast<std::ptrdiff_t>(std::min(b.size(), at + rng() % 400)));
                    break;
                default:
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), rng() % 300,
                             static_cast<uint8_t>(rng()));
                    break;
            }
        }
        // The ASSERTs return only from the callback, but each failure is still recorded for the
        // test.
        ts::TsDemuxer demuxer([&](const ts::TsFrame& f) {
            ASSERT_FALSE(f.data.empty());
            ASSERT_LT(f.data.size(), 70000u);
            ASSERT_GT(f.sampleRate, 0);
            ASSERT_GT(f.channels, 0);
        });
        for (size_t at = 0; at < b.size();) {
            // Pieces of 1 to 2000 bytes, never past the end.
            const size_t n = std::min(b.size() - at, size_t{1} + rng() % 2000);
            demuxer.Feed({b.data() + at, n});
            at += n;
        }
    }
}

// After a Reset the demuxer reads a new stream from its tables, and the error is forgotten.
TEST(TsDemuxer, ResetStartsOverForANewConnection) {
    const std::vector<uint8_t> good = GoodStream(0.5);
    size_t frames = 0;
    ts::TsDemuxer demuxer([&](const ts::TsFrame&) { ++frames; });
    // 500 bytes without a sync byte make Feed return false and set Error.
    const std::vector<uint8_t> junk(500, 0x11);
    EXPECT_FALSE(demuxer.Feed(junk));
    EXPECT_FALSE(demuxer.Error().empty());
    // More than half of the stream is fed, ending partway through a packet. By then the audio
    // format is known.
    demuxer.Feed({good.data(), good.size() / 2 + 31});
    ASSERT_TRUE(demuxer.HasAudio());
    EXPECT_EQ(demuxer.Audio(), ts::TsAudio::Mp2);
    // After Reset, the whole stream gives exactly the frame count of a fresh demuxer. So no
    // partial packet or table state from before the Reset carries over.
    demuxer.Reset();
    EXPECT_TRUE(demuxer.Error().empty());
    EXPECT_FALSE(demuxer.HasAudio());
    frames = 0;
    EXPECT_TRUE(demuxer.Feed(good)) << demuxer.Error();
    EXPECT_EQ(frames, FramesIn(good));
}

// Streams ffmpeg makes that hold nothing the codec decodes.
struct Foreign {
    // args is the ffmpeg input and codec part of the command. errorText is part of the notice the
    // demuxer must give.
    const char* name;
    const char* args;
    const char* errorText;
};

const Foreign kForeign[] = {
    {"Ac3", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -c:a ac3", "0x81"},
    {"Mp3", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -c:a libmp3lame",
     "Layer II"},
    {"VideoOnly", "-f lavfi -i testsrc=size=64x64:rate=10:duration=1 -c:v mpeg2video", "no audio"},
};

class TsForeign : public ::testing::TestWithParam<Foreign> {};

TEST_P(TsForeign, RefusedWithANotice) {
    // Skipped where ffmpeg is not installed.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        TAVO_SKIP_WITHOUT_PEER("ffmpeg");
    const Foreign& c = GetParam();
    TempDir dir;
    const std::string file = dir / "in.ts";
    // timeout bounds a hung ffmpeg at 60 seconds. The output is written as MPEG-TS to the
    // temporary file.
    ASSERT_EQ(std::system(("timeout 60 ffmpeg -v error -y " + std::string(c.args) + " -f mpegts '" +
                           file + "'")
                              .c_str()),
              0);
    const std::string s = ReadFileBytes(file);
    // Every foreign stream yields no frames, a failed feed and its own notice.
    const Demuxed d = DemuxBytes({s.begin(), s.end()}, 1316);
    EXPECT_TRUE(d.frames.empty());
    EXPECT_FALSE(d.allFedOk);
    EXPECT_NE(d.error.find(c.errorText), std::string::npos) << d.error;
}

INSTANTIATE_TEST_SUITE_P(Streams, TsForeign, ::testing::ValuesIn(kForeign),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::test
