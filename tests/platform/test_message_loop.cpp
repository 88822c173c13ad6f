/*
 * Tests MessageLoop: a bounded ring of posted messages dispatched in order to one handler, a quit
 * code that ends Run, timers, watched file descriptors, nested RunFor and DispatchPending calls
 * from inside handlers and callbacks, and close requests, including the ones CloseSignalWatcher
 * makes from SIGTERM. Posts may come from any thread and wake a waiting loop through WakeFd. Quit
 * and RequestClose get through even a full ring. Most tests that call Run first arm a safety timer
 * that quits with -99, so a loop that never ends fails the test instead of hanging it.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/close_signals.h"
#include "platform/message_loop.h"
#include "platform/messages.h"

namespace tavo::platform {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Ends a Run that a broken loop would never leave.
constexpr uint32_t kSafetyTimer = 999;
// Captures loop by reference, so the timer must not outlive the loop; each test arms it on a local
// loop.
void ArmSafety(MessageLoop& loop, uint32_t ms = 5000) {
    loop.SetTimer(kSafetyTimer, ms, [&loop](uint32_t) { loop.Quit(-99); });
}

TEST(MessageLoopTest, DispatchesInPostingOrderAndReturnsQuitCode) {
    MessageLoop loop;
    std::vector<Message> seen;
    loop.SetHandler([&](const Message& m) { seen.push_back(m); });
    // wParam counts up and lParam counts down, so both fields, their order and the sign of lParam
    // are checked.
    for (uintptr_t i = 0; i < 100; ++i)
        ASSERT_TRUE(loop.Post(WM_APP + 1, i, -static_cast<intptr_t>(i)));
    // The embedded NUL shows that all 11 bytes of data are kept, not just the part before the NUL.
    ASSERT_TRUE(loop.PostData(WM_COPYDATA, 5, 6, std::string("hello\0world", 11)));
    EXPECT_FALSE(loop.QuitRequested());
    loop.Quit(7);
    EXPECT_TRUE(loop.QuitRequested());
    // Nothing behind the quit message would ever be dispatched, so it is refused.
    EXPECT_FALSE(loop.Post(WM_APP));
    loop.Quit(8);  // the first code wins
    ArmSafety(loop);

    // Run dispatches the 101 messages accepted before Quit(7), then returns 7.
    EXPECT_EQ(loop.Run(), 7);
    ASSERT_EQ(seen.size(), 101u);
    for (uintptr_t i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i].msg, WM_APP + 1);
        EXPECT_EQ(seen[i].wParam, i);
        EXPECT_EQ(seen[i].lParam, -static_cast<intptr_t>(i));
        EXPECT_TRUE(seen[i].data.empty());
    }
    EXPECT_EQ(seen[100].data, std::string("hello\0world", 11));
    // After Run the loop stays quit: posts are still refused and a second Run returns at once with
    // the same code.
    EXPECT_FALSE(loop.Post(WM_APP));
    EXPECT_EQ(loop.Run(), 7);  // stays ended
}

TEST(MessageLoopTest, PostedQuitMessageIsQuit) {
    MessageLoop loop;
    int handled = 0;
    loop.SetHandler([&](const Message&) { ++handled; });
    ASSERT_TRUE(loop.Post(WM_APP));
    // Posting WM_QUIT with wParam 3 acts like Quit(3), after the message queued ahead of it.
    EXPECT_TRUE(loop.Post(WM_QUIT, 3));
    ArmSafety(loop);
    EXPECT_EQ(loop.Run(), 3);
    EXPECT_EQ(handled, 1);  // the quit itself never reaches the handler
}

TEST(MessageLoopTest, FullRingRefusesAndKeepsWhatItAccepted) {
    // The argument is the ring size: four slots here.
    MessageLoop loop(4);
    std::vector<uintptr_t> seen;
    loop.SetHandler([&](const Message& m) { seen.push_back(m.wParam); });
    for (uintptr_t i = 0; i < 4; ++i) EXPECT_TRUE(loop.Post(WM_APP, i));
    // Post and PostData are both refused when full, and the refusal drops nothing that was already
    // queued.
    EXPECT_FALSE(loop.Post(WM_APP, 99));
    EXPECT_FALSE(loop.PostData(WM_APP, 99, 0, "x"));
    // The quit needs no slot: a full ring can not lose it.
    loop.Quit(1);
    // DispatchPending returns how many messages it dispatched; the pending quit does not stop the
    // four queued before it, and Run then returns 1 at once.
    EXPECT_EQ(loop.DispatchPending(), 4u);
    EXPECT_EQ(seen, (std::vector<uintptr_t>{0, 1, 2, 3}));
    EXPECT_EQ(loop.Run(), 1);
}

TEST(MessageLoopTest, RingWrapsAround) {
    // Three slots are filled until a post is refused and then drained, in five rounds, so the read
    // and write positions pass the end of the ring repeatedly: 15 messages, which must come out as
    // 0 to 14.
    MessageLoop loop(3);
    std::vector<uintptr_t> seen;
    loop.SetHandler([&](const Message& m) { seen.push_back(m.wParam); });
    uintptr_t next = 0;
    for (int round = 0; round < 5; ++round) {
        while (loop.Post(WM_APP, next)) ++next;
        loop.DispatchPending();
    }
    ASSERT_EQ(seen.size(), next);
    for (uintptr_t i = 0; i < next; ++i) EXPECT_EQ(seen[i], i);
}

TEST(MessageLoopTest, PostsFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr uintptr_t kPerThread = 5000;
    MessageLoop loop(64);  // small, so posters meet a full ring and the ring wraps often
    std::vector<uintptr_t> lastSeq(kThreads, 0);
    size_t received = 0;
    bool ordered = true;
    // Each poster numbers its messages 1 to 5000 and puts its own index in lParam; the handler
    // requires that, for each poster, every number follows the previous one by exactly one, so a
    // lost, repeated or reordered post shows.
    loop.SetHandler([&](const Message& m) {
        int thread = static_cast<int>(m.lParam);
        if (m.wParam != lastSeq[thread] + 1)
            ordered = false;
        lastSeq[thread] = m.wParam;
        // Every third message carries its number as data, checking that payload and header stay
        // together.
        if (m.msg == WM_COPYDATA && m.data != std::to_string(m.wParam))
            ordered = false;
        // Quits on the 20000th message, so Run ends only when everything has arrived.
        if (++received == kThreads * kPerThread)
            loop.Quit(0);
    });
    std::atomic<size_t> refused{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (uintptr_t seq = 1; seq <= kPerThread; ++seq) {
                // A refused post is retried after a yield, so no message is skipped and the
                // per-thread order above stays intact.
                for (;;) {
                    bool ok = (seq % 3 == 0)
                                  ? loop.PostData(WM_COPYDATA, seq, t, std::to_string(seq))
                                  : loop.Post(MM_WOM_DONE, seq, t);
                    if (ok)
                        break;
                    refused.fetch_add(1, std::memory_order_relaxed);
                    std::this_thread::yield();
                }
            }
        });
    }
    ArmSafety(loop, 20000);
    int code = loop.Run();
    for (auto& th : posters) th.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(received, kThreads * kPerThread);
    EXPECT_TRUE(ordered);
}

TEST(MessageLoopTest, QuitFromAnotherThreadWakesRun) {
    MessageLoop loop;
    auto start = Clock::now();
    std::thread quitter([&] {
        // The quit comes while Run is already waiting, so Run must be woken; 2000 ms is well below
        // the 5 s safety timer.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.Quit(42);
    });
    ArmSafety(loop);
    EXPECT_EQ(loop.Run(), 42);
    quitter.join();
    EXPECT_LT(MsSince(start), 2000);
}

TEST(MessageLoopTest, WakeFdBecomesReadableOnPost) {
    MessageLoop loop;
    pollfd p{loop.WakeFd(), POLLIN, 0};
    ASSERT_GE(p.fd, 0);
    // Nothing posted yet, so WakeFd is not readable.
    EXPECT_EQ(poll(&p, 1, 0), 0);
    std::thread poster([&] { loop.Post(WM_APP); });
    EXPECT_EQ(poll(&p, 1, 2000), 1);
    poster.join();
    EXPECT_EQ(loop.DispatchPending(), 1u);
    p.revents = 0;
    EXPECT_EQ(poll(&p, 1, 0), 0);  // drained by the pass
}

TEST(MessageLoopTest, TimerPeriodIsRoughlyRight) {
    MessageLoop loop;
    std::vector<int64_t> at;
    auto start = Clock::now();
    // Timer 53 with a 20 ms period; the callback receives its own id.
    loop.SetTimer(53, 20, [&](uint32_t id) {
        EXPECT_EQ(id, 53u);
        at.push_back(MsSince(start));
    });
    EXPECT_TRUE(loop.HasTimer(53));
    loop.RunFor(210);
    const int64_t elapsed = MsSince(start);
    EXPECT_GE(elapsed, 210);
    // Ten periods fit; a busy machine may lose a tick or two but never fires early.
    EXPECT_GE(at.size(), 7u);
    EXPECT_LE(at.size(), static_cast<size_t>(elapsed / 20));
    // Tick i (from 0) must come no earlier than 20*(i+1) ms, less 1 ms for rounding in MsSince:
    // tick 0 at 19 ms or later, tick 9 at 199 ms or later.
    for (size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i], static_cast<int64_t>(20 * (i + 1)) - 1);
}

TEST(MessageLoopTest, TimerCallbacksMayKillAndSetTimers) {
    MessageLoop loop;
    int selfKilling = 0, replaced = 0, replacement = 0, spawned = 0;
    loop.SetTimer(1, 5, [&](uint32_t id) {
        if (++selfKilling == 3)
            loop.KillTimer(id);
    });
    // Timer 2 fires once, then SetTimer with its own id replaces it with a 7 ms timer; on its
    // second tick that replacement starts timer 3 and kills itself, and timer 3 kills itself on
    // its first tick and posts WM_APP+9.
    loop.SetTimer(2, 5, [&](uint32_t id) {
        ++replaced;
        // Replacing itself from inside: the running callback must stay valid.
        loop.SetTimer(id, 7, [&](uint32_t id2) {
            ++replacement;
            if (replacement == 2) {
                loop.SetTimer(3, 1, [&](uint32_t id3) {
                    ++spawned;
                    loop.KillTimer(id3);
                    loop.Post(WM_APP + 9);
                });
                loop.KillTimer(id2);
            }
        });
    });
    bool posted = false;
    loop.SetHandler([&](const Message& m) { posted = posted || m.msg == WM_APP + 9; });
    loop.RunFor(150);
    // 150 ms leaves ample room for every chain: 3 ticks of 5 ms, or 5 ms plus 2 ticks of 7 ms plus
    // 1 ms.
    EXPECT_EQ(selfKilling, 3);
    EXPECT_FALSE(loop.HasTimer(1));
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(replacement, 2);
    EXPECT_EQ(spawned, 1);
    EXPECT_FALSE(loop.HasTimer(2));
    EXPECT_FALSE(loop.HasTimer(3));
    EXPECT_TRUE(posted);
    loop.KillTimer(12345);  // unknown id: no effect
}

TEST(MessageLoopTest, WatchesFds) {
    MessageLoop loop;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string got;
    int calls = 0;
    // The callback may run more than once, so got gathers whatever each read returns until it
    // equals "ping".
    loop.WatchFd(p[0], POLLIN, [&](int fd, short revents) {
        ++calls;
        EXPECT_EQ(fd, p[0]);
        if (revents & POLLIN) {
            char buf[16];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
        }
        if (got == "ping") {
            loop.UnwatchFd(fd);  // from inside its own callback
            loop.Quit(5);
        }
    });
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(write(p[1], "ping", 4), 4);
    });
    ArmSafety(loop);
    EXPECT_EQ(loop.Run(), 5);
    writer.join();
    EXPECT_EQ(got, "ping");
    EXPECT_GE(calls, 1);
    close(p[0]);
    close(p[1]);
}

TEST(MessageLoopTest, NestedRunForDispatchesInsideAHandler) {
    MessageLoop loop;
    std::vector<std::string> trace;
    loop.SetHandler([&](const Message& m) {
        if (m.msg == WM_APP) {
            trace.push_back("A begin");
            loop.Post(WM_APP + 1);
            // A waiting loop of a handler: "wait 30 ms" while dispatching.
            auto start = Clock::now();
            loop.RunFor(30);
            EXPECT_GE(MsSince(start), 30);
            trace.push_back("A end");
        } else if (m.msg == WM_APP + 1) {
            trace.push_back("B");
            EXPECT_EQ(loop.DispatchPending(), 0u);  // deeper still: nothing left, no deadlock
        } else if (m.msg == WM_APP + 2) {
            trace.push_back("C");
        }
    });
    loop.Post(WM_APP);
    loop.Post(WM_APP + 2);
    loop.RunFor(50);
    // A's handler posts B and then runs a nested RunFor, which dispatches what is queued in
    // posting order, C (posted before A ran) and then B, before A ends.
    EXPECT_EQ(trace, (std::vector<std::string>{"A begin", "C", "B", "A end"}));
}

TEST(MessageLoopTest, QuitInsideNestedRunForEndsItEarlyAndRunReturnsTheCode) {
    MessageLoop loop;
    int64_t nestedMs = -1;
    bool afterQuitDispatched = false;
    loop.SetHandler([&](const Message& m) {
        if (m.msg == WM_APP) {
            // The quit is set before the nested RunFor, so nestedMs below 1000 shows that RunFor
            // returns on a pending quit instead of waiting its 2000 ms.
            loop.Quit(11);
            auto start = Clock::now();
            loop.RunFor(2000);
            nestedMs = MsSince(start);
        } else {
            afterQuitDispatched = true;
        }
    });
    loop.Post(WM_APP);
    ArmSafety(loop);
    EXPECT_EQ(loop.Run(), 11);
    EXPECT_GE(nestedMs, 0);
    EXPECT_LT(nestedMs, 1000);
    EXPECT_FALSE(afterQuitDispatched);
}

TEST(MessageLoopTest, TimerIsNotReenteredByNestedLoops) {
    MessageLoop loop;
    int depth = 0, maxDepth = 0, calls = 0, otherTicks = 0;
    // Timer 7 runs every 2 ms, and its first call stays inside RunFor(30) for many periods; a
    // depth of 1 at most shows that the timer is never called again while a call is still running.
    loop.SetTimer(7, 2, [&](uint32_t) {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        if (calls == 1)
            loop.RunFor(30);  // other timers and messages go on meanwhile
        --depth;
    });
    loop.SetTimer(8, 5, [&](uint32_t) { ++otherTicks; });
    auto start = Clock::now();
    while (calls < 3 && MsSince(start) < 3000) loop.RunFor(10);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_GE(calls, 3);  // and after the nested loop it ticks again
    EXPECT_GE(otherTicks, 1);
}

// A close request from another thread ends a waiting loop that dispatches messages, which then
// sees the WM_CLOSE exactly once, however often the close was asked for.
TEST(MessageLoopTest, CloseRequestEndsAWaitAndQueuesOneClose) {
    MessageLoop loop;
    int closes = 0;
    int64_t waitedMs = -1;
    loop.SetHandler([&](const Message& m) {
        if (m.msg == WM_CLOSE) {
            ++closes;
        } else if (m.msg == WM_APP) {
            auto start = Clock::now();
            while (!loop.CloseRequested() && MsSince(start) < 5000) loop.RunFor(400);
            waitedMs = MsSince(start);
            loop.Quit(3);
        }
    });
    EXPECT_FALSE(loop.CloseRequested());
    loop.Post(WM_APP);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 3; ++i) loop.RequestClose();
    });
    ArmSafety(loop);
    EXPECT_EQ(loop.Run(), 3);
    closer.join();
    EXPECT_TRUE(loop.CloseRequested());
    EXPECT_GE(waitedMs, 0);
    EXPECT_LT(waitedMs, 350);  // inside the first 400 ms round
    EXPECT_EQ(closes, 1);
    // Once asked, a wait does not start at all.
    MessageLoop other;
    other.RequestClose();
    auto start = Clock::now();
    other.RunFor(2000);
    // Half the requested 2000 ms, leaving room for a slow machine.
    EXPECT_LT(MsSince(start), 1000);
}

TEST(MessageLoopTest, CloseRequestWithAFullRingIsDeliveredAfterTheQueue) {
    MessageLoop loop(4);
    std::vector<uint32_t> seen;
    loop.SetHandler([&](const Message& m) {
        seen.push_back(m.msg);
        if (m.msg == WM_CLOSE)
            loop.Quit(0);
    });
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(loop.Post(WM_APP + static_cast<uint32_t>(i)));
    // The ring is full, so the close request cannot take a slot.
    ASSERT_FALSE(loop.Post(WM_APP + 9));
    // It is still accepted and comes after the four queued messages, never in front of them.
    loop.RequestClose();
    ArmSafety(loop);
    EXPECT_EQ(loop.Run(), 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{WM_APP, WM_APP + 1, WM_APP + 2, WM_APP + 3, WM_CLOSE}));
}

// A termination signal reaches the loop through the watcher's thread, also while the loop
// thread sleeps without dispatching (as the SIP agent's BYE wait does).
TEST(CloseSignalWatcherTest, SigtermBecomesACloseRequest) {
    sigset_t before;
    // The signal mask is saved before BlockCloseSignals and restored at the end, so later tests in
    // the process run with the mask they started with.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    BlockCloseSignals();
    MessageLoop loop;
    {
        CloseSignalWatcher watcher(loop);
        ASSERT_TRUE(watcher.Watching());
        // kill targets the whole process; nothing here runs the loop, so the close request comes
        // from the watcher alone.
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        auto start = Clock::now();
        while (!loop.CloseRequested() && MsSince(start) < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(loop.CloseRequested());
        EXPECT_EQ(watcher.LastSignal(), SIGTERM);
    }
    int closes = 0;
    loop.SetHandler([&](const Message& m) { closes += m.msg == WM_CLOSE; });
    // The watcher is already gone, yet one WM_CLOSE is still queued from its close request.
    loop.DispatchPending();
    EXPECT_EQ(closes, 1);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace tavo::platform
