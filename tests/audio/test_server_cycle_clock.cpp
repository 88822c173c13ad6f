// The JACK host's count of cycles the server left it out of, from the cycle starts it reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "audio/jack_host.h"

namespace tavo::audio {
namespace {

constexpr jack_nframes_t kFrames = 128;
constexpr int64_t kLimit = 48000;
constexpr int64_t kReset = -1;  // in `starts`: the transfer was held before this point

struct ClockCase {
    const char* name;
    std::vector<int64_t> starts;  // the frame time each cycle reads
    std::vector<int64_t> missed;  // what Track answers for it
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerCycleClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ServerCycleClockTest, CountsOnlyCyclesThatACycleInStepConfirms) {
    const ClockCase& c = GetParam();
    ASSERT_EQ(c.starts.size(), c.missed.size());
    ServerCycleClock clock;
    for (size_t i = 0; i < c.starts.size(); ++i) {
        if (c.starts[i] == kReset) {
            clock.Reset();
            continue;
        }
        EXPECT_EQ(clock.Track(static_cast<jack_nframes_t>(c.starts[i]), kFrames, kLimit),
                  c.missed[i])
            << "cycle " << i;
    }
}

const ClockCase kClockCases[] = {
    {"InStep", {0, 128, 256, 384}, {0, 0, 0, 0}},
    {"LeftOutOfOneCycle", {0, 128, 384, 512, 640}, {0, 0, 0, 128, 0}},
    {"LeftOutOfTwoCycles", {0, 384, 512}, {0, 0, 256}},
    // A late cycle reads the next start, its catch-up the same start again: nothing missed.
    {"LateThenCatchUp", {0, 256, 256, 384}, {0, 0, 0, 0}},
    {"TwoLateThenCatchUps", {0, 384, 384, 384, 512}, {0, 0, 0, 0, 0}},
    {"RunTwice", {0, 128, 128, 256}, {0, 0, 0, -128}},
    {"BoundedByTheLimit", {0, 100000, 100128}, {0, 0, kLimit}},
    {"HeldTransferStartsAfresh", {0, 128, kReset, 5000, 5128}, {0, 0, 0, 0, 0}},
    {"FrameTimeWraps", {4294967168LL, 0, 256, 384}, {0, 0, 0, 128}},
};

INSTANTIATE_TEST_SUITE_P(Cycles, ServerCycleClockTest, ::testing::ValuesIn(kClockCases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavo::audio
