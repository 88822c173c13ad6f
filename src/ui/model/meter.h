#pragma once
// Level scales and the meter bar's display rules. The engine turns block peaks into display
// indices with the shared level tables (core/level_scale.h), which MeterScale reads; a
// MeterBar decides which of its pixels are lit and which changed.
#include <cstdint>

#include "core/level_scale.h"

namespace tavo::ui {

// Display index: 0 full scale, 2 per dB down to -30 dB (index 60), 0.4 per dB below, 79 silence.
constexpr int kSilenceIndex = kLevelSilenceIndex;

class MeterScale {
  public:
    MeterScale();
    // Index of a peak magnitude (absolute value of the largest 16-bit sample, 0..32767; values
    // outside are held to that range).
    int Index(int peak) const;
    // Level-history index of a peak: 3 per dB to -10 dB, 1.5 per dB to -30 dB, 1 per dB below.
    int HistoryIndex(int peak) const;
    // For a level-history index, the largest coarse value (peak >> 6) that maps to it or to a
    // quieter index, halved (0..255); 79 gives 0.
    int HistoryReverse(int index) const;

  private:
    const LevelTables* tables_;
};

// Pixels changed by one drawing: [begin, end), empty when begin == end.
struct PixelSpan {
    int begin = 0;
    int end = 0;
    bool Empty() const { return begin >= end; }
    bool operator==(const PixelSpan&) const = default;
};

// One horizontal bar of `length` pixels plus an 8-pixel clip zone at its right end.
class MeterBar {
  public:
    static constexpr int kClipZone = 8;
    static constexpr int kPixelsPerIndex = 3;
    static constexpr int kPeakMark = 3;
    static constexpr int kPeakHold = 40;
    static constexpr int64_t kMinIntervalMs = 25;

    explicit MeterBar(int length);

    // A new index at `now_ms`. Within 25 ms of the last drawing a louder value is only stored
    // and a quieter one dropped; otherwise the bar is drawn. Returns the changed pixels.
    PixelSpan Update(int index, int64_t now_ms);
    // All unlit; the caller repaints the whole area (Area()) from the background.
    void Reset();

    bool Lit(int x) const { return LitIn(unlit_, peak_, hold_, x); }
    int Area() const { return length_ + kClipZone; }
    int UnlitLength() const { return unlit_; }
    int PeakPosition() const { return peak_; }
    int HoldCounter() const { return hold_; }

  private:
    bool LitIn(int unlit, int peak, int hold, int x) const;

    int length_;
    int smoothed_;  // index x 256
    int unlit_;     // f: unlit pixels from the right end of the bar
    int peak_;      // P: from the right end
    int hold_;
    int64_t last_ms_;
    bool drawn_ = false;
};

}  // namespace tavo::ui
