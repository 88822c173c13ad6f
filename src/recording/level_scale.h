#pragma once
// The level byte kept per engine buffer for a take: the level-history scale over the block's
// largest 16-bit magnitude (0 = full scale, 30 = -10 dB, 60 = -30 dB, 79 = -49 dB and below).
#include <cstdint>

namespace tavo::recording {

constexpr uint8_t kLevelHistoryEmpty = 80;  // never produced by a buffer
constexpr uint8_t kLevelHistoryFloor = 79;

// peak16: largest absolute 16-bit sample (0...32768).
uint8_t LevelHistoryIndex(int peak16);
// The level byte of a block of 32-bit samples (the upper halves, all channels).
uint8_t BlockLevelByte(const int32_t* block, int count);

}  // namespace tavo::recording
