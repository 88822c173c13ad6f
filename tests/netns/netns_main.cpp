// Moves the test process into a network namespace of its own before GoogleTest starts, so the
// tests can create veth pairs and multicast routes without touching the machine's network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netns/netns.h"

namespace tavo::test {
namespace {

bool g_available = false;
std::string g_reason;

bool WriteFile(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

void Enter() {
    if (::unshare(CLONE_NEWNET) == 0) {
        g_available = true;
    } else {
        // Without the right to create one directly, a user namespace maps us to root inside.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            g_reason = std::string("cannot create a network namespace: ") + std::strerror(errno);
            return;
        }
        WriteFile("/proc/self/setgroups", "deny");
        if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            g_reason = "cannot map the user into the new namespace";
            return;
        }
        g_available = true;
    }
    if (!Ip("link set lo up")) {
        g_available = false;
        g_reason = "the ip command failed inside the namespace (is iproute2 installed?)";
    }
}

}  // namespace

bool NetnsAvailable() {
    return g_available;
}
const std::string& NetnsUnavailableReason() {
    return g_reason;
}

bool Ip(const std::string& args) {
    const std::string command = "ip " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace tavo::test

int main(int argc, char** argv) {
    tavo::test::Enter();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
