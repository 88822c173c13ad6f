/*
 * Doubles the first wait once per earlier attempt, stopping at the cap, so the third call gives
 * 8000 ms.
 */
#include "streaming/reconnect_backoff.h"

namespace tavo::streaming {

uint32_t ReconnectBackoff::Next() {
    uint32_t wait = kFirstRetryMs;
    for (int i = 0; i < attempts_ && wait < kLongestRetryMs; ++i) wait *= 2;
    ++attempts_;
    return wait < kLongestRetryMs ? wait : kLongestRetryMs;
}

}  // namespace tavo::streaming
