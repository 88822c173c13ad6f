#include <gtest/gtest.h>

#include <cmath>

#include "core/level_scale.h"

namespace tavo {
namespace {

// The display index and the dBFS it is read back as, at the breakpoints of both tables.
TEST(LevelScale, DisplayIndexAndItsDecibels) {
    struct Case {
        int peak;
        int index;
        double db;
    };
    const Case cases[] = {
        {32767, 0, 0.0}, {16384, 12, -6.0}, {1024, 60, -30.0}, {512, 62, -35.0}, {255, 65, -42.5},
        {16, 74, -65.0}, {1, 79, -77.5},    {0, 79, -77.5},    {-5, 79, -77.5},  {40000, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peak);
        EXPECT_EQ(LevelDisplayIndex(c.peak), c.index);
        EXPECT_DOUBLE_EQ(LevelDisplayDb(c.index), c.db);
    }
}

// Read back, an index lies within one step of the level it came from.
TEST(LevelScale, DecibelsOfAnIndexMatchTheLevel) {
    for (int p = 256; p <= 32767; p += 64) {
        const double db = 20.0 * std::log10((p >> 6) / 511.0);
        const int index = LevelDisplayIndex(p);
        const double step = index < kLevelCoarseKnee ? 0.5 : 2.5;
        ASSERT_NEAR(LevelDisplayDb(index), db, step) << p;
    }
}

TEST(LevelScale, HistoryBreakpoints) {
    EXPECT_EQ(LevelHistoryIndexOfPeak(32767), 0);
    EXPECT_EQ(LevelHistoryIndexOfPeak(162 << 6), 30);
    EXPECT_EQ(LevelHistoryIndexOfPeak(16 << 6), 60);
    EXPECT_EQ(LevelHistoryIndexOfPeak(63), 79);
    EXPECT_EQ(LevelHistoryReverse(0), 255);
    EXPECT_EQ(LevelHistoryReverse(79), 0);
}

}  // namespace
}  // namespace tavo
