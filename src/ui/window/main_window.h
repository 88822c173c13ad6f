#pragma once
// The codec's main window: the skinned panel as its client area, the menus, the status window
// and the boxes. It carries out what the application asks of its window (WindowHost) and turns
// the user's menu choices and close requests into messages for the window procedure.
#include <QMainWindow>
#include <memory>
#include <string>

#include "app/window_host.h"

class QMenu;
class QAction;

namespace tavo {
struct AppContext;
namespace platform {
class FileChooser;
}
}  // namespace tavo

namespace tavo::ui {

class DialogService;
class SkinPanel;
class StatusWindow;

class MainWindow : public QMainWindow, public WindowHost {
    Q_OBJECT
  public:
    // Builds the panel and the dialogs, installs the window's screens into ctx.features and its
    // file dialogs as ctx.fileChooser (taken back when the window goes).
    explicit MainWindow(AppContext& ctx);
    ~MainWindow() override;

    // WindowHost.
    void ScreenSize(int& width, int& height) const override;
    bool Create() override;
    void Show() override;
    void BringToFront() override;
    void TextNotice(const std::string& text) override;
    void EnableAbout(bool enabled) override;
    // Also reachable as ctx.window->PopUpMenu, or by name through Qt's meta-object system.
    Q_INVOKABLE void PopUpMenu(int x, int y) override;
    // The current screen changed: the check marks of "Go Live" and "About".
    void ScreenShown(int screen);

    SkinPanel* panel() const { return panel_; }
    DialogService& dialogs() const { return *dialogs_; }
    // The pop-up menu (always built: Shift+F10 and the Menu key open it too).
    QMenu* popUpMenu() const { return popUp_; }
    // Null until Create, and without a status list.
    StatusWindow* statusWindow() const { return status_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void BuildMenus();
    QAction* AddCommand(QMenu* menu, const char* text, uint32_t command);
    void InsertOptionalItems(QMenu* menu, QAction* before);
    void ApplyGeometry();
    void FollowWithStatusWindow();
    void PopUpFromKeyboard();
    void ReachMenuBar();
    void StatusShown(bool shown);
    // The panel's status-window button: the client's largest or smallest height.
    void StatusWindowSize(bool shown);

    AppContext& ctx_;
    std::unique_ptr<DialogService> dialogs_;
    std::unique_ptr<platform::FileChooser> fileChooser_;
    SkinPanel* panel_ = nullptr;
    StatusWindow* status_ = nullptr;
    QMenu* popUp_ = nullptr;
    bool created_ = false;
};

}  // namespace tavo::ui
