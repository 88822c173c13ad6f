#include "ui/panel/skin_panel.h"

#include "app/app_context.h"
#include "ui/model/dialog_service.h"

namespace tavo::ui {

SkinPanel::SkinPanel(AppContext& ctx, DialogService& dialogs, QWidget* parent)
    : QWidget(parent), ctx_(ctx), dialogs_(dialogs) {
    setFixedWidth(kClientWidth);
}

SkinPanel::~SkinPanel() = default;

namespace {

// Until the screens are drawn: the dialogs answer, the display operations do nothing.
class PanelScreens : public Screens {
  public:
    PanelScreens(SkinPanel& panel, DialogService& dialogs) : panel_(panel), dialogs_(dialogs) {}
    void Create() override {}
    void Destroy() override {}
    void ShowScreen(int) override {}
    void SetTitle(const std::string&) override {}
    void LiveValue(intptr_t) override {}
    void Levels(uintptr_t, intptr_t) override {}
    void PlayLoadedFile() override {}
    int ChooseStation() override { return dialogs_.ChooseStation(); }
    void InputOptions() override { dialogs_.InputOptions(); }
    void AudioIoChooser() override { dialogs_.ChooseAudioIo(); }
    void OpenFileForPlayingDialog() override {}
    void ProjectDialog(uint32_t) override {}

  private:
    [[maybe_unused]] SkinPanel& panel_;
    DialogService& dialogs_;
};

}  // namespace

std::unique_ptr<Screens> MakeWindowScreens(SkinPanel& panel, DialogService& dialogs) {
    return std::make_unique<PanelScreens>(panel, dialogs);
}

}  // namespace tavo::ui
