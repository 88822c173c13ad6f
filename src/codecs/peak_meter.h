#pragma once
// The level meters' peak follower: rises at once, falls slowly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tavo::codecs {

inline void FollowPeak(int32_t& peak, int32_t sample) {
    const int64_t mag = std::min<int64_t>(std::llabs(static_cast<int64_t>(sample)), INT32_MAX);
    if (mag >= peak)
        peak = static_cast<int32_t>(mag);
    else
        peak += static_cast<int32_t>((mag - peak) >> 16);
}

}  // namespace tavo::codecs
