/*
 * Takes the largest upper-half magnitude of a block and maps it through the core level-history
 * scale.
 */
#include "recording/level_scale.h"

#include <algorithm>
#include <cstdlib>

#include "core/level_scale.h"

namespace tavo::recording {

uint8_t LevelHistoryIndex(int peak16) {
    return static_cast<uint8_t>(LevelHistoryIndexOfPeak(peak16));
}

uint8_t BlockLevelByte(const int32_t* block, int count) {
    int peak = 0;
    // Only the upper 16 bits count; an empty block peaks at 0.
    for (int i = 0; i < count; ++i) peak = std::max(peak, std::abs(block[i] >> 16));
    return LevelHistoryIndex(peak);
}

}  // namespace tavo::recording
