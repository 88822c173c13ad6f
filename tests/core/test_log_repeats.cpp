#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/log_repeats.h"

namespace tavo {
namespace {

// A fake clock and the lines written, through the limiter.
class LogRepeatsTest : public ::testing::Test {
  protected:
    void SetUp() override { LogConfig::SetLevel(1); }
    void TearDown() override { LogConfig::SetLevel(0); }

    uint32_t now = 0xFFFF0000u;  // wraps during the test
    std::vector<std::string> lines;
    RepeatedLines limiter{[this] { return now; },
                          [this](const std::string& t) { lines.push_back(t); }};
};

TEST_F(LogRepeatsTest, IdenticalLinesFromOneSourceAreCountedOnceAMinute) {
    const std::string ok = "Received message, sent reply:0";
    // A scanner: one request a second for three minutes.
    for (int s = 0; s < 180; ++s) {
        limiter.Line("192.0.2.7", ok);
        now += 1000;
        limiter.Flush();
    }
    // Every request is in the log: the first as itself, the rest counted.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         ok,
                         ok + " repeated 59 times (from 192.0.2.7)",
                         ok + " repeated 60 times (from 192.0.2.7)",
                         ok + " repeated 60 times (from 192.0.2.7)",
                     }));
    // Ten more, then quiet: their count is written when the minute ends, then the source is
    // forgotten and its next line is written at once.
    lines.clear();
    for (int s = 0; s < 10; ++s) {
        limiter.Line("192.0.2.7", ok);
        now += 1000;
    }
    limiter.Flush();
    EXPECT_TRUE(lines.empty());
    now += 60000;
    limiter.Flush();
    EXPECT_EQ(lines, (std::vector<std::string>{ok + " repeated 10 times (from 192.0.2.7)"}));
    now += 60000;
    limiter.Flush();
    limiter.Line("192.0.2.7", ok);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back(), ok);
}

TEST_F(LogRepeatsTest, OtherSourcesAndOtherLinesAreWrittenAtOnce) {
    limiter.Line("192.0.2.1", "a");
    limiter.Line("192.0.2.2", "a");  // another source
    limiter.Line("192.0.2.1", "a");  // counted
    limiter.Line("192.0.2.1", "b");  // another line: the count goes first
    limiter.Line("192.0.2.1", "b");
    limiter.FlushAll();
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "a", "a repeated 1 times (from 192.0.2.1)", "b",
                                               "b repeated 1 times (from 192.0.2.1)"}));
}

TEST_F(LogRepeatsTest, ManySourcesKeepTheTableBoundedAndLoseNoCount) {
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < RepeatedLines::kSources * 3; ++i) {
            limiter.Line("198.51.100." + std::to_string(i), "x");
            ++now;
        }
    limiter.FlushAll();
    // Every source's first line, and for every line not written a count: nothing lost.
    uint64_t total = 0;
    for (const std::string& l : lines) {
        const size_t at = l.find(" repeated ");
        total += at == std::string::npos ? 1 : std::stoul(l.substr(at + 10));
    }
    EXPECT_EQ(total, 2 * RepeatedLines::kSources * 3);
}

TEST_F(LogRepeatsTest, NothingWithTheLogOff) {
    LogConfig::SetLevel(0);
    limiter.Line("192.0.2.1", "a");
    limiter.FlushAll();
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tavo
