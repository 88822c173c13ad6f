#include "sip/re_runtime.h"

#include <chrono>

#include "core/log.h"
#include "sip/re_include.h"

namespace tavo::sip {
namespace {

std::atomic<bool> g_runtimeExists{false};

// The loop waits on its sockets without a time-out when no timer is due, so timers that the
// main thread starts under the lock (retransmissions) would wait for the next datagram. A short
// tick keeps the loop looking at its timers; it also carries the stop request into the loop.
constexpr uint64_t kTickMs = 10;

struct TickState {
    tmr timer;
    std::atomic<bool>* stop;
    std::atomic<bool>* started;
};

void OnTick(void* arg) {
    auto* tick = static_cast<TickState*>(arg);
    // The first tick runs inside the loop, after it has set up its polling: from now on
    // other threads may add sockets.
    tick->started->store(true);
    if (tick->stop->load()) {
        re_cancel();
        return;
    }
    tmr_start(&tick->timer, kTickMs, OnTick, tick);
}

}  // namespace

ReRuntime::ReRuntime() = default;

ReRuntime::~ReRuntime() {
    Stop();
}

bool ReRuntime::Start() {
    if (running_)
        return true;
    bool expected = false;
    if (!g_runtimeExists.compare_exchange_strong(expected, true)) {
        Log("SIP library already in use");
        return false;
    }
    if (libre_init() != 0) {
        g_runtimeExists.store(false);
        return false;
    }
    libraryOpen_ = true;
    stopRequested_.store(false);
    loopStarted_.store(false);
    thread_ = std::thread([this] { Run(); });
    // Sockets may be added only once the loop polls.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!loopStarted_.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running_ = true;
    return true;
}

void ReRuntime::Run() {
    TickState tick{};
    tick.stop = &stopRequested_;
    tick.started = &loopStarted_;
    tmr_init(&tick.timer);
    re_thread_enter();
    tmr_start(&tick.timer, 0, OnTick, &tick);
    re_thread_leave();
    re_main(nullptr);
    loopStarted_.store(true);  // a loop that could not start releases the waiting Start
    tmr_cancel(&tick.timer);
}

void ReRuntime::Stop() {
    if (!running_ && !libraryOpen_)
        return;
    stopRequested_.store(true);
    if (thread_.joinable())
        thread_.join();
    running_ = false;
    if (libraryOpen_) {
        libre_close();
        libraryOpen_ = false;
    }
    g_runtimeExists.store(false);
}

ReLock::ReLock() {
    re_thread_enter();
}

ReLock::~ReLock() {
    re_thread_leave();
}

}  // namespace tavo::sip
