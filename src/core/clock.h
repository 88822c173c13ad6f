#pragma once
#include <cstdint>

namespace tavo {

// Milliseconds of the monotonic clock, truncated to 32 bits: the tick count of log lines,
// SSRCs and the arrival statistics. Wraps after about 49.7 days.
uint32_t TickCount();

}  // namespace tavo
