#include "core/level_scale.h"

#include <algorithm>
#include <cmath>

namespace tavo {
namespace {

// x + 0.5 with the fraction cut off, held to 0..79.
uint8_t Round79(double x) {
    const double v = std::trunc(x + 0.5);
    return static_cast<uint8_t>(std::clamp(v, 0.0, static_cast<double>(kLevelSilenceIndex)));
}

LevelTables Build() {
    LevelTables t;
    t.fine[0] = kLevelSilenceIndex;
    for (int p = 1; p < 256; ++p)
        t.fine[p] = Round79(48.0 - 0.4 * (20.0 * std::log10(p / 255.0) - 42.0));
    t.coarse[0] = kLevelSilenceIndex;
    t.history[0] = kLevelSilenceIndex;
    for (int i = 1; i < 512; ++i) {
        const double d = 20.0 * std::log10(i / 511.0);
        t.coarse[i] = Round79(d >= -30.0 ? -2.0 * d : 48.0 - 0.4 * d);
        t.history[i] = Round79(d >= -10.0 ? -3.0 * d : d >= -30.0 ? 15.0 - 1.5 * d : 30.0 - d);
    }
    // The history index never rises with i, so "largest i with an index at or above k" is the
    // largest i of index k where there is one, and stays monotone across unused indices.
    for (int k = 0; k <= kLevelSilenceIndex; ++k) {
        int largest = 0;
        for (int i = 511; i >= 0; --i) {
            if (t.history[i] >= k) {
                largest = i;
                break;
            }
        }
        t.historyReverse[k] = static_cast<uint8_t>(largest / 2);
    }
    t.historyReverse[kLevelSilenceIndex] = 0;
    return t;
}

}  // namespace

const LevelTables& GetLevelTables() {
    static const LevelTables tables = Build();
    return tables;
}

int LevelDisplayIndex(int peak16) {
    const LevelTables& t = GetLevelTables();
    const int p = std::clamp(peak16, 0, 32767);
    return p < 256 ? t.fine[p] : t.coarse[p >> 6];
}

int LevelHistoryIndexOfPeak(int peak16) {
    return GetLevelTables().history[std::clamp(peak16, 0, 32767) >> 6];
}

int LevelHistoryReverse(int index) {
    return GetLevelTables().historyReverse[std::clamp(index, 0, kLevelSilenceIndex)];
}

double LevelDisplayDb(int index) {
    index = std::clamp(index, 0, kLevelSilenceIndex);
    if (index <= kLevelCoarseKnee)
        return -0.5 * index;
    return -2.5 * (index - 48);
}

}  // namespace tavo
