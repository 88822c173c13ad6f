// The tests' skip helper: a missing peer skips with its name, and fails the test once
// TAVO_REQUIRE_PEERS=1 asks for every peer (as CI does).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/skip.h"

namespace tavo {
namespace {

// Each check calls one macro from its own function, so its skip or failure lands in whatever
// reporter is active around the call.
void NeedsMissingPeer() {
    TAVO_REQUIRE_PROGRAM("/nonexistent/peer-program");
}

void NeedsPresentPeer() {
    TAVO_REQUIRE_PROGRAM("/bin/sh");
}

void SanitizerBuild() {
    TAVO_SKIP_BECAUSE("sanitizer build");
}

// Sets or clears TAVO_REQUIRE_PEERS for one call, collects that call's results from this thread
// into results instead of the running test, then puts the variable back. The old value is copied
// into restore first, because setenv may invalidate the pointer getenv returned.
void Outcome(void (*check)(), const char* requirePeers, testing::TestPartResultArray& results) {
    const char* saved = std::getenv("TAVO_REQUIRE_PEERS");
    const std::string restore = saved ? saved : "";
    if (requirePeers)
        ::setenv("TAVO_REQUIRE_PEERS", requirePeers, 1);
    else
        ::unsetenv("TAVO_REQUIRE_PEERS");
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        check();
    }
    if (saved)
        ::setenv("TAVO_REQUIRE_PEERS", restore.c_str(), 1);
    else
        ::unsetenv("TAVO_REQUIRE_PEERS");
}

TEST(PeerSkipTest, AMissingPeerSkipsByNameAndFailsWhenPeersAreRequired) {
    struct Case {
        const char* what;
        void (*check)();
        const char* requirePeers;
        int results;  // 0 none, else one result of this kind
        bool failed;
        const char* message;
    };
    const Case cases[] = {
        {"missing, not required", NeedsMissingPeer, nullptr, 1, false,
         "missing peer: /nonexistent/peer-program"},
        {"missing, required", NeedsMissingPeer, "1", 1, true,
         "missing peer (TAVO_REQUIRE_PEERS=1): /nonexistent/peer-program"},
        {"missing, other value", NeedsMissingPeer, "0", 1, false, "missing peer"},
        {"present, required", NeedsPresentPeer, "1", 0, false, ""},
        {"no peer, required", SanitizerBuild, "1", 1, false, "sanitizer build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TestPartResultArray r;
        Outcome(c.check, c.requirePeers, r);
        // Only the value "1" turns a missing peer into a fatal failure. "0" still skips, and a
        // peer that exists gives no result at all.
        ASSERT_EQ(r.size(), c.results);
        if (c.results == 0)
            continue;
        const testing::TestPartResult& result = r.GetTestPartResult(0);
        EXPECT_EQ(result.fatally_failed(), c.failed);
        // Each captured result here is either a fatal failure or a skip, so skipped() must be the
        // opposite of failed.
        EXPECT_EQ(result.skipped(), !c.failed);
        EXPECT_NE(std::string(result.message()).find(c.message), std::string::npos)
            << result.message();
    }
}

}  // namespace
}  // namespace tavo
