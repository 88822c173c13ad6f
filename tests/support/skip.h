#pragma once
// Every skip of the tests goes through here. A test that lacks a peer (a program such as sipp,
// stund, baresip, ffmpeg or jackd, or network namespaces) names what is missing; with
// TAVO_REQUIRE_PEERS=1, as CI sets it, the test fails instead, so a machine without its peers
// cannot pass without running the paths that need them. Conditions that no set-up of the
// machine removes (a sanitizer build, a test that needs root) always skip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tavo::test {

inline bool PeersRequired() {
    const char* value = std::getenv("TAVO_REQUIRE_PEERS");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace tavo::test

// Skips the test, or fails it when peers are required; `what` names the missing peer.
#define TAVO_SKIP_WITHOUT_PEER(what)                                         \
    do {                                                                     \
        if (::tavo::test::PeersRequired())                                   \
            GTEST_FAIL() << "missing peer (TAVO_REQUIRE_PEERS=1): " << what; \
        else                                                                 \
            GTEST_SKIP() << "missing peer: " << what;                        \
    } while (0)

// The peer program at `path` must be installed and executable.
#define TAVO_REQUIRE_PROGRAM(path)        \
    do {                                  \
        if (::access(path, X_OK) != 0)    \
            TAVO_SKIP_WITHOUT_PEER(path); \
    } while (0)

// Skips the test for a condition of the build or the machine that is no missing peer.
#define TAVO_SKIP_BECAUSE(why) GTEST_SKIP() << why
