#include "ui/dialogs/qt_dialogs.h"

#include <QWidget>

#include "app/app_context.h"
#include "platform/file_chooser.h"
#include "ui/model/dialog_service.h"

namespace tavo::ui {

namespace {

// Until the dialogs are built: every chooser is cancelled at once.
class NoDialogs : public DialogService {
  public:
    int ChooseStation() override { return -1; }
    int ChooseClip() override { return -1; }
    void ChooseAudioIo() override {}
    void InputOptions() override {}
    bool NameLiveEvent(std::string&) override { return false; }
    void OpenConfirmation(int) override {}
    void CloseConfirmation() override {}
    void TextNotice(const std::string&) override {}
};

class NoFileChooser : public platform::FileChooser {
  public:
    std::optional<std::string> Choose(const platform::FileChoice&) override { return {}; }
};

}  // namespace

std::unique_ptr<DialogService> MakeQtDialogs(AppContext&, QWidget*) {
    return std::make_unique<NoDialogs>();
}

std::unique_ptr<platform::FileChooser> MakeQtFileChooser(QWidget*) {
    return std::make_unique<NoFileChooser>();
}

}  // namespace tavo::ui
