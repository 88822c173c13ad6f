/*
 * Checks CollectorLink, the sender of status records, against a collector socket the test drives
 * by hand. RawCollector binds a sequenced-packet Unix socket at the path ControlSocketPath gives,
 * accepts the link's connection on its first read and decodes each packet as one control message.
 * The fixture points XDG_RUNTIME_DIR at a temporary folder so that path lies inside it, and puts
 * the old value back afterwards. The cases cover a delivered record's fields, a missing or stale
 * collector, one that never reads, one started anew after the old one closed, and one listening as
 * another user.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "monitor/collector_link.h"
#include "platform/control_socket.h"
#include "platform/messages.h"
#include "support/temp_dir.h"

namespace tavo::monitor {
namespace {

// A collector socket that the test drives by hand.
class RawCollector {
  public:
    explicit RawCollector(const std::string& path, bool listenNow = true) {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying at most the size minus one leaves the last byte of the zeroed address as the
        // terminating zero; a longer path is cut short.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ::unlink(path.c_str());
        // With listenNow false the socket is bound but not listening, so connections to it are
        // refused until Listen is called.
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              (!listenNow || listen(fd_, 4) == 0);
    }
    ~RawCollector() {
        if (client_ >= 0)
            close(client_);
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }
    bool Listen() { return listen(fd_, 4) == 0; }
    // Takes the next record (accepting the codec's connection first).
    std::optional<platform::ControlMessage> Next() {
        // The accept waits until the link has connected, so Next may only be called after a Send
        // that reported kSent.
        if (client_ < 0)
            client_ = accept(fd_, nullptr, nullptr);
        uint8_t buf[70000];
        // SOCK_SEQPACKET keeps message boundaries, so one recv returns exactly one record; zero
        // means the link closed, and a failed accept makes recv fail too.
        const ssize_t n = recv(client_, buf, sizeof buf, 0);
        if (n <= 0)
            return std::nullopt;
        return platform::DecodeControlMessage(buf, static_cast<size_t>(n));
    }
    void CloseNow() {
        if (client_ >= 0)
            close(client_);
        // The socket file stays on disk, so the path is left looking like a collector that died.
        close(fd_);
        client_ = fd_ = -1;
    }

  private:
    int fd_ = -1;
    int client_ = -1;
    bool ok_ = false;
};

class CollectorLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old)
            saved_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        path_ = platform::ControlSocketPath(kCollectorClassName);
        ASSERT_FALSE(path_.empty());
        record_ = EncodeStatusRecord(StatusRecord{});
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    test::TempDir dir_;
    std::optional<std::string> saved_;
    std::string path_;
    StatusRecordBytes record_{};
    CollectorLink link_;
};

TEST_F(CollectorLinkTest, ARecordIsOneCopyDataMessageWithTheSsrc) {
    RawCollector c(path_);
    ASSERT_TRUE(c.ok());
    // The SSRC travels in wParam, and the test expects lParam 1 and a record of 920 bytes.
    EXPECT_EQ(link_.Send(0xDEADBEEF, record_), CollectorLink::Result::kSent);
    const std::optional<platform::ControlMessage> m = c.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->msg, WM_COPYDATA);
    EXPECT_EQ(m->wParam, 0xDEADBEEF);
    EXPECT_EQ(m->lParam, 1);
    EXPECT_EQ(m->data.size(), 920u);
    // The connection is kept for the next one.
    EXPECT_EQ(link_.Send(1, record_), CollectorLink::Result::kSent);
    EXPECT_TRUE(c.Next());
}

TEST_F(CollectorLinkTest, NoCollectorOrAStaleSocketIsNotFound) {
    EXPECT_EQ(link_.Send(1, record_), CollectorLink::Result::kNoCollector);
    RawCollector stale(path_, false);  // bound, never listening: what a dead one leaves
    ASSERT_TRUE(stale.ok());
    // The file exists but nothing listens on it, and the link must report this the same way as no
    // file at all.
    EXPECT_EQ(link_.Send(1, record_), CollectorLink::Result::kNoCollector);
}

TEST_F(CollectorLinkTest, ACollectorThatNeverReadsNeverHoldsTheSender) {
    RawCollector c(path_);  // listens, never accepts or reads
    ASSERT_TRUE(c.ok());
    const auto start = std::chrono::steady_clock::now();
    int sent = 0, busy = 0;
    // Nothing is ever read, so once the socket's queue fills the sends must come back kBusy rather
    // than block; both results have to occur, and all 2000 sends within five seconds.
    for (int i = 0; i < 2000; ++i) {
        const CollectorLink::Result r = link_.Send(1, record_);
        sent += r == CollectorLink::Result::kSent;
        busy += r == CollectorLink::Result::kBusy;
    }
    EXPECT_GT(sent, 0);
    EXPECT_GT(busy, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CollectorLinkTest, ANewCollectorGetsRecordsAfterTheOldOneDied) {
    {
        RawCollector first(path_);
        ASSERT_EQ(link_.Send(1, record_), CollectorLink::Result::kSent);
        ASSERT_TRUE(first.Next());
        first.CloseNow();
    }
    // The link's old connection is dead and the path holds a socket nobody listens on.
    EXPECT_EQ(link_.Send(2, record_), CollectorLink::Result::kNoCollector);
    RawCollector second(path_);
    EXPECT_EQ(link_.Send(3, record_), CollectorLink::Result::kSent);
    const std::optional<platform::ControlMessage> m = second.Next();
    ASSERT_TRUE(m);
    // wParam 3 shows the record came from the send after the restart, not a leftover one.
    EXPECT_EQ(m->wParam, 3);
}

TEST_F(CollectorLinkTest, AListenerOfAnotherUserGetsNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    // The child becomes the collector owned by another user; the two pipes order it against the
    // parent's single Send.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(done[1]);
        // Bound in our folder, listening as nobody: its peer credentials are nobody's.
        RawCollector c(path_, false);
        // Bound while still root, then listening only after dropping to uid and gid 65534, so the
        // listening socket carries that user's credentials; exit codes 2 and 3 mark a failed
        // set-up.
        if (!c.ok() || setgid(65534) != 0 || setuid(65534) != 0 || !c.Listen())
            _exit(2);
        char one = 1;
        if (write(ready[1], &one, 1) != 1)
            _exit(3);
        (void)!read(done[0], &one, 1);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char got = 0;
    // If the child failed, read sees end of file and listening stays false; the asserts wait until
    // after waitpid so the child is always reaped.
    const bool listening = read(ready[0], &got, 1) == 1;
    const CollectorLink::Result r = link_.Send(1, record_);
    close(done[1]);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(listening);
    EXPECT_EQ(r, CollectorLink::Result::kOtherUser);
    // A collector of another user is not connected to at all.
    EXPECT_FALSE(link_.Open());
}

}  // namespace
}  // namespace tavo::monitor
