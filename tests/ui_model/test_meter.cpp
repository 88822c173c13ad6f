/*
 * Checks the meter model in two layers. MeterScale turns a peak sample value into a bar index,
 * where 0 is full scale and 79 is silence. It also gives a separate history index and that index's
 * reverse. MeterBar takes those indices, with millisecond times, and turns them into lit pixels
 * plus the span of pixels each update changed. The scale tests pin fixed breakpoints and sweep
 * every level for order, while the bar tests drive one bar through timed updates and compare its
 * pixels before and after.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ui/model/meter.h"

namespace tavo::ui {
namespace {

// One breakpoint: a peak sample value and the bar and history indices expected for it; name labels
// the case in test output.
struct ScaleCase {
    const char* name;
    int peak;
    int index;
    int history;
};

// Lets gtest print a failing case by its name instead of as raw bytes.
void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.name;
}

class ScaleBreakpoints : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleBreakpoints, Index) {
    // Built once and shared by every case, since the cases only read it.
    static const MeterScale scale;
    const ScaleCase& c = GetParam();
    EXPECT_EQ(scale.Index(c.peak), c.index);
    EXPECT_EQ(scale.HistoryIndex(c.peak), c.history);
}

// Coarse values i = peak >> 6; -30 dB lies between i = 16 and 17, -10 dB between 161 and 162.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleBreakpoints,
    ::testing::Values(ScaleCase{"Silence", 0, 79, 79}, ScaleCase{"One", 1, 79, 79},
                      ScaleCase{"FineTop", 255, 65, 75}, ScaleCase{"CoarseBottom", 256, 65, 72},
                      ScaleCase{"Minus30Above", 17 << 6, 59, 59},
                      ScaleCase{"Minus30Below", 16 << 6, 60, 60},
                      ScaleCase{"Minus10Above", 162 << 6, 20, 30},
                      ScaleCase{"Minus10Below", 161 << 6, 20, 30},
                      ScaleCase{"Minus6", 16384, 12, 18}, ScaleCase{"Minus1", 455 << 6, 2, 3},
                      ScaleCase{"FullScale", 32767, 0, 0}, ScaleCase{"Negative", -5, 79, 79},
                      ScaleCase{"AboveRange", 40000, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Sweeps every level from 1 to 32767 against the level below it: a louder sample may never give a
// larger index, on either scale.
TEST(MeterScale, IndexNeverRisesWithLevel) {
    const MeterScale scale;
    for (int p = 1; p <= 32767; ++p) {
        ASSERT_LE(scale.Index(p), scale.Index(p - 1)) << p;
        ASSERT_LE(scale.HistoryIndex(p), scale.HistoryIndex(p - 1)) << p;
    }
}

TEST(MeterScale, HistoryReverseIsLargestValueOfIndex) {
    const MeterScale scale;
    EXPECT_EQ(scale.HistoryReverse(0), 255);
    EXPECT_EQ(scale.HistoryReverse(79), 0);
    // For each inner k, coarse value i = 2 * HistoryReverse(k) must still map to history index k
    // or above, while i + 2 already maps below k, so the reverse lands on the last even coarse
    // value before the boundary.
    for (int k = 1; k < 79; ++k) {
        ASSERT_LE(scale.HistoryReverse(k), scale.HistoryReverse(k - 1)) << k;
        const int i = scale.HistoryReverse(k) * 2;
        EXPECT_GE(scale.HistoryIndex(i << 6), k) << k;
        EXPECT_LT(scale.HistoryIndex((i + 2) << 6), k) << k;
    }
}

// Drives one bar of kLength pixels; Area() also covers an 8-pixel clip zone past kLength, as the
// full-scale test shows.
class Bar : public ::testing::Test {
  protected:
    static constexpr int kLength = 209;
    std::vector<bool> Snapshot() const {
        std::vector<bool> lit;
        for (int x = 0; x < bar.Area(); ++x) lit.push_back(bar.Lit(x));
        return lit;
    }
    // Counts lit pixels from the bottom up to the first dark one, stopping at kLength so the clip
    // zone is never counted.
    int LitLength() const {
        int n = 0;
        while (n < kLength && bar.Lit(n)) ++n;
        return n;
    }
    MeterBar bar{kLength};
    // Update times are in milliseconds; tests add 25 to now to reach the next drawing.
    int64_t now = 1000;
};

TEST_F(Bar, FullScaleLightsClipZoneSilenceNothing) {
    // A fresh bar given silence changes nothing, so the span is empty.
    EXPECT_TRUE(bar.Update(79, now).Empty());
    EXPECT_EQ(bar.Update(0, now += 25), (PixelSpan{0, kLength + 8}));
    EXPECT_TRUE(bar.Lit(kLength + 7));
    bar.Reset();
    for (int x = 0; x < bar.Area(); ++x) EXPECT_FALSE(bar.Lit(x));
}

TEST_F(Bar, MinusSixDbLeavesThirtySixPixels) {
    bar.Update(12, now);
    // At 3 pixels per index, the same rate as the 20-index, 60-pixel step elsewhere, 12 indices
    // leave 36 pixels dark.
    EXPECT_EQ(LitLength(), kLength - 36);
    EXPECT_FALSE(bar.Lit(kLength));
}

TEST_F(Bar, LouderAtOnceQuieterAQuarterAndTwentyFiveMsRule) {
    bar.Update(0, now);
    // Quieter within 25 ms: dropped.
    EXPECT_TRUE(bar.Update(79, now + 10).Empty());
    EXPECT_EQ(LitLength(), kLength);
    // A quarter of the way: s = 79 * 256 / 4 = 5056, (5056 + 128) >> 8 = 20 indices = 60 px.
    // The peak mark stays at the old end, the clip zone goes out.
    EXPECT_EQ(bar.Update(79, now += 25), (PixelSpan{kLength - 60, kLength + 8}));
    EXPECT_EQ(bar.UnlitLength(), 60);
    // The peak mark is the top three pixels of the old end: kLength - 1 stays lit while kLength -
    // 4, just below the mark, is already dark.
    EXPECT_TRUE(bar.Lit(kLength - 1));
    EXPECT_FALSE(bar.Lit(kLength - 4));
    // Louder within 25 ms is kept and shown at the next drawing, then moved from.
    EXPECT_TRUE(bar.Update(0, now + 5).Empty());
    bar.Update(79, now += 25);
    // The held full-scale value was drawn and then fell by the same quarter step, so 60 pixels are
    // dark again.
    EXPECT_EQ(bar.UnlitLength(), 60);
}

TEST_F(Bar, FallsOverStepsWithPeakHeldFortyDrawings) {
    bar.Update(0, now);
    int last = 0;
    int steps = 0;
    // Thirty-nine drawings of silence after full scale: the dark length may only grow, and the
    // mark must stay lit throughout.
    for (int n = 1; n < 40; ++n) {
        bar.Update(79, now += 25);
        EXPECT_GE(bar.UnlitLength(), last);
        if (bar.UnlitLength() < kLength)
            ++steps;
        last = bar.UnlitLength();
        EXPECT_TRUE(bar.Lit(kLength - 1)) << "mark gone after " << n;
    }
    EXPECT_GT(steps, 3);
    // On the fortieth drawing only the three mark pixels go out.
    EXPECT_EQ(bar.Update(79, now += 25), (PixelSpan{kLength - 3, kLength}));
    EXPECT_FALSE(bar.Lit(kLength - 1));
}

TEST_F(Bar, SpanCoversExactlyTheChangedPixels) {
    // A fixed seed keeps the 2000 random updates the same on every run; gaps of 0 to 60 ms fall on
    // both sides of the 25 ms rule.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> index(0, 79), gap(0, 60);
    for (int n = 0; n < 2000; ++n) {
        const auto before = Snapshot();
        const PixelSpan span = bar.Update(index(rng), now += gap(rng));
        const auto after = Snapshot();
        int first = bar.Area(), end = 0;
        for (int x = 0; x < bar.Area(); ++x) {
            if (before[x] != after[x]) {
                first = std::min(first, x);
                end = x + 1;
            }
        }
        // The span must be the smallest range holding every changed pixel, so it may include
        // unchanged pixels in between but never misses or overshoots an end.
        if (end == 0)
            ASSERT_TRUE(span.Empty()) << n;
        else
            ASSERT_EQ(span, (PixelSpan{first, end})) << n;
    }
}

}  // namespace
}  // namespace tavo::ui
