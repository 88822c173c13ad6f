#pragma once
// What the application asks of its window, when it has one. Implemented by the window (src/ui);
// a headless run has none (AppContext::window is null). Main thread only.
#include <string>

namespace tavo {

class WindowHost {
  public:
    virtual ~WindowHost() = default;
    // The screen size for placing the window; 0 when unknown.
    virtual void ScreenSize(int& width, int& height) const = 0;
    // Creates the window from the loaded settings and AppContext::geometry: menus with their
    // optional items, size limits, position. False: there is no window, the start ends.
    virtual bool Create() = 0;
    // Shows it for the first time.
    virtual void Show() = 0;
    // Another start of the program asked for this window.
    virtual void BringToFront() = 0;
    // The short text notice of the live screen (call failures, "No answer", a wrong codec).
    virtual void TextNotice(const std::string& text) = 0;
    // "About" is greyed while transmitting.
    virtual void EnableAbout(bool enabled) = 0;
    // The menu icon: pops up the pop-up menu with its right edge at client point (x, y).
    virtual void PopUpMenu(int x, int y) = 0;
};

}  // namespace tavo
