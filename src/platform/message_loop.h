#pragma once
// The main thread's message queue, window timers and message loop. Worker threads post
// (message, wParam, lParam) triples; the loop thread dispatches them in posting order to one
// handler, runs periodic timers and watches file descriptors with poll(2).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavo::platform {

class MessageLoop;

// Another event loop on the loop thread (the window's) that drives this one: it watches
// MessageLoop::PollFd and calls DispatchPending when it becomes readable.
class LoopDriver {
  public:
    virtual ~LoopDriver() = default;
    // Runs the other loop until `loop` has taken its quit message.
    virtual void Run(MessageLoop& loop) = 0;
    // Handles the other loop's events, waiting at most `timeoutMs` for some (0: no wait).
    // This loop's own work arrives among them through PollFd.
    virtual void Wait(int timeoutMs) = 0;
    // Lets the other loop draw for up to `timeoutMs` without its user input and without this
    // loop's work (nothing is dispatched). Returning early is allowed: the caller sleeps the
    // rest.
    virtual void Draw(int timeoutMs) { (void)timeoutMs; }
};

struct Message {
    uint32_t msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::string data;
};

class MessageLoop {
  public:
    using Handler = std::function<void(const Message&)>;
    using TimerCallback = std::function<void(uint32_t id)>;
    using FdCallback = std::function<void(int fd, short revents)>;

    // The ring of `capacity` message slots is allocated here once; posting never allocates
    // unless the message carries data.
    explicit MessageLoop(size_t capacity = 4096);
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // The window procedure. Set on the loop thread before Run.
    void SetHandler(Handler h);

    // Any thread. False when the ring is full or the quit message has been posted (a message
    // behind the quit would never be dispatched). Posting WM_QUIT is the same as Quit(wParam).
    bool Post(uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
    bool PostData(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::string data);

    // Loop thread only. Periodic like window timers, on the monotonic clock; the same id
    // replaces the timer (and restarts its period). A callback may set or kill any timer,
    // itself included, and post messages. A period of 0 counts as 1 ms.
    void SetTimer(uint32_t id, uint32_t periodMs, TimerCallback cb);
    void KillTimer(uint32_t id);
    bool HasTimer(uint32_t id) const;

    // Loop thread only. Calls `cb` on the loop thread when poll(2) reports `events` (or an
    // error or hang-up) on fd. Watching the same fd again replaces the watch. Use non-blocking
    // fds: a nested pass inside another callback may already have consumed the readiness.
    void WatchFd(int fd, short events, FdCallback cb);
    void UnwatchFd(int fd);

    // Dispatches until the quit message is taken; returns its code.
    int Run();
    // Any thread. Queues the quit message behind everything posted so far. It needs no slot,
    // so a full ring can not lose it. The first code wins.
    void Quit(int code);

    // One non-blocking pass: due timers, ready fds, then the messages queued when the pass
    // began. Returns how many callbacks and messages it dispatched. Handlers may call it (and
    // RunFor) recursively, as the waiting loops that dispatch messages do; a timer or fd
    // callback is not entered again while it is running.
    size_t DispatchPending();
    // Dispatches for `ms` milliseconds, then returns; returns early once the quit message has
    // been taken (Run then returns its code) or a close has been requested.
    void RunFor(uint32_t ms);
    // Loop thread only. Waits `ms` milliseconds and dispatches nothing: for a bounded wait that
    // must not be re-entered by the program's own messages. With a driver, the other loop keeps
    // drawing meanwhile (a window stays painted), without taking user input.
    void Pause(uint32_t ms);

    // Any thread. Someone wants the program closed (a termination signal, WM_CLOSE from another
    // program, the Exit command): WM_CLOSE is queued for the window procedure once, however
    // often this is called, and even when the ring is full. From then on CloseRequested() holds,
    // so every waiting loop ends at once as a failure and the close goes its usual way.
    void RequestClose();
    // Any thread. True once a close was requested or the quit message posted: a loop that waits
    // for the network ends now.
    bool CloseRequested() const {
        return closeRequested_.load(std::memory_order_acquire) ||
               quitRequested_.load(std::memory_order_acquire);
    }

    // eventfd that becomes readable when a message is posted; DispatchPending drains it.
    int WakeFd() const { return wakeFd_; }

    // Loop thread only. One descriptor (epoll) that is readable whenever DispatchPending has
    // work: a posted message, a watched fd that is ready, or a timer that is due. Created on the
    // first call; -1 when the system refuses. Another event loop watches it instead of polling.
    int PollFd();
    // Loop thread only. With a driver, Run and RunFor hand the waiting to it, so the other
    // loop's events (painting, input) go on during every wait. nullptr: our own poll loop.
    void SetDriver(LoopDriver* driver) { driver_ = driver; }
    // Loop thread only. True once the quit message has been taken; Run then returns QuitCode.
    bool QuitTaken() const { return quitTaken_; }
    int QuitCode() const;
    // True once Quit has been called (or WM_QUIT posted).
    bool QuitRequested() const { return quitRequested_.load(std::memory_order_acquire); }

  private:
    struct Timer {
        uint64_t periodMs = 0;
        uint64_t dueNs = 0;
        uint64_t generation = 0;
        bool running = false;
        std::shared_ptr<TimerCallback> cb;
    };
    struct FdWatch {
        int fd = -1;
        short events = 0;
        uint64_t generation = 0;
        bool running = false;
        std::shared_ptr<FdCallback> cb;
    };

    // Polls (at most `timeoutMs`, -1 for until something happens) and dispatches what is due.
    size_t Pass(int timeoutMs);
    size_t RunTimers();
    size_t RunMessages();
    bool TakeMessage(Message& out);
    int PollTimeout(int limitMs) const;
    void Wake();
    void DrainWake();
    // The poll descriptor's share of the work: the timer fd follows the next due timer, and
    // a watch whose callback runs is left out, as in the poll set.
    void ArmTimerFd();
    void EpollWatch(int fd, short events);
    void EpollUnwatch(int fd);
    void AfterPass();

    // Ring of posted messages, shared with posting threads.
    mutable std::mutex mutex_;
    std::vector<Message> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
    bool quitPosted_ = false;
    int quitCode_ = 0;
    std::atomic<bool> quitRequested_{false};
    std::atomic<bool> closeRequested_{false};
    bool closeOwed_ = false;  // a requested WM_CLOSE that found the ring full
    int wakeFd_ = -1;

    // Loop thread only.
    int epollFd_ = -1;
    int timerFd_ = -1;
    LoopDriver* driver_ = nullptr;
    Handler handler_;
    bool quitTaken_ = false;
    uint64_t nextGeneration_ = 1;
    std::map<uint32_t, Timer> timers_;
    std::vector<FdWatch> watches_;
};

}  // namespace tavo::platform
