#include <gtest/gtest.h>

#include <vector>

#include "streaming/reconnect_backoff.h"

namespace tavo::streaming {
namespace {

TEST(ReconnectBackoff, DoublesFromTwoSecondsUpToAMinuteAndStartsAgainAfterReset) {
    ReconnectBackoff b;
    std::vector<uint32_t> waits;
    for (int i = 0; i < 9; ++i) waits.push_back(b.Next());
    EXPECT_EQ(waits,
              (std::vector<uint32_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000}));
    EXPECT_EQ(b.attempts(), 9);
    // However long the server stays away, the wait never grows past the minute.
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(b.Next(), 60000u) << i;
    b.Reset();
    EXPECT_EQ(b.attempts(), 0);
    EXPECT_EQ(b.Next(), 2000u);
    EXPECT_EQ(b.Next(), 4000u);
}

}  // namespace
}  // namespace tavo::streaming
