#pragma once
// The configuration program's window: the File menu, the row of eight tabs and the page of
// the current tab in a vertical scroll area. The pages' rules are in SetupPages; this class
// only shows their controls and hands the values back.
#include <QMainWindow>
#include <memory>
#include <string>

#include "core/notice.h"
#include "core/settings.h"
#include "core/settings_paths.h"
#include "platform/close_signals.h"
#include "platform/control_socket.h"
#include "platform/message_loop.h"
#include "setup/model/setup_pages.h"
#include "setup/setup_dialogs.h"

class QScrollArea;
class QTabBar;
class QTimer;

namespace tavo::setup {

constexpr char kSetupClassName[] = "TavoStudioSetup";
constexpr char kSetupTitle[] = "Tavo Studio setup";

class SetupWindow : public QMainWindow, private NoticeSink {
    Q_OBJECT
  public:
    // settings and runState are loaded already; the window keeps them until it closes.
    SetupWindow(Settings& settings, RunState& runState, SettingsPaths paths, PageEnvironment env,
                SetupDialogs& dialogs);
    ~SetupWindow() override;

    // The control socket of the class name: a later start brings this window forward, a
    // starting codec closes it.
    bool ListenAsInstance();
    // SIGINT, SIGTERM and SIGHUP close the window as the user would (saved first). The signals
    // must be blocked already (platform::BlockCloseSignals).
    void WatchCloseSignals();

    // The menu commands; false when the command did not complete (a save failed).
    bool SaveAndExit();
    void Cancel();
    bool SaveAs();
    bool SaveAndGoLive();
    void ImportStations();
    void ExportStations();
    void AnalyseLog();
    void ShowTab(int index);
    void NextTab();
    void PreviousTab();

    Page CurrentPage() const { return page_; }
    SetupPages& pages() { return pages_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QTabBar* tabBar() const { return tabs_; }
    // The widget of a control of the current page (a QLineEdit, QCheckBox, QComboBox,
    // QPushButton or the QGroupBox of radio buttons), nullptr when the page has none.
    QWidget* ControlWidget(const std::string& id) const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void ShowBox(const std::string& text, const std::string& caption, NoticeIcon icon) override;
    void StartLoop();  // serves the control socket and the close signals from Qt's loop
    void BuildMenu();
    void BuildPage();
    Controls ShownControls() const;
    // Reads the shown page into the settings; a refused value is shown and gives false.
    bool ReadBackPage();
    bool Save(const std::string& settingsFile, const std::string& runStateFile);
    void OnChanged(const std::string& id);
    void OnPressed(const std::string& id);
    void Refill();

    Settings& settings_;
    RunState& runState_;
    SettingsPaths paths_;
    SetupDialogs& dialogs_;
    SetupPages pages_;
    Page page_ = Page::NewProject;
    Controls controls_;  // what the current page was filled with
    QTabBar* tabs_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    bool closing_ = false;  // the window may close (saved, or cancelled)
    bool refilling_ = false;
    platform::MessageLoop loop_;
    platform::ControlServer control_;
    QTimer* loopTimer_ = nullptr;
    std::unique_ptr<platform::CloseSignalWatcher> signals_;
};

}  // namespace tavo::setup
