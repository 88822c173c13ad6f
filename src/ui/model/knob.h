#pragma once
// Gain and volume knob rules: position, pointer end point and drag steps.

namespace tavo::ui {

constexpr int kKnobFullScale = 65536;

// Position 0..65536 of `DigitalGain` (steps 0..40) and `OutputVolume` (steps 0..20); values
// outside the step range are held to it.
int GainKnobPosition(int digital_gain);
int VolumeKnobPosition(int output_volume);

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// End of the 2-pixel pointer drawn from `centre`: angle 240 degrees - q x 300 / 65536, radius
// 7.5, each offset cut toward zero (clockwise from down-left through up to down-right).
Point KnobPointerEnd(Point centre, int q);

// One drag of a knob: moving right or up turns it up.
class KnobDrag {
  public:
    // Starts at the press; no distance used yet.
    void Start() { used_ = 0; }
    // The pointer's offset from the press point; returns the steps to apply now (0 for none).
    int Move(int dx, int dy);

  private:
    int used_ = 0;
};

}  // namespace tavo::ui
