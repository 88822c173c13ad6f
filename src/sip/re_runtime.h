#pragma once
// The SIP library's event loop on a thread of its own. The library keeps one loop per process,
// so one runtime exists at a time; everything that touches the library's objects from another
// thread does so under ReLock, the library's own lock.
#include <atomic>
#include <thread>

namespace tavo::sip {

class ReRuntime {
  public:
    ReRuntime();
    ~ReRuntime();
    ReRuntime(const ReRuntime&) = delete;
    ReRuntime& operator=(const ReRuntime&) = delete;

    // Starts the library and its thread (idempotent). False when it can not start.
    bool Start();
    // Ends the thread and the library.
    void Stop();
    bool running() const { return running_; }

  private:
    void Run();

    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> loopStarted_{false};
    bool running_ = false;
    bool libraryOpen_ = false;
};

// Holds the library's lock (taken by the loop whenever it is not waiting for sockets).
class ReLock {
  public:
    ReLock();
    ~ReLock();
    ReLock(const ReLock&) = delete;
    ReLock& operator=(const ReLock&) = delete;
};

}  // namespace tavo::sip
