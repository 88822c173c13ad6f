#pragma once
// The window's dialogs and notices as Qt dialogs, and the file chooser behind the recording code.
#include <memory>

class QWidget;

namespace tavo {
struct AppContext;
namespace platform {
class FileChooser;
}
}  // namespace tavo

namespace tavo::ui {

class DialogService;

// Dialogs owned by `window` (their parent); they run on the main thread.
std::unique_ptr<DialogService> MakeQtDialogs(AppContext& ctx, QWidget* window);
std::unique_ptr<platform::FileChooser> MakeQtFileChooser(QWidget* window);

}  // namespace tavo::ui
