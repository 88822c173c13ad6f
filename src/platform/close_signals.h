#pragma once
// Termination signals (SIGINT, SIGTERM, SIGHUP) as close requests. A small thread takes them
// through a signalfd and calls MessageLoop::RequestClose: a thread rather than a watch on the
// loop, so that a close also reaches the waits that do not run the loop (the SIP agent's BYE and
// un-REGISTER waits sleep between their rounds).
#include <atomic>
#include <thread>

#include "platform/message_loop.h"

namespace tavo::platform {

// Blocks the termination signals in the calling thread, so in every thread started after it,
// and ignores SIGPIPE. Call first thing in main, before any thread starts.
void BlockCloseSignals();

class CloseSignalWatcher {
  public:
    // Watches until destroyed; `loop` must outlive it. The signals must be blocked already.
    explicit CloseSignalWatcher(MessageLoop& loop);
    ~CloseSignalWatcher();
    CloseSignalWatcher(const CloseSignalWatcher&) = delete;
    CloseSignalWatcher& operator=(const CloseSignalWatcher&) = delete;

    bool Watching() const { return thread_.joinable(); }
    // The last signal taken, 0 for none.
    int LastSignal() const { return lastSignal_.load(std::memory_order_acquire); }

  private:
    void Run();

    MessageLoop& loop_;
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::atomic<int> lastSignal_{0};
    std::thread thread_;
};

}  // namespace tavo::platform
