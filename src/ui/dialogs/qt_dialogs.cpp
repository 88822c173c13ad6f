/*
 * Factory functions that give a window its Qt dialog service and its Qt file chooser behind their
 * interfaces.
 */
#include "ui/dialogs/qt_dialogs.h"

#include "ui/dialogs/qt_dialog_service.h"
#include "ui/dialogs/qt_file_chooser.h"

namespace tavo::ui {

std::unique_ptr<DialogService> MakeQtDialogs(AppContext& ctx, QWidget* window) {
    return std::make_unique<QtDialogService>(ctx, window);
}

std::unique_ptr<platform::FileChooser> MakeQtFileChooser(QWidget* window) {
    return std::make_unique<QtFileChooser>(window);
}

}  // namespace tavo::ui
