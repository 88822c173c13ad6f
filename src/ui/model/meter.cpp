#include "ui/model/meter.h"

#include <algorithm>
#include <cmath>

namespace tavo::ui {
namespace {

// x + 0.5 with the fraction cut off, at most 79.
uint8_t Round79(double x) {
    const double v = std::trunc(x + 0.5);
    return static_cast<uint8_t>(std::clamp(v, 0.0, static_cast<double>(kSilenceIndex)));
}

}  // namespace

MeterScale::MeterScale() {
    fine_[0] = kSilenceIndex;
    for (int p = 1; p < 256; ++p)
        fine_[p] = Round79(48.0 - 0.4 * (20.0 * std::log10(p / 255.0) - 42.0));
    coarse_[0] = kSilenceIndex;
    history_[0] = kSilenceIndex;
    for (int i = 1; i < 512; ++i) {
        const double d = 20.0 * std::log10(i / 511.0);
        coarse_[i] = Round79(d >= -30.0 ? -2.0 * d : 48.0 - 0.4 * d);
        history_[i] = Round79(d >= -10.0 ? -3.0 * d : d >= -30.0 ? 15.0 - 1.5 * d : 30.0 - d);
    }
    // The history index never rises with i, so "largest i with an index at or above k" is the
    // largest i of index k where there is one, and stays monotone across unused indices.
    for (int k = 0; k <= kSilenceIndex; ++k) {
        int largest = 0;
        for (int i = 511; i >= 0; --i) {
            if (history_[i] >= k) {
                largest = i;
                break;
            }
        }
        reverse_[k] = static_cast<uint8_t>(largest / 2);
    }
    reverse_[kSilenceIndex] = 0;
}

int MeterScale::Index(int peak) const {
    peak = std::clamp(peak, 0, 32767);
    return peak < 256 ? fine_[peak] : coarse_[peak >> 6];
}

int MeterScale::HistoryIndex(int peak) const {
    return history_[std::clamp(peak, 0, 32767) >> 6];
}

int MeterScale::HistoryReverse(int index) const {
    return reverse_[std::clamp(index, 0, kSilenceIndex)];
}

MeterBar::MeterBar(int length) : length_(std::max(length, 0)) {
    Reset();
}

void MeterBar::Reset() {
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
    if (x >= length_)
        return unlit == 0;
    if (x < length_ - unlit)
        return true;
    return hold > 0 && x >= length_ - peak - kPeakMark && x < length_ - peak;
}

PixelSpan MeterBar::Update(int index, int64_t now_ms) {
    const int v = std::clamp(index, 0, kSilenceIndex) * 256;
    if (drawn_ && now_ms - last_ms_ < kMinIntervalMs) {
        if (v < smoothed_)
            smoothed_ = v;
        return {};
    }
    drawn_ = true;
    last_ms_ = now_ms;
    smoothed_ = v < smoothed_ ? v : smoothed_ + (v - smoothed_) / 4;

    const int old_unlit = unlit_, old_peak = peak_, old_hold = hold_;
    unlit_ = std::min(length_, ((smoothed_ + 128) >> 8) * kPixelsPerIndex);
    if (unlit_ <= peak_) {
        hold_ = kPeakHold;
        peak_ = unlit_;
    } else if (--hold_ <= 0) {
        hold_ = kPeakHold;
        peak_ = unlit_;
    }

    PixelSpan span{Area(), 0};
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
