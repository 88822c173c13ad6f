// The receive and send paths run per frame: once warmed up, neither the demuxer nor the muxer's
// own buffers allocate (the libav muxer's internals use its own allocator and are not counted).
#include <gtest/gtest.h>

#include "support/alloc_counter.h"
#include "ts/ts.h"
#include "ts_fixtures.h"

namespace tavo::test {
namespace {

class TsAllocation : public ::testing::TestWithParam<TsFormat> {};

TEST_P(TsAllocation, NothingPerFrameOnceRunning) {
    // Skipped where allocations cannot be counted.
    if (!kAllocationCountingAvailable)
        GTEST_SKIP() << "allocation counting needs the plain allocator";
    const TsFormat& f = GetParam();
    const PayloadSink coded = EncodeTone(f, 1.0);
    const std::vector<uint8_t> bytes = MuxFrames(MuxConfigFor(f, "Alloc"), coded);

    size_t frames = 0;
    ts::TsDemuxer demuxer([&](const ts::TsFrame&) { ++frames; });
    // The first half is fed without counting, so the demuxer learns the stream's tables and grows
    // its buffers. The second half, fed in 1316-byte pieces (7 packets of 188), must allocate
    // nothing.
    const size_t half = bytes.size() / 2;
    demuxer.Feed({bytes.data(), half});
    {
        AllocationCounter counter;
        for (size_t at = half; at < bytes.size(); at += 1316)
            demuxer.Feed({bytes.data() + at, std::min<size_t>(1316, bytes.size() - at)});
        EXPECT_EQ(counter.count(), 0u) << "demuxer";
    }
    // Frames from both halves together must equal the packets encoded.
    EXPECT_EQ(frames, coded.packets.size());

    std::string error;
    auto muxer = ts::TsMuxer::Create(MuxConfigFor(f, "Alloc"), &error);
    ASSERT_TRUE(muxer) << error;
    int64_t pts = 0;
    // The first half of the frames warms the muxer up and is not checked.
    const size_t warm = coded.packets.size() / 2;
    for (size_t i = 0; i < coded.packets.size(); ++i) {
        // The counter covers Write and the draining below for each single frame.
        AllocationCounter counter;
        ASSERT_TRUE(muxer->Write(coded.packets[i], pts));
        pts += coded.samples[i];
        while (muxer->Pending().size() >= ts::kTsMessageBytes) muxer->Consume(ts::kTsMessageBytes);
        if (i >= warm) {
            EXPECT_EQ(counter.count(), 0u) << "muxer, frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TsAllocation, ::testing::ValuesIn(kTsFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::test
