#include <gtest/gtest.h>

#include "ui/model/skin_layout.h"

namespace tavo::ui {
namespace {

// Meter pairs lie across the panel: h is the bars' length, w their thickness together, and
// the 8-pixel clip zone follows on the right. Only that drawn area is held to the panel.
TEST(MeterLayout, PairsAreClippedAcross) {
    struct Case {
        const char* pos;
        Rect vu_in;
    };
    const Case cases[] = {
        {"", Rect{22, 67, 10, 209}},  // the default reaches below 270 as a tall rectangle
        {"[VUIN]\ny=265", Rect{22, 265, 5, 209}},
        {"[VUIN]\nx=200", Rect{200, 67, 10, 32}},
        {"[VUIN]\nx=235", Rect{235, 67, 10, 0}},
    };
    for (const Case& c : cases) {
        const SkinLayout l = ParsePosText(c.pos, false);
        EXPECT_EQ(l[Element::kVuIn], c.vu_in) << c.pos;
    }
}

}  // namespace
}  // namespace tavo::ui
