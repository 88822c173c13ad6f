/*
 * Reads the monotonic clock and folds its seconds and nanoseconds into milliseconds, keeping the
 * low 32 bits.
 */
#include "core/clock.h"

#include <time.h>

namespace tavo {

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

}  // namespace tavo
