// "Play": how the microphone gives way to a played file.
#include "setup/model/pages/page_controls.h"
#include "setup/model/pages/page_table.h"

namespace tavo::setup {
namespace {

// FadeType stores the position in this list.
const std::vector<std::string> kFadeTypes = {"Auto Mic mute", "Manual Mic mute", "Auto Mic Fade",
                                             "Manual Mic Fade", "Auto XFade"};

Controls Fill(PageState& state) {
    const Settings& s = state.settings;
    Controls c;
    c.push_back(Combo("fadeType", "Fade type:", kFadeTypes, s.FadeType));
    c.push_back(Number("micFadeOut", "Mic fade out time", NumberEdit::MicFade, s.MicFadeOutMs));
    c.push_back(Number("micFadeIn", "Mic fade in time", NumberEdit::MicFade, s.MicFadeInMs));
    return c;
}

bool ReadBack(PageState& state, const Controls& c, std::string& message) {
    Settings& s = state.settings;
    ReadIndex(c, "fadeType", s.FadeType);
    // Both fade times are read even if the first is refused; the result is false when either is
    // refused.
    bool ok = ReadNumber(c, "micFadeOut", NumberEdit::MicFade, s.MicFadeOutMs, message);
    ok = ReadNumber(c, "micFadeIn", NumberEdit::MicFade, s.MicFadeInMs, message) && ok;
    return ok;
}

}  // namespace

// There is no change handler and no button action.
const PageRoom kPlayPage = {"Play", Fill, ReadBack, nullptr, nullptr};

}  // namespace tavo::setup
