#include "recording/level_scale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace tavo::recording {
namespace {

// Entry i = p >> 6 (0...511).
std::array<uint8_t, 512> BuildTable() {
    std::array<uint8_t, 512> t{};
    t[0] = kLevelHistoryFloor;
    for (int i = 1; i < 512; ++i) {
        const double d = 20.0 * std::log10(i / 511.0);
        double v;
        if (d >= -10.0)
            v = -3.0 * d;
        else if (d >= -30.0)
            v = 15.0 - 1.5 * d;
        else
            v = 30.0 - d;
        const int r = static_cast<int>(v + 0.5);
        t[static_cast<size_t>(i)] = static_cast<uint8_t>(std::min(r, int{kLevelHistoryFloor}));
    }
    return t;
}

}  // namespace

uint8_t LevelHistoryIndex(int peak16) {
    static const std::array<uint8_t, 512> table = BuildTable();
    const int i = std::clamp(peak16, 0, 32767) >> 6;
    return table[static_cast<size_t>(i)];
}

uint8_t BlockLevelByte(const int32_t* block, int count) {
    int peak = 0;
    for (int i = 0; i < count; ++i) peak = std::max(peak, std::abs(block[i] >> 16));
    return LevelHistoryIndex(peak);
}

}  // namespace tavo::recording
