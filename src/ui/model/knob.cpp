/*
 * Converts gain and volume steps to knob positions, works out where the knob's pointer ends, and
 * turns mouse drag distance into whole knob steps.
 */
#include "ui/model/knob.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavo::ui {

int GainKnobPosition(int digital_gain) {
    // Example: gain 10 gives 10 x 65536 / 40 = 16384, a quarter of the scale.
    return std::clamp(digital_gain, 0, 40) * kKnobFullScale / 40;
}

int VolumeKnobPosition(int output_volume) {
    return std::clamp(output_volume, 0, 20) * kKnobFullScale / 20;
}

Point KnobPointerEnd(Point centre, int q) {
    q = std::clamp(q, 0, kKnobFullScale);
    // q 0 points at 240 degrees (down-left), 32768 at 90 degrees (straight up), and 65536 at -60
    // degrees (down-right).
    const double degrees = 240.0 - q * 300.0 / kKnobFullScale;
    const double a = degrees * std::numbers::pi / 180.0;
    const int dx = static_cast<int>(std::trunc(std::cos(a) * 7.5 + 0.5));
    const int dy = static_cast<int>(std::trunc(std::sin(a) * 7.5 - 0.5));
    // Screen y grows downward, so the vertical offset is subtracted.
    return {centre.x + dx, centre.y - dy};
}

int KnobDrag::Move(int dx, int dy) {
    // Right adds and down subtracts, less the distance already used. Example: dragging 20 right
    // gives 2 steps and uses 16; at 25 right, b is 9 and one more step follows. b must pass 8
    // upward or reach -8 downward.
    const long b = static_cast<long>(dx) - dy - used_;
    if (b <= 8 && b >= -7)
        return 0;
    const int steps = static_cast<int>(b / 8);
    used_ += 8 * steps;
    return steps;
}

}  // namespace tavo::ui
