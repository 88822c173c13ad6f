#pragma once
// The level scales shared by the engine, the recorder and the window. A peak magnitude p (the
// absolute value of the largest 16-bit sample of a block) becomes:
// - a display index: 0 full scale, 2 per dB down to -30 dB (index 60), 0.4 per dB below,
//   79 silence;
// - a level-history index: 3 per dB to -10 dB (30), 1.5 per dB to -30 dB (60), 1 per dB below,
//   at most 79.
// The tables are built once, on first use; look-ups allocate nothing.
#include <array>
#include <cstdint>

namespace tavo {

constexpr int kLevelSilenceIndex = 79;
// The display index where the steps change from 2 per dB to 0.4 per dB (-30 dB).
constexpr int kLevelCoarseKnee = 60;

struct LevelTables {
    std::array<uint8_t, 256> fine{};     // display index of p = 0..255
    std::array<uint8_t, 512> coarse{};   // display index of p >> 6 for p >= 256
    std::array<uint8_t, 512> history{};  // level-history index of p >> 6
    // For a level-history index, the largest p >> 6 that maps to it or to a quieter index,
    // halved (0..255); 79 gives 0.
    std::array<uint8_t, kLevelSilenceIndex + 1> historyReverse{};
};

// Built at the first call (thread-safe); call it once before a hot path to keep the building
// out of it.
const LevelTables& GetLevelTables();

// Peaks outside 0..32767 are held to that range.
int LevelDisplayIndex(int peak16);
int LevelHistoryIndexOfPeak(int peak16);
int LevelHistoryReverse(int index);

// The level in dBFS a display index stands for (its step's upper edge: -index / 2 down to
// -30 dB, 2.5 dB per index below); meaningless for 79 (silence).
double LevelDisplayDb(int index);

}  // namespace tavo
