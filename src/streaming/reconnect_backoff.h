#pragma once
// The wait before each attempt to bring a lost stream back: 2 s, then twice the previous wait,
// at most 60 s, so a server that restarts is found again quickly and one that stays away is
// not hammered. A connection that stays up starts the schedule again.
#include <cstdint>

namespace tavo::streaming {

constexpr uint32_t kTimerStreamReconnect = 6103;  // the wait before the next reconnect
constexpr uint32_t kFirstRetryMs = 2000;
constexpr uint32_t kLongestRetryMs = 60000;

class ReconnectBackoff {
  public:
    // The wait before the next attempt; each call counts one attempt.
    uint32_t Next();
    // The connection is back: the next loss starts again at the first wait.
    void Reset() { attempts_ = 0; }
    int attempts() const { return attempts_; }

  private:
    int attempts_ = 0;
};

}  // namespace tavo::streaming
