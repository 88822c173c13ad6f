/*
 * Adapts the panel and the dialog service to the Screens interface. Display operations go to
 * SkinPanel and questions go to DialogService; the adapter stores nothing but the two references.
 * MakeWindowScreens hands it back through a unique_ptr, so the panel and the dialog service must
 * outlive that object.
 */
#include "app/features.h"
#include "ui/model/dialog_service.h"
#include "ui/panel/skin_panel.h"

namespace tavo::ui {
namespace {

// The window's side of the display operations: the panel draws, the dialog service asks.
class PanelScreens : public Screens {
  public:
    PanelScreens(SkinPanel& panel, DialogService& dialogs) : panel_(panel), dialogs_(dialogs) {}
    void Create() override { panel_.CreateScreens(); }
    void Destroy() override { panel_.DestroyScreens(); }
    void ShowScreen(int screen) override { panel_.ShowScreen(screen); }
    void SetTitle(const std::string& title) override { panel_.SetTitle(title); }
    void LiveValue(intptr_t value) override { panel_.LiveValue(value); }
    void Levels(uintptr_t levels, intptr_t which) override { panel_.Levels(levels, which); }
    void PlayLoadedFile() override { panel_.PlayLoadedFile(); }
    // The station index is returned straight from the dialog, with no check here.
    int ChooseStation() override { return dialogs_.ChooseStation(); }
    void InputOptions() override { dialogs_.InputOptions(); }
    void AudioIoChooser() override { dialogs_.ChooseAudioIo(); }
    void StepConnecting() override { panel_.StepConnecting(); }
    void BlinkTransmit() override { panel_.BlinkTransmit(); }

  private:
    SkinPanel& panel_;
    DialogService& dialogs_;
};

}  // namespace

std::unique_ptr<Screens> MakeWindowScreens(SkinPanel& panel, DialogService& dialogs) {
    return std::make_unique<PanelScreens>(panel, dialogs);
}

}  // namespace tavo::ui
