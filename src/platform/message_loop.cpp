#include "platform/message_loop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "core/log.h"
#include "platform/messages.h"

namespace tavo::platform {
namespace {

constexpr uint64_t kNsPerMs = 1000000;

uint64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// poll(2) takes whole milliseconds; rounding up keeps timers and RunFor from ending early.
int64_t CeilMs(uint64_t ns) {
    return static_cast<int64_t>((ns + kNsPerMs - 1) / kNsPerMs);
}

// Without an eventfd a post can not interrupt poll(2); the loop then looks every few ms.
constexpr int kNoWakeFdPollMs = 5;
// Up to this many descriptors are polled from a stack array, so a pass does not allocate.
constexpr size_t kStackPollFds = 32;

}  // namespace

MessageLoop::MessageLoop(size_t capacity) : ring_(std::max<size_t>(capacity, 1)) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        Log("MessageLoop eventfd failed %d", errno);
}

MessageLoop::~MessageLoop() {
    if (epollFd_ >= 0)
        close(epollFd_);
    if (timerFd_ >= 0)
        close(timerFd_);
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

int MessageLoop::PollFd() {
    if (epollFd_ >= 0 || wakeFd_ < 0)
        return epollFd_;
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epollFd_ < 0 || timerFd_ < 0) {
        Log("MessageLoop poll descriptor failed %d", errno);
        if (epollFd_ >= 0)
            close(epollFd_);
        if (timerFd_ >= 0)
            close(timerFd_);
        epollFd_ = timerFd_ = -1;
        return -1;
    }
    EpollWatch(wakeFd_, POLLIN);
    EpollWatch(timerFd_, POLLIN);
    for (const FdWatch& w : watches_) {
        if (!w.running)
            EpollWatch(w.fd, w.events);
    }
    ArmTimerFd();
    // Work queued before the descriptor existed must make it readable too.
    AfterPass();
    return epollFd_;
}

int MessageLoop::QuitCode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return quitCode_;
}

void MessageLoop::EpollWatch(int fd, short events) {
    if (epollFd_ < 0 || fd < 0)
        return;
    epoll_event ev{};
    // poll(2) and epoll share the bit values of the readiness events.
    ev.events = static_cast<uint32_t>(static_cast<unsigned short>(events));
    ev.data.fd = fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        if (errno == EEXIST) {
            epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
        } else {
            LogAt(2, "MessageLoop epoll add %d failed %d", fd, errno);
        }
    }
}

void MessageLoop::EpollUnwatch(int fd) {
    if (epollFd_ < 0 || fd < 0)
        return;
    // Fails harmlessly when the fd was closed first (epoll forgets it by itself then).
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void MessageLoop::ArmTimerFd() {
    if (timerFd_ < 0)
        return;
    uint64_t due = 0;
    for (const auto& [id, t] : timers_) {
        if (!t.running && (due == 0 || t.dueNs < due))
            due = t.dueNs;
    }
    itimerspec spec{};
    if (due != 0) {
        // An absolute time of 0 would disarm; a due time that passed fires at once.
        spec.it_value.tv_sec = static_cast<time_t>(due / 1000000000u);
        spec.it_value.tv_nsec = static_cast<long>(due % 1000000000u);
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1;
    }
    timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void MessageLoop::AfterPass() {
    if (epollFd_ < 0)
        return;
    ArmTimerFd();
    bool pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending = (count_ > 0 || closeOwed_ || quitPosted_) && !quitTaken_;
    }
    // A nested pass may have drained the wake counter while messages stay queued: the
    // descriptor must stay readable for them.
    if (pending)
        Wake();
}

void MessageLoop::SetHandler(Handler h) {
    handler_ = std::move(h);
}

bool MessageLoop::Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return PostData(msg, wParam, lParam, std::string());
}

bool MessageLoop::PostData(uint32_t msg, uintptr_t wParam, intptr_t lParam, std::string data) {
    if (msg == WM_QUIT) {
        bool first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            first = !quitPosted_;
        }
        Quit(static_cast<int>(wParam));
        return first;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quitPosted_ || count_ == ring_.size())
            return false;
        Message& slot = ring_[(head_ + count_) % ring_.size()];
        slot.msg = msg;
        slot.wParam = wParam;
        slot.lParam = lParam;
        slot.data = std::move(data);  // the slot's own string is empty, so nothing is freed here
        ++count_;
    }
    Wake();
    return true;
}

void MessageLoop::Quit(int code) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quitPosted_)
            return;
        quitPosted_ = true;
        quitCode_ = code;
    }
    quitRequested_.store(true, std::memory_order_release);
    Wake();
}

void MessageLoop::RequestClose() {
    if (closeRequested_.exchange(true, std::memory_order_acq_rel))
        return;
    if (!Post(WM_CLOSE)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!quitPosted_)
            closeOwed_ = true;  // delivered once the ring has room
    }
    Wake();
}

void MessageLoop::Wake() {
    if (wakeFd_ < 0)
        return;
    uint64_t one = 1;
    // EAGAIN only when the counter is near overflow, and then the fd is readable anyway.
    ssize_t n = write(wakeFd_, &one, sizeof one);
    (void)n;
}

void MessageLoop::DrainWake() {
    if (wakeFd_ < 0)
        return;
    uint64_t value = 0;
    ssize_t n = read(wakeFd_, &value, sizeof value);
    (void)n;
}

void MessageLoop::SetTimer(uint32_t id, uint32_t periodMs, TimerCallback cb) {
    Timer t;
    t.periodMs = std::max<uint32_t>(periodMs, 1);
    t.dueNs = NowNs() + t.periodMs * kNsPerMs;
    t.generation = nextGeneration_++;
    t.cb = std::make_shared<TimerCallback>(std::move(cb));
    timers_[id] = std::move(t);
    ArmTimerFd();
}

void MessageLoop::KillTimer(uint32_t id) {
    timers_.erase(id);
    ArmTimerFd();
}

bool MessageLoop::HasTimer(uint32_t id) const {
    return timers_.count(id) != 0;
}

void MessageLoop::WatchFd(int fd, short events, FdCallback cb) {
    if (fd < 0)
        return;
    FdWatch w;
    w.fd = fd;
    w.events = events;
    w.generation = nextGeneration_++;
    w.cb = std::make_shared<FdCallback>(std::move(cb));
    auto it = std::find_if(watches_.begin(), watches_.end(),
                           [fd](const FdWatch& x) { return x.fd == fd; });
    if (it != watches_.end()) {
        *it = std::move(w);
    } else {
        watches_.push_back(std::move(w));
    }
    EpollWatch(fd, events);
}

void MessageLoop::UnwatchFd(int fd) {
    std::erase_if(watches_, [fd](const FdWatch& x) { return x.fd == fd; });
    EpollUnwatch(fd);
}

int MessageLoop::PollTimeout(int limitMs) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ > 0 || quitPosted_ || closeOwed_)
            return 0;
    }
    int64_t timeout = limitMs < 0 ? -1 : limitMs;
    if (!timers_.empty()) {
        uint64_t now = NowNs();
        for (const auto& [id, t] : timers_) {
            if (t.running)
                continue;
            int64_t left = t.dueNs > now ? CeilMs(t.dueNs - now) : 0;
            if (timeout < 0 || left < timeout)
                timeout = left;
        }
    }
    if (wakeFd_ < 0 && (timeout < 0 || timeout > kNoWakeFdPollMs))
        timeout = kNoWakeFdPollMs;
    return static_cast<int>(std::min<int64_t>(timeout, INT_MAX));
}

size_t MessageLoop::RunTimers() {
    size_t fired = 0;
    const uint64_t now = NowNs();
    for (;;) {
        if (quitTaken_)
            break;
        auto it = std::find_if(timers_.begin(), timers_.end(), [now](const auto& e) {
            return !e.second.running && e.second.dueNs <= now;
        });
        if (it == timers_.end())
            break;
        const uint32_t id = it->first;
        Timer& t = it->second;
        // Periodic like a window timer: a late tick is not caught up with a burst.
        const uint64_t period = t.periodMs * kNsPerMs;
        t.dueNs += period;
        if (t.dueNs <= now)
            t.dueNs = now + period;
        t.running = true;
        const uint64_t generation = t.generation;
        std::shared_ptr<TimerCallback> cb = t.cb;  // survives a kill or replace from inside
        if (*cb)
            (*cb)(id);
        ++fired;
        auto again = timers_.find(id);
        if (again != timers_.end() && again->second.generation == generation)
            again->second.running = false;
    }
    return fired;
}

bool MessageLoop::TakeMessage(Message& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) {
        if (closeOwed_ && !quitPosted_) {
            closeOwed_ = false;
            out = Message{WM_CLOSE, 0, 0, {}};
            return true;
        }
        if (quitPosted_)
            quitTaken_ = true;
        return false;
    }
    Message& slot = ring_[head_];
    out.msg = slot.msg;
    out.wParam = slot.wParam;
    out.lParam = slot.lParam;
    out.data.swap(slot.data);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return true;
}

size_t MessageLoop::RunMessages() {
    size_t queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued = count_ + (closeOwed_ ? 1 : 0);
    }
    size_t dispatched = 0;
    // Only what was queued when the pass began: a handler that posts to itself can not keep
    // one pass going for ever.
    for (size_t i = 0; i < queued && !quitTaken_; ++i) {
        Message m;
        if (!TakeMessage(m))
            break;  // a nested pass took the rest
        if (handler_)
            handler_(m);
        ++dispatched;
    }
    if (!quitTaken_) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == 0 && quitPosted_)
            quitTaken_ = true;
    }
    return dispatched;
}

size_t MessageLoop::Pass(int timeoutMs) {
    if (quitTaken_)
        return 0;
    const size_t n = watches_.size() + 1;
    std::array<pollfd, kStackPollFds> stackFds;
    std::array<uint64_t, kStackPollFds> stackGenerations;
    std::vector<pollfd> heapFds;
    std::vector<uint64_t> heapGenerations;
    pollfd* fds = stackFds.data();
    uint64_t* generations = stackGenerations.data();
    if (n > kStackPollFds) {
        heapFds.resize(n);
        heapGenerations.resize(n);
        fds = heapFds.data();
        generations = heapGenerations.data();
    }
    fds[0] = pollfd{wakeFd_, POLLIN, 0};
    generations[0] = 0;
    for (size_t i = 1; i < n; ++i) {
        const FdWatch& w = watches_[i - 1];
        // A watch whose callback is running (a nested loop) is left out, else a still-readable
        // fd would make every nested poll return at once.
        fds[i] = pollfd{w.running ? -1 : w.fd, w.events, 0};
        generations[i] = w.generation;
    }

    int ready = poll(fds, n, PollTimeout(timeoutMs));
    if (ready < 0 && errno != EINTR)
        LogAt(2, "MessageLoop poll failed %d", errno);
    if (ready > 0 && fds[0].revents)
        DrainWake();
    if (timerFd_ >= 0) {
        uint64_t expirations = 0;
        ssize_t got = read(timerFd_, &expirations, sizeof expirations);
        (void)got;
    }

    size_t done = RunTimers();
    for (size_t i = 1; ready > 0 && i < n && !quitTaken_; ++i) {
        if (fds[i].revents == 0)
            continue;
        auto it = std::find_if(watches_.begin(), watches_.end(),
                               [&](const FdWatch& w) { return w.generation == generations[i]; });
        if (it == watches_.end() || it->running)
            continue;  // unwatched or replaced meanwhile
        it->running = true;
        EpollUnwatch(it->fd);
        std::shared_ptr<FdCallback> cb = it->cb;
        if (*cb)
            (*cb)(fds[i].fd, fds[i].revents);
        ++done;
        it = std::find_if(watches_.begin(), watches_.end(),
                          [&](const FdWatch& w) { return w.generation == generations[i]; });
        if (it != watches_.end()) {
            it->running = false;
            EpollWatch(it->fd, it->events);
        }
    }
    done += RunMessages();
    AfterPass();
    return done;
}

size_t MessageLoop::DispatchPending() {
    return Pass(0);
}

int MessageLoop::Run() {
    if (driver_ && !quitTaken_)
        driver_->Run(*this);
    while (!quitTaken_) Pass(-1);
    return QuitCode();
}

void MessageLoop::Pause(uint32_t ms) {
    const uint64_t deadline = NowNs() + ms * kNsPerMs;
    if (driver_ && ms > 0)
        driver_->Draw(static_cast<int>(std::min<uint32_t>(ms, INT_MAX)));
    // Whatever the driver left of the time is slept: the wait keeps its length.
    const uint64_t now = NowNs();
    if (now < deadline)
        std::this_thread::sleep_for(std::chrono::nanoseconds(deadline - now));
}

void MessageLoop::RunFor(uint32_t ms) {
    const uint64_t deadline = NowNs() + ms * kNsPerMs;
    if (driver_) {
        // The other loop waits; this loop's work reaches it through PollFd. The pass after each
        // round takes what is due even where that loop does not deliver the descriptor.
        do {
            uint64_t now = NowNs();
            int left = now < deadline && !CloseRequested()
                           ? static_cast<int>(std::min<int64_t>(CeilMs(deadline - now), INT_MAX))
                           : 0;
            driver_->Wait(left);
            Pass(0);
        } while (!quitTaken_ && !CloseRequested() && NowNs() < deadline);
        return;
    }
    do {
        uint64_t now = NowNs();
        // A close request ends the wait after one pass that takes what is already due.
        Pass(now < deadline && !CloseRequested()
                 ? static_cast<int>(std::min<int64_t>(CeilMs(deadline - now), INT_MAX))
                 : 0);
    } while (!quitTaken_ && !CloseRequested() && NowNs() < deadline);
}

}  // namespace tavo::platform
