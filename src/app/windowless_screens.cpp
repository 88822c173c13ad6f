/*
 * Makes the Screens used when there is no window. Display calls do nothing, and calls that would
 * open a dialog or play the loaded file only log "<what>: no window".
 */
#include "app/windowless_screens.h"

#include "core/log.h"

namespace tavo {
namespace {

void NoWindow(const char* what) {
    Log("%s: no window", what);
}

class WindowlessScreens : public Screens {
  public:
    void Create() override {}
    void Destroy() override {}
    void ShowScreen(int) override {}
    void SetTitle(const std::string&) override {}
    void LiveValue(intptr_t) override {}
    void Levels(uintptr_t, intptr_t) override {}
    // Only the live screen's Play button plays the loaded file.
    void PlayLoadedFile() override { NoWindow("play loaded file"); }
    // -1 acts as a cancelled choice, so the current station is applied again.
    int ChooseStation() override {
        NoWindow("station chooser");
        return -1;
    }
    void InputOptions() override { NoWindow("input options"); }
    void AudioIoChooser() override { NoWindow("audio I/O chooser"); }
};

}  // namespace

std::unique_ptr<Screens> MakeWindowlessScreens() {
    return std::make_unique<WindowlessScreens>();
}

}  // namespace tavo
