#pragma once
// The window as the codec's features see it, keeping what they asked of it: the notices shown
// and the "About" item's states.
#include <string>
#include <vector>

#include "app/window_host.h"

namespace tavo::test {

class NoticeWindow : public WindowHost {
  public:
    void ScreenSize(int& width, int& height) const override { width = height = 0; }
    bool Create() override { return true; }
    void Show() override {}
    void BringToFront() override {}
    void TextNotice(const std::string& text) override { notices.push_back(text); }
    void EnableAbout(bool enabled) override { about.push_back(enabled); }
    void PopUpMenu(int, int) override {}
    std::vector<std::string> notices;
    std::vector<bool> about;
};

}  // namespace tavo::test
