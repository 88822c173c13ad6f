/*
 * Maps sample peaks to display indices through the shared level tables, and keeps one meter bar's
 * smoothing, peak mark and lit pixels. Update takes indices such as those from MeterScale::Index,
 * draws at most once per 25 ms, and reports the span of pixels that changed so the caller repaints
 * only that.
 */
#include "ui/model/meter.h"

#include <algorithm>

namespace tavo::ui {

MeterScale::MeterScale() : tables_(&GetLevelTables()) {}

int MeterScale::Index(int peak) const {
    peak = std::clamp(peak, 0, 32767);
    // Peaks below 256 use the fine table directly; louder ones use the coarse table, one entry per
    // 64 values.
    return peak < 256 ? tables_->fine[peak] : tables_->coarse[peak >> 6];
}

int MeterScale::HistoryIndex(int peak) const {
    return tables_->history[std::clamp(peak, 0, 32767) >> 6];
}

int MeterScale::HistoryReverse(int index) const {
    return tables_->historyReverse[std::clamp(index, 0, kSilenceIndex)];
}

MeterBar::MeterBar(int length) : length_(std::max(length, 0)) {
    Reset();
}

void MeterBar::Reset() {
    // Starts at silence with every pixel unlit, so the first drawing lights the bar from the left.
    smoothed_ = length_ * 256;
    unlit_ = length_;
    peak_ = length_;
    hold_ = kPeakHold;
    last_ms_ = 0;
    drawn_ = false;
}

bool MeterBar::LitIn(int unlit, int peak, int hold, int x) const {
    if (x < 0 || x >= Area())
        return false;
    // The clip zone lights only when no part of the bar is unlit, that is at full scale.
    if (x >= length_)
        return unlit == 0;
    if (x < length_ - unlit)
        return true;
    // The peak mark covers the 3 pixels just left of the peak position, while the hold counter has
    // not run out.
    return hold > 0 && x >= length_ - peak - kPeakMark && x < length_ - peak;
}

PixelSpan MeterBar::Update(int index, int64_t now_ms) {
    const int v = std::clamp(index, 0, kSilenceIndex) * 256;
    // Between drawings a lower, louder index is kept at once so a short peak is not lost, and a
    // quieter one is dropped.
    if (drawn_ && now_ms - last_ms_ < kMinIntervalMs) {
        if (v < smoothed_)
            smoothed_ = v;
        return {};
    }
    drawn_ = true;
    last_ms_ = now_ms;
    // Louder values jump; quieter ones close a quarter of the gap each drawing, so from index 20
    // toward 40 the value moves from 20 x 256 to 25 x 256.
    smoothed_ = v < smoothed_ ? v : smoothed_ + (v - smoothed_) / 4;

    const int old_unlit = unlit_, old_peak = peak_, old_hold = hold_;
    // The smoothed index is rounded to a whole index, times 3 pixels, and capped at the bar
    // length.
    unlit_ = std::min(length_, ((smoothed_ + 128) >> 8) * kPixelsPerIndex);
    // The peak follows a louder level at once; otherwise it stays for 40 drawings, then drops to
    // the current level.
    if (unlit_ <= peak_) {
        hold_ = kPeakHold;
        peak_ = unlit_;
    } else if (--hold_ <= 0) {
        hold_ = kPeakHold;
        peak_ = unlit_;
    }

    PixelSpan span{Area(), 0};
    // Old and new states are compared pixel by pixel; the span runs from the first changed pixel
    // to the last, including unchanged pixels between them.
    for (int x = 0; x < Area(); ++x) {
        if (LitIn(old_unlit, old_peak, old_hold, x) != Lit(x)) {
            span.begin = std::min(span.begin, x);
            span.end = x + 1;
        }
    }
    if (span.Empty())
        return {};
    return span;
}

}  // namespace tavo::ui
