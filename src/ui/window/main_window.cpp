/*
 * Builds the codec's top-level window around the skin panel. The constructor creates the dialogs,
 * file chooser and panel, gives the context the panel's display operations, and wires the panel's
 * signals and the keyboard shortcuts. Create then builds the menus, applies the saved geometry and
 * opens the status window when the monitor has a status list. Menu items and shortcuts never act
 * directly: each posts a WM_COMMAND with its command number to the context's loop, and closing
 * posts WM_CLOSE.
 */
#include "ui/window/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QThread>

#include "app/app_context.h"
#include "app/commands.h"
#include "core/key_file.h"
#include "core/log.h"
#include "platform/file_chooser.h"
#include "ui/dialogs/qt_dialogs.h"
#include "ui/model/dialog_service.h"
#include "ui/panel/skin_panel.h"
#include "ui/window/status_window.h"

namespace tavo::ui {
namespace {

// Actions are named by their decimal command number. The menu-bar and pop-up copies of a command
// share the name, so findChildren reaches both.
QString CommandName(uint32_t command) {
    return QString::number(command);
}

}  // namespace

MainWindow::MainWindow(AppContext& ctx) : QMainWindow(nullptr), ctx_(ctx) {
    setObjectName(QStringLiteral("TavoStudio"));
    // Caption, system menu, minimise box; no maximise: the height has its own limits.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Tavo Studio"));
    dialogs_ = MakeQtDialogs(ctx_, this);
    fileChooser_ = MakeQtFileChooser(this);
    // The context uses this chooser only while the window lives; the destructor clears the pointer
    // if it is still this one.
    ctx_.fileChooser = fileChooser_.get();
    panel_ = new SkinPanel(ctx_, *dialogs_, this);
    panel_->setObjectName(QStringLiteral("client"));
    // The client area is a window of its own, so tools (and the display tests) can grab it.
    panel_->setAttribute(Qt::WA_NativeWindow);
    setCentralWidget(panel_);
    // The application's features reach the panel and dialogs through this object.
    ctx_.features.screens = MakeWindowScreens(*panel_, *dialogs_);
    // What the panel asks of its window: the menu icon, the check marks that follow the screen,
    // the title, "About" and the size that goes with the status window.
    connect(panel_, &SkinPanel::menuRequested, this,
            [this](const QPoint& at) { PopUpMenu(at.x(), at.y()); });
    connect(panel_, &SkinPanel::screenShown, this, &MainWindow::ScreenShown);
    connect(panel_, &SkinPanel::titleChanged, this, &QWidget::setWindowTitle);
    connect(panel_, &SkinPanel::aboutEnabledChanged, this, &MainWindow::EnableAbout);
    connect(panel_, &SkinPanel::statusWindowRequested, this, &MainWindow::StatusWindowSize);

    // Ctrl+Q gives kCmdAccelQuit, which the window procedure leaves to the default: nothing.
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitKey, &QShortcut::activated, this,
            [this] { ctx_.loop.Post(WM_COMMAND, kCmdAccelQuit); });
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(f10, &QShortcut::activated, this, &MainWindow::ReachMenuBar);
    // Shift+F10 and the Menu key open the pop-up at panel point (0, 32), just below the 16 by 32
    // menu icon area.
    for (QKeySequence key : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* popKey = new QShortcut(key, this);
        connect(popKey, &QShortcut::activated, this, &MainWindow::PopUpFromKeyboard);
    }
}

MainWindow::~MainWindow() {
    // The recording code asks nobody once the window is gone.
    if (ctx_.fileChooser == fileChooser_.get())
        ctx_.fileChooser = nullptr;
    // The status model outlives this window: its listeners go with the status window.
    delete status_;
    status_ = nullptr;
}

void MainWindow::ScreenSize(int& width, int& height) const {
    width = height = 0;
    // Both stay zero when there is no primary screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        width = screen->geometry().width();
        height = screen->geometry().height();
    }
}

QAction* MainWindow::AddCommand(QMenu* menu, const char* text, uint32_t command) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setObjectName(CommandName(command));
    connect(action, &QAction::triggered, this,
            [this, command] { ctx_.loop.Post(WM_COMMAND, command); });
    // Only Go Live, About and Status window carry check marks, which ScreenShown and StatusShown
    // set.
    if (command == kCmdGoLive || command == kCmdAbout || command == kCmdStatusWindow)
        action->setCheckable(true);
    return action;
}

void MainWindow::InsertOptionalItems(QMenu* menu, QAction* before) {
    const Settings& s = ctx_.settings;
    // Each goes immediately before "Go Live", so they keep this order.
    auto insert = [&](const char* text, uint32_t command, bool separator) {
        QAction* action = AddCommand(menu, text, command);
        // addAction appends. Taking the action out and inserting it before Go Live moves it there,
        // and its separator lands after it. In the menu, Station..., Input options... and Select
        // Audio I/O ... each keep a separator before the next item, while Status window sits
        // directly above Go Live.
        menu->removeAction(action);
        menu->insertAction(before, action);
        if (separator)
            menu->insertSeparator(before);
    };
    if (s.StationCount > 1)
        insert("Station...", kCmdStation, true);
    if (s.AllowEqProfileSelection)
        insert("Input options...", kCmdInputOptions, true);
    if (s.AllowAudioIoChange)
        insert("Select Audio I/O ...", kCmdSelectAudioIo, true);
    if (s.ShowStatus)
        insert("Status window", kCmdStatusWindow, false);
}

void MainWindow::BuildMenus() {
    // With HideMenuBar there is no bar at all; the pop-up, reached from the menu icon or the keys,
    // is always built.
    if (!ctx_.settings.HideMenuBar) {
        QMenu* file = menuBar()->addMenu(QStringLiteral("  File  "));
        file->setObjectName(QStringLiteral("menuFile"));
        AddCommand(file, "New project for recording...", kCmdNewProjectForRecording);
        AddCommand(file, "Open project for recording...", kCmdOpenProjectForRecording);
        file->addSeparator();
        AddCommand(file, "Open file for playing...", kCmdOpenFileForPlaying);
        AddCommand(file, "Open project for playing...", kCmdOpenProjectForPlaying);
        file->addSeparator();
        AddCommand(file, "Go to Set Up", kCmdGoToSetUp);
        AddCommand(file, "Exit", kCmdExit);
        QMenu* tools = menuBar()->addMenu(QStringLiteral("  Tools  "));
        tools->setObjectName(QStringLiteral("menuTools"));
        QAction* goLive = AddCommand(tools, "Go Live", kCmdGoLive);
        AddCommand(tools, "About", kCmdAbout);
        InsertOptionalItems(tools, goLive);
    }
    popUp_ = new QMenu(this);
    popUp_->setObjectName(QStringLiteral("menuPopUp"));
    AddCommand(popUp_, "New project for recording...", kCmdNewProjectForRecording);
    AddCommand(popUp_, "Open project for recording...", kCmdOpenProjectForRecording);
    popUp_->addSeparator();
    AddCommand(popUp_, "Open file for playing...", kCmdOpenFileForPlaying);
    AddCommand(popUp_, "Open project for playing...", kCmdOpenProjectForPlaying);
    popUp_->addSeparator();
    QAction* goLive = AddCommand(popUp_, "Go Live", kCmdGoLive);
    AddCommand(popUp_, "About", kCmdAbout);
    popUp_->addSeparator();
    AddCommand(popUp_, "Go to Set Up", kCmdGoToSetUp);
    AddCommand(popUp_, "Exit", kCmdExit);
    InsertOptionalItems(popUp_, goLive);
}

void MainWindow::ApplyGeometry() {
    const WindowGeometry& g = ctx_.geometry;
    // A resizable window lets the client height vary between the minimum and maximum; otherwise
    // the height is fixed at the saved one.
    if (g.resizable) {
        panel_->setMinimumSize(kClientWidth, kClientMinHeight);
        panel_->setMaximumSize(kClientWidth, kClientMaxHeight);
    } else {
        panel_->setFixedSize(kClientWidth, g.height);
    }
    // The outer height adds the menu bar's, so a 300-pixel client under a 24-pixel bar gives a
    // 324-pixel window.
    const int bar = ctx_.settings.HideMenuBar ? 0 : menuBar()->sizeHint().height();
    resize(kClientWidth, g.height + bar);
    move(g.x, g.y);
}

bool MainWindow::Create() {
    setWindowTitle(QString::fromStdString(ctx_.active.windowTitle));
    BuildMenus();
    ApplyGeometry();
    // The status window exists only when the monitor offers a status list. Its position comes from
    // the StatusPos keys of the size file, with 0 as the default.
    if (monitor::StatusModel* model = ctx_.features.monitor->StatusList()) {
        status_ = new StatusWindow(*model, this);
        status_->SetShownListener([this](bool shown) { StatusShown(shown); });
        status_->PlaceBelow(frameGeometry(), ReadKeyInt("StatusPos", "x", 0, ctx_.paths.sizeFile),
                            ReadKeyInt("StatusPos", "y", 0, ctx_.paths.sizeFile));
    }
    // About starts disabled while transmitting and later follows the panel's aboutEnabledChanged.
    EnableAbout(!ctx_.features.live->IsTransmitting());
    created_ = true;
    return true;
}

void MainWindow::Show() {
    show();
    raise();
    activateWindow();
    // Placed again once shown, against the frame geometry the shown window now has.
    if (status_) {
        status_->PlaceBelow(frameGeometry(), ReadKeyInt("StatusPos", "x", 0, ctx_.paths.sizeFile),
                            ReadKeyInt("StatusPos", "y", 0, ctx_.paths.sizeFile));
    }
}

void MainWindow::BringToFront() {
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::TextNotice(const std::string& text) {
    // From another thread the call is queued to the window's thread. The lambda holds its own copy
    // of the text, so the caller's string may go before it runs.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, text] { dialogs_->TextNotice(text); }, Qt::QueuedConnection);
        return;
    }
    dialogs_->TextNotice(text);
}

void MainWindow::EnableAbout(bool enabled) {
    for (QAction* about : findChildren<QAction*>(CommandName(kCmdAbout)))
        about->setEnabled(enabled);
}

void MainWindow::ScreenShown(int screen) {
    for (QAction* a : findChildren<QAction*>(CommandName(kCmdGoLive))) a->setChecked(screen == 0);
    for (QAction* a : findChildren<QAction*>(CommandName(kCmdAbout))) a->setChecked(screen == 1);
}

void MainWindow::StatusWindowSize(bool shown) {
    // As large as the client may be with the status window, as small as it may be without.
    const int height = shown ? kClientMaxHeight : kClientMinHeight;
    // For a resizable window the limits from ApplyGeometry already allow both heights, so only the
    // outer size changes.
    if (!ctx_.geometry.resizable)
        panel_->setFixedSize(kClientWidth, height);
    const int bar = ctx_.settings.HideMenuBar ? 0 : menuBar()->sizeHint().height();
    resize(kClientWidth, height + bar);
}

void MainWindow::StatusShown(bool shown) {
    // Saved with the run state, so the next start opens it again (or not).
    ctx_.runState.StatusWindowOpen = shown ? 1 : 0;
    for (QAction* a : findChildren<QAction*>(CommandName(kCmdStatusWindow))) a->setChecked(shown);
    // Placed against the window as soon as it appears.
    if (shown && status_)
        status_->Follow(frameGeometry());
}

void MainWindow::PopUpMenu(int x, int y) {
    if (!popUp_)
        return;
    // The menu opens to the left of the point: its right edge meets the point and its top sits at
    // the point's height.
    const QPoint at = panel_->mapToGlobal(QPoint(x, y));
    popUp_->popup(QPoint(at.x() - popUp_->sizeHint().width(), at.y()));
}

void MainWindow::PopUpFromKeyboard() {
    if (popUp_)
        popUp_->popup(panel_->mapToGlobal(QPoint(0, 32)));
}

void MainWindow::ReachMenuBar() {
    // Without a menu bar, F10 opens the pop-up instead; otherwise focus goes to the bar's first
    // menu.
    if (ctx_.settings.HideMenuBar || menuBar()->actions().isEmpty()) {
        PopUpFromKeyboard();
        return;
    }
    menuBar()->setFocus(Qt::MenuBarFocusReason);
    menuBar()->setActiveAction(menuBar()->actions().first());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window goes when the loop ends, after the window procedure's close.
    event->ignore();
    if (ctx_.features.live->IsConnected() && !ctx_.settings.ServerView)
        return;  // frame clicks are swallowed while on air
    ctx_.loop.Post(WM_CLOSE);
}

void MainWindow::FollowWithStatusWindow() {
    // Moves and resizes before Create do not touch the saved geometry.
    if (!created_)
        return;
    // The frame's position becomes the context's geometry, which ApplyGeometry reads to place the
    // window.
    ctx_.geometry.x = frameGeometry().x();
    ctx_.geometry.y = frameGeometry().y();
    if (status_)
        status_->Follow(frameGeometry());
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    FollowWithStatusWindow();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FollowWithStatusWindow();
}

}  // namespace tavo::ui
