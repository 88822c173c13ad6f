// The loop driven by another event loop through its one poll descriptor, as the window does.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/messages.h"

namespace tavo::platform {
namespace {

using Clock = std::chrono::steady_clock;

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// Another event loop in miniature: it only ever waits on the descriptor, never on the loop's
// own fds, and counts its rounds so a spinning descriptor shows.
class PollFdDriver : public LoopDriver {
  public:
    explicit PollFdDriver(MessageLoop& loop) : loop_(loop), fd_(loop.PollFd()) {}
    void Run(MessageLoop& loop) override {
        while (!loop.QuitTaken()) Wait(-1);
    }
    void Wait(int timeoutMs) override {
        ++rounds;
        if (Readable(fd_, timeoutMs))
            loop_.DispatchPending();
    }
    int rounds = 0;

  private:
    MessageLoop& loop_;
    int fd_;
};

TEST(MessageLoopPollFdTest, ReadableExactlyWhileThereIsWork) {
    MessageLoop loop;
    int seen = 0;
    loop.SetHandler([&](const Message&) { ++seen; });
    const int fd = loop.PollFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(loop.PollFd(), fd);  // one descriptor for the loop's life
    EXPECT_FALSE(Readable(fd, 0));

    // A post from another thread.
    std::thread([&] { loop.Post(WM_APP); }).join();
    EXPECT_TRUE(Readable(fd, 0));
    EXPECT_EQ(loop.DispatchPending(), 1u);
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(Readable(fd, 0));

    // A timer: not before it is due, then once per period.
    int ticks = 0;
    loop.SetTimer(7, 60, [&](uint32_t) { ++ticks; });
    EXPECT_FALSE(Readable(fd, 30));
    auto start = Clock::now();
    EXPECT_TRUE(Readable(fd, 1000));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    loop.DispatchPending();
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(Readable(fd, 20));
    loop.KillTimer(7);
    EXPECT_FALSE(Readable(fd, 120));  // a killed timer disarms the descriptor

    // A watched fd, until it is unwatched.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int reads = 0;
    loop.WatchFd(p[0], POLLIN, [&](int, short) {
        char c;
        if (read(p[0], &c, 1) == 1)
            ++reads;
    });
    EXPECT_FALSE(Readable(fd, 0));
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_TRUE(Readable(fd, 0));
    loop.DispatchPending();
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(Readable(fd, 0));
    loop.UnwatchFd(p[0]);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_FALSE(Readable(fd, 0));
    close(p[0]);
    close(p[1]);

    // Quit is work too: the driver must see it to end.
    loop.Quit(3);
    EXPECT_TRUE(Readable(fd, 0));
    loop.DispatchPending();
    EXPECT_TRUE(loop.QuitTaken());
    EXPECT_EQ(loop.QuitCode(), 3);
}

TEST(MessageLoopPollFdTest, WorkQueuedBeforeTheDescriptorExistsMakesItReadable) {
    MessageLoop loop;
    loop.Post(WM_APP);
    loop.SetTimer(1, 1, [](uint32_t) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Readable(loop.PollFd(), 0));
}

// A callback that opens a nested wait (a modal dialog, a SIP wait) must not leave its own
// still-readable fd or still-due timer in the descriptor, or the nested loop would spin.
TEST(MessageLoopPollFdTest, RunningCallbacksAreLeftOutSoNestedWaitsDoNotSpin) {
    MessageLoop loop;
    PollFdDriver driver(loop);
    loop.SetDriver(&driver);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);  // stays readable: the callback never reads it
    int fdCalls = 0;
    int timerCalls = 0;
    int nestedMessages = 0;
    loop.SetHandler([&](const Message& m) {
        if (m.msg == WM_APP)
            ++nestedMessages;
    });
    loop.WatchFd(p[0], POLLIN, [&](int, short) {
        if (++fdCalls > 1)
            return;
        driver.rounds = 0;
        std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            loop.Post(WM_APP);
        }).detach();
        loop.RunFor(200);
        // 200 ms of waiting: a few rounds for the post, not thousands for the ready pipe.
        EXPECT_LT(driver.rounds, 20);
    });
    loop.SetTimer(5, 10, [&](uint32_t) {
        if (++timerCalls > 1)
            return;
        int before = driver.rounds;
        loop.RunFor(100);
        EXPECT_LT(driver.rounds - before, 20);
    });
    loop.RunFor(400);
    EXPECT_EQ(nestedMessages, 1);
    EXPECT_GE(fdCalls, 2);  // watched again once its callback returned
    EXPECT_GE(timerCalls, 2);
    close(p[0]);
    close(p[1]);
}

TEST(MessageLoopPollFdTest, DriverRunsTheLoopUntilQuit) {
    MessageLoop loop;
    PollFdDriver driver(loop);
    loop.SetDriver(&driver);
    std::vector<uintptr_t> seen;
    loop.SetHandler([&](const Message& m) {
        seen.push_back(m.wParam);
        if (m.wParam == 2)
            loop.RunFor(30);  // a waiting loop inside a handler
    });
    int ticks = 0;
    loop.SetTimer(9, 10, [&](uint32_t) {
        if (++ticks == 5)
            loop.Quit(4);
    });
    std::thread poster([&] {
        for (uintptr_t i = 1; i <= 3; ++i) loop.Post(WM_APP, i);
    });
    EXPECT_EQ(loop.Run(), 4);
    poster.join();
    EXPECT_EQ(seen, (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_EQ(ticks, 5);
}

TEST(MessageLoopPollFdTest, CloseRequestEndsADrivenWait) {
    MessageLoop loop;
    PollFdDriver driver(loop);
    loop.SetDriver(&driver);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.RequestClose();
    });
    auto start = Clock::now();
    loop.RunFor(5000);
    closer.join();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace tavo::platform
