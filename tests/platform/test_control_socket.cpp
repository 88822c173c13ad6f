/*
 * Tests the control channel: a codec that turns a ControlMessage into a fixed little-endian
 * datagram and back, the per-name socket path under the runtime folder, and ControlServer
 * answering SendControlMessage clients over AF_UNIX SOCK_SEQPACKET sockets. For each test the
 * fixture points XDG_RUNTIME_DIR at a fresh temporary folder and restores the variable afterwards,
 * so ControlSocketPath and the server resolve names inside that folder. Server callbacks run on
 * the fixture's MessageLoop, so a client has to run on another thread while ServeWhile keeps the
 * loop going. Tests that leave the loop stopped check what a client sees when nobody dispatches.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/control_socket.h"
#include "platform/messages.h"
#include "support/skip.h"

namespace tavo::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class ControlSocketTest : public ::testing::Test {
  protected:
    // Remembers whether XDG_RUNTIME_DIR existed and its value, so TearDown can restore it exactly
    // or remove it when there was none.
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a mutable
        // string and runtimeDir_ is taken from it only after the call; the folder it creates has
        // mode 0700.
        std::string tmpl = (fs::temp_directory_path() / "tavo_ctl_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        runtimeDir_ = tmpl;
        setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        // Ends a loop that a broken server would never leave.
        loop_.SetTimer(999, 10000, [this](uint32_t) { loop_.Quit(-99); });
    }
    void TearDown() override {
        if (hadOld_) {
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ec;
        // The error_code overload does not throw, so a folder a test changed or already removed
        // does not make TearDown fail.
        fs::remove_all(runtimeDir_, ec);
    }
    // Runs `client` on another thread while the loop serves; returns when the client is done.
    void ServeWhile(const std::function<void()>& client) {
        // client is captured by reference and outlives the thread because t is joined before
        // returning; a failed ASSERT inside client only leaves client, so Quit(0) still runs and
        // the loop still ends.
        std::thread t([&] {
            client();
            loop_.Quit(0);
        });
        // Run returns the first quit code: 0 when the client finished, -99 when the fixture's
        // ten-second timer fired first.
        EXPECT_EQ(loop_.Run(), 0);
        t.join();
    }

    MessageLoop loop_;
    std::string runtimeDir_;
    std::string old_;
    bool hadOld_ = false;
};

// Changes every field in a checkable way, e.g. {WM_APP+1, 2, 7, "hello"} becomes {WM_APP+2, 4, -7,
// "olleh"}.
ControlMessage Echo(const ControlMessage& m) {
    ControlMessage r;
    r.msg = m.msg + 1;
    r.wParam = m.wParam * 2;
    r.lParam = -m.lParam;
    r.data = std::string(m.data.rbegin(), m.data.rend());
    return r;
}

// A raw client, for what SendControlMessage never sends.
int RawConnect(const std::string& path) {
    // SOCK_SEQPACKET keeps message boundaries, so each send arrives as one datagram that the
    // server decodes on its own; snprintf cuts a path that is too long for sun_path instead of
    // writing past it.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the server does with a connection: 1 replied, 0 closed it, -1 nothing within 3 s.
int Outcome(int fd) {
    // POLLIN covers both a pending reply and the end of the stream; recv tells them apart, and a
    // return of 0 (orderly close) or an error both count as closed.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 3000) != 1)
        return -1;
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? 1 : 0;
}

TEST(ControlMessageCodec, RoundTripAndStrictDecoding) {
    // INT64_MIN and an embedded NUL check that lParam keeps its full 64-bit range and that data is
    // counted by length, not ended by a NUL.
    ControlMessage m{WM_COPYDATA, -5, INT64_MIN, std::string("a\0b", 3)};
    std::vector<uint8_t> wire = EncodeControlMessage(m);
    ASSERT_EQ(wire.size(), kControlHeaderSize + 3);
    // Fixed little-endian layout.
    EXPECT_EQ(wire[0], 'T');
    // Offsets follow the layout: the magic starts at 0, msg at 4, wParam at 8 and the data length
    // at 24; 0xFB is the low byte of -5 in two's complement.
    EXPECT_EQ(wire[4], 0x4A);
    EXPECT_EQ(wire[8], 0xFB);
    EXPECT_EQ(wire[24], 3);
    auto back = DecodeControlMessage(wire.data(), wire.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->msg, m.msg);
    EXPECT_EQ(back->wParam, m.wParam);
    EXPECT_EQ(back->lParam, m.lParam);
    EXPECT_EQ(back->data, m.data);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // Each case breaks one rule of the decoder: too short for a header, a wrong magic, a length
    // field that disagrees with the bytes that follow, and 0x80 in byte 27 of the length field
    // that starts at 24, which makes the claimed length far larger than kControlMaxData.
    const Case cases[] = {
        {"empty", [](auto& w) { w.clear(); }},
        {"short header", [](auto& w) { w.resize(kControlHeaderSize - 1); }},
        {"bad magic", [](auto& w) { w[0] ^= 1; }},
        {"data shorter than length", [](auto& w) { w.pop_back(); }},
        {"data longer than length", [](auto& w) { w.push_back(0); }},
        {"length too big", [](auto& w) { w[27] = 0x80; }},
    };
    for (const Case& c : cases) {
        // Every case spoils a fresh copy of wire, so one spoil cannot leak into the next case.
        std::vector<uint8_t> w = wire;
        c.spoil(w);
        EXPECT_FALSE(DecodeControlMessage(w.data(), w.size())) << c.what;
    }
    EXPECT_FALSE(DecodeControlMessage(nullptr, 0));

    // kControlMaxData is an inclusive limit: exactly that many data bytes decode, and one more is
    // refused by the decoder even though it is encoded the same way.
    ControlMessage big;
    big.data.assign(kControlMaxData, 'x');
    wire = EncodeControlMessage(big);
    EXPECT_TRUE(DecodeControlMessage(wire.data(), wire.size()));
    big.data.push_back('x');
    wire = EncodeControlMessage(big);
    EXPECT_FALSE(DecodeControlMessage(wire.data(), wire.size()));
}

TEST_F(ControlSocketTest, PathsAreSafeAndDistinct) {
    // These names could collide or escape the folder: a space and an underscore, parent and hidden
    // names, a slash and its percent-escaped form, and two long names that differ only after 300
    // characters, which plain truncation would make equal.
    const std::string names[] = {"TavoStudio",
                                 "TavoStudio My Config",
                                 "TavoStudio_My_Config",
                                 "../..",
                                 ".hidden",
                                 "a/b",
                                 "a%2Fb",
                                 "TavoStudio" + std::string(300, 'x'),
                                 "TavoStudio" + std::string(300, 'x') + "y"};
    std::set<std::string> seen;
    for (const std::string& n : names) {
        std::string p = ControlSocketPath(n);
        ASSERT_FALSE(p.empty()) << n;
        // Every path must sit directly in the runtime folder: it starts with the folder and a
        // slash, has no further slash, does not start with a dot, and is shorter than sun_path so
        // the terminating NUL still fits.
        EXPECT_EQ(p.rfind(runtimeDir_ + "/", 0), 0u) << p;
        EXPECT_EQ(p.find('/', runtimeDir_.size() + 1), std::string::npos) << p;
        EXPECT_NE(p[runtimeDir_.size() + 1], '.') << p;
        EXPECT_LT(p.size(), sizeof(sockaddr_un{}.sun_path)) << p;
        // insert().second is false when an earlier name already produced the same path.
        EXPECT_TRUE(seen.insert(p).second) << "two names share " << p;
    }
    EXPECT_EQ(ControlSocketPath("TavoStudio"), runtimeDir_ + "/TavoStudio.sock");
    EXPECT_EQ(ControlSocketPath(""), "");
}

TEST_F(ControlSocketTest, RuntimeFolderOthersCanWriteIsNotUsed) {
    // Once everyone can write to the folder, ControlSocketPath has to use some other place, so the
    // path must not begin with runtimeDir_.
    ASSERT_EQ(chmod(runtimeDir_.c_str(), 0777), 0);
    std::string p = ControlSocketPath("TavoStudio");
    EXPECT_EQ(p.rfind(runtimeDir_, 0), std::string::npos) << p;
}

TEST_F(ControlSocketTest, WithoutRuntimeFolderUsesAPrivateTmpFolder) {
    unsetenv("XDG_RUNTIME_DIR");
    // The fallback folder carries the effective uid, and the pid in the name keeps parallel test
    // runs from meeting on one socket.
    const std::string folder = "/tmp/tavo-" + std::to_string(geteuid());
    const std::string name = "TavoTest" + std::to_string(getpid());
    ControlServer server;
    ASSERT_TRUE(server.Listen(name, loop_, [](const ControlMessage& m) { return m; }));
    EXPECT_EQ(server.Path(), folder + "/" + name + ".sock");
    EXPECT_EQ(ControlSocketPath(name), server.Path());
    struct stat st {};
    // lstat rather than stat, so a symlink at the folder's name fails S_ISDIR instead of being
    // followed.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(ControlEndpointExists(name));
    server.Close();
    // Close unlinks the socket file that Listen created.
    EXPECT_FALSE(fs::exists(folder + "/" + name + ".sock"));
}

TEST_F(ControlSocketTest, RoundTripWithReply) {
    ControlServer server;
    std::vector<ControlMessage> got;
    ASSERT_TRUE(server.Listen("TavoStudio", loop_, [&](const ControlMessage& m) {
        got.push_back(m);
        return Echo(m);
    }));
    EXPECT_EQ(server.Path(), runtimeDir_ + "/TavoStudio.sock");
    struct stat st {};
    // The file must really be a socket, not a leftover of another type, and readable and writable
    // by its owner only.
    ASSERT_EQ(lstat(server.Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ServeWhile([] {
        ControlMessage reply;
        // The 3000 is the client's timeout in milliseconds; the call returns true once the reply
        // has arrived, and a reply pointer is optional.
        ASSERT_TRUE(SendControlMessage("TavoStudio", {WM_APP + 1, 2, 7, "hello"}, 3000, &reply));
        EXPECT_EQ(reply.msg, WM_APP + 2);
        EXPECT_EQ(reply.wParam, 4);
        EXPECT_EQ(reply.lParam, -7);
        EXPECT_EQ(reply.data, "olleh");
        // The largest message goes through; a larger one is refused before sending.
        ControlMessage big{WM_COPYDATA, 0, 0, std::string(kControlMaxData, 'z')};
        ASSERT_TRUE(SendControlMessage("TavoStudio", big, 3000, &reply));
        EXPECT_EQ(reply.data.size(), kControlMaxData);
        big.data.push_back('z');
        EXPECT_FALSE(SendControlMessage("TavoStudio", big, 3000, &reply));
        EXPECT_TRUE(SendControlMessage("TavoStudio", {WM_CLOSE, 0, 0, ""}, 3000));
        EXPECT_FALSE(SendControlMessage("TavoOther", {WM_CLOSE, 0, 0, ""}, 3000));
    });
    // Three calls: "hello", the largest message and WM_CLOSE; the oversized message and the one to
    // TavoOther never reach the handler.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, "hello");
    EXPECT_EQ(got[2].msg, WM_CLOSE);
}

TEST_F(ControlSocketTest, SecondServerTakesTheNameOver) {
    auto first = std::make_unique<ControlServer>();
    ControlServer second;
    int firstCalls = 0, secondCalls = 0;
    ASSERT_TRUE(first->Listen("TavoStudio", loop_, [&](const ControlMessage& m) {
        ++firstCalls;
        return m;
    }));
    // Both servers listen on the same name while the loop is stopped; the second one takes the
    // path.
    ASSERT_TRUE(second.Listen("TavoStudio", loop_, [&](const ControlMessage& m) {
        ++secondCalls;
        return m;
    }));
    // The older instance goes away after the new one took the name: the name must survive.
    first.reset();
    // After first is destroyed, the socket file that second owns must still be there and still
    // answer.
    EXPECT_TRUE(fs::exists(second.Path()));
    EXPECT_TRUE(ControlEndpointExists("TavoStudio"));
    ServeWhile([] { EXPECT_TRUE(SendControlMessage("TavoStudio", {WM_CLOSE, 0, 0, ""}, 3000)); });
    // firstCalls stays 0: after the takeover, the path leads only to second.
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
    const std::string path = second.Path();
    // Closing the owner does remove the file, so the name is free again.
    second.Close();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(ControlEndpointExists("TavoStudio"));
}

TEST_F(ControlSocketTest, EndpointExistsOnlyWhileAServerListens) {
    EXPECT_FALSE(ControlEndpointExists("TavoStudioSetup"));
    // A socket file left behind by a crashed instance: nobody answers.
    const std::string stale = ControlSocketPath("TavoStudioSetup");
    // A socket that is bound and then closed without listen leaves its file on disk with no
    // listener, so any connect to it is refused.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    ASSERT_TRUE(fs::exists(stale));
    // The file exists yet the endpoint counts as absent, so ControlEndpointExists checks more than
    // whether the file is present.
    EXPECT_FALSE(ControlEndpointExists("TavoStudioSetup"));
    EXPECT_FALSE(SendControlMessage("TavoStudioSetup", {WM_CLOSE, 0, 0, ""}, 1000));

    ControlServer server;
    // Listen succeeds although the stale file is still in the way.
    ASSERT_TRUE(server.Listen("TavoStudioSetup", loop_, [](const ControlMessage& m) { return m; }));
    EXPECT_TRUE(ControlEndpointExists("TavoStudioSetup"));
}

TEST_F(ControlSocketTest, SilentServerTimesOut) {
    ControlServer server;
    ASSERT_TRUE(
        server.Listen("TavoRemoteCollector", loop_, [](const ControlMessage& m) { return m; }));
    // The loop is not running: the connection is accepted by the kernel but never answered.
    auto start = Clock::now();
    // With a 150 ms budget the client must give up after about that long: 140 ms allows for clock
    // granularity, and 2000 ms shows that it does not wait without limit.
    EXPECT_FALSE(SendControlMessage("TavoRemoteCollector", {WM_COPYDATA, 0, 0, "status"}, 150));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(ms, 140);
    EXPECT_LT(ms, 2000);
}

TEST_F(ControlSocketTest, BadDatagramsDropTheClientOnly) {
    ControlServer server;
    int calls = 0;
    ASSERT_TRUE(server.Listen("TavoStudio", loop_, [&](const ControlMessage& m) {
        ++calls;
        return m;
    }));
    const std::string path = server.Path();
    ServeWhile([&] {
        // valid is one intact message; each bad datagram below breaks it in a different way.
        std::vector<uint8_t> valid = EncodeControlMessage({WM_APP + 1, 1, 0, "x"});
        std::vector<uint8_t> badMagic = valid;
        // Byte 1 lies inside the magic, so flipping it gives a wrong magic in a datagram of the
        // right size.
        badMagic[1] ^= 0xFF;
        std::vector<uint8_t> lying = valid;
        lying[24] = 9;  // says 9 bytes of data, carries 1
        // oversized keeps the first 24 header bytes of valid and a zero length field, but carries
        // kControlMaxData+100 bytes after them.
        std::vector<uint8_t> oversized(kControlHeaderSize + kControlMaxData + 100, 0);
        std::copy(valid.begin(), valid.begin() + 24, oversized.begin());
        std::vector<uint8_t> empty;
        // Ten bytes, fewer than a full header.
        std::vector<uint8_t> headerOnly(valid.begin(), valid.begin() + 10);
        for (const auto* bad : {&badMagic, &lying, &oversized, &empty, &headerOnly}) {
            int fd = RawConnect(path);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(send(fd, bad->data(), bad->size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(bad->size()));
            // Each bad datagram must make the server close that connection: no reply, and no
            // waiting for more.
            EXPECT_EQ(Outcome(fd), 0) << "size " << bad->size();
            close(fd);
        }
        // Several messages on one connection each get their reply.
        int fd = RawConnect(path);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(send(fd, valid.data(), valid.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(valid.size()));
            // Each message must be answered before the next is sent; the connection stays open
            // between messages.
            EXPECT_EQ(Outcome(fd), 1);
        }
        close(fd);
        EXPECT_TRUE(SendControlMessage("TavoStudio", {WM_APP, 0, 0, ""}, 3000));
    });
    // 4 = three messages on the shared connection plus the final SendControlMessage; no bad
    // datagram reached the handler.
    EXPECT_EQ(calls, 4);
}

// Silent connections can not keep a real client out: when every place is taken the one silent
// longest leaves, and a client silent past the idle limit is closed; one that talks stays.
TEST_F(ControlSocketTest, SilentClientsMakeRoomAndAreClosedWhenIdle) {
    ControlServer server(300);
    ASSERT_TRUE(server.Listen("TavoStudio", loop_, [](const ControlMessage& m) { return m; }));
    const std::string path = server.Path();
    ServeWhile([&] {
        std::vector<int> silent;
        // Connections beyond what the kernel will queue may fail, so only those that connected are
        // kept, and at least 17 must have.
        for (int i = 0; i < 40; ++i) {
            int fd = RawConnect(path);
            if (fd >= 0)
                silent.push_back(fd);
        }
        ASSERT_GT(silent.size(), 16u);
        // Served at once, while all the silent ones are still connected.
        EXPECT_TRUE(SendControlMessage("TavoStudio", {WM_APP, 0, 0, ""}, 2000));

        const std::vector<uint8_t> wire = EncodeControlMessage({WM_APP, 0, 0, ""});
        int talker = RawConnect(path);
        ASSERT_GE(talker, 0);
        std::vector<pollfd> fds;
        for (int fd : silent) fds.push_back(pollfd{fd, POLLIN, 0});
        auto start = Clock::now();
        int closed = 0;
        bool talkerServed = true;
        while (closed < static_cast<int>(silent.size()) &&
               Clock::now() - start < std::chrono::seconds(4)) {
            // Closed by the server: readable at the end of the stream.
            closed = poll(fds.data(), fds.size(), 100);
            // The talker sends in every round, so it never stays silent long, and each send must
            // be answered while the silent connections are being dropped.
            ASSERT_EQ(send(talker, wire.data(), wire.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(wire.size()));
            talkerServed = talkerServed && Outcome(talker) == 1;
        }
        // poll returns how many fds have events; a socket the server closed stays readable at the
        // end of its stream, so the count only grows until it covers every silent connection.
        EXPECT_EQ(closed, static_cast<int>(silent.size()));
        EXPECT_TRUE(talkerServed);
        for (int fd : silent) close(fd);
        close(talker);
    });
}

TEST_F(ControlSocketTest, OtherUsersAreRefused) {
    if (geteuid() != 0)
        TAVO_SKIP_BECAUSE("needs root to act as another user");
    ControlServer server;
    int calls = 0;
    ASSERT_TRUE(server.Listen("TavoStudio", loop_, [&](const ControlMessage& m) {
        ++calls;
        return m;
    }));
    // Open the way through the file system, so that only the peer check stands in between.
    ASSERT_EQ(chmod(runtimeDir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(server.Path().c_str(), 0666), 0);
    const std::string path = server.Path();
    const std::vector<uint8_t> wire = EncodeControlMessage({WM_CLOSE, 0, 0, ""});
    // setgid has to come before setuid, because after setuid the child can no longer change its
    // group.
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        int fd = RawConnect(path);
        if (fd < 0)
            _exit(11);
        send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
        _exit(Outcome(fd) == 0 ? 0 : 12);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    auto start = Clock::now();
    // The server only acts while the loop runs, so the parent serves in 10 ms slices, checking the
    // child with WNOHANG and giving up after 5 s.
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() - start < std::chrono::seconds(5)) {
        loop_.RunFor(10);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The peer check refused the connection before any message reached the handler.
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tavo::platform
