// "pos.txt" content from the fuzzer: every rectangle must lie inside the bounded panel.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/model/skin_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::ui;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SkinLayout l = ParsePosText(text, size % 2 == 1);
    const Rect& panel = l[Element::kMainWindow];
    if (panel.w < 1 || panel.h < 1 || panel.w > kMaxPanelSide || panel.h > kMaxPanelSide)
        std::abort();
    for (size_t i = 0; i < kElementCount; ++i) {
        const auto e = static_cast<Element>(i);
        if (e == Element::kMainWindow || e == Element::kGainKnobMiddle ||
            e == Element::kVolKnobMiddle)
            continue;
        const Rect& r = l.rects[i];
        if (e == Element::kVu || e == Element::kVuIn) {
            // Meter pairs lie across: h is the length along x, w the thickness along y.
            if (r.w < 0 || r.h < 0 || r.x < 0 || r.y < 0 || r.x + r.h > panel.w ||
                r.y + r.w > panel.h)
                std::abort();
            continue;
        }
        if (r.w < 0 || r.h < 0 || r.x < 0 || r.y < 0 || r.x + r.w > panel.w || r.y + r.h > panel.h)
            std::abort();
    }
    return 0;
}
