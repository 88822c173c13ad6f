#pragma once
// Helpers shared by the panel's source files.
#include <Qt>
#include <chrono>
#include <cstdint>

namespace tavo::ui::panel_detail {

// Texts: one line, centred vertically, clipped to their rectangle (and elided when longer).
constexpr int kTextFlags = Qt::AlignVCenter | Qt::TextSingleLine;

inline int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace tavo::ui::panel_detail
