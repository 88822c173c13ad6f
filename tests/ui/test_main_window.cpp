// The main window's shell: menus with their items, numbers and states, keys, the client size
// rules, the close rule and the status window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/commands.h"
#include "app/startup.h"
#include "app/window_proc.h"
#include "monitor/status_model.h"
#include "support/stand_in_features.h"
#include "support/temp_dir.h"
#include "ui/panel/skin_panel.h"
#include "ui/window/main_window.h"
#include "ui/window/status_window.h"

namespace tavo::ui {
namespace {

class TestLive : public LiveControl {
  public:
    void TransmitOn() override { transmitting = true; }
    void TransmitOff() override { transmitting = false; }
    void ConnectOn() override { connected = true; }
    void ConnectOff() override { connected = false; }
    void Reconnect() override {}
    bool IsTransmitting() const override { return transmitting; }
    bool IsConnected() const override { return connected; }
    bool transmitting = false;
    bool connected = false;
};

class TestMonitor : public Monitor {
  public:
    void UpdateStatusAndFailover() override {}
    void FailoverControl(uintptr_t, intptr_t) override {}
    void PlayoutStatus(uintptr_t, intptr_t) override {}
    void ToggleStatusWindow() override { model.Toggle(); }
    void CreateStatusWindow(bool show) override { model.Show(show); }
    void SendExternalStatus(int) override {}
    monitor::StatusModel* StatusList() override { return &model; }
    monitor::StatusModel model;
};

// Each test gets a fresh fixture. `live` and `monitor` stay valid after their `unique_ptr`s move
// into `ctx.features`, because ownership moves but the objects do not.
class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest() {
        ctx.features = tavo::test::StandInFeatures();
        auto liveControl = std::make_unique<TestLive>();
        // The raw pointer must be taken before `std::move`; afterwards `liveControl` is empty.
        live = liveControl.get();
        ctx.features.live = std::move(liveControl);
        auto monitorControl = std::make_unique<TestMonitor>();
        monitor = monitorControl.get();
        ctx.features.monitor = std::move(monitorControl);
        // The size file sits in the temporary folder, so geometry read at start and written at
        // close never touches a real file.
        ctx.paths.sizeFile = tmp / "size.txt";
        // Posted messages are only recorded here, not run through the window procedure. Tests read
        // them with TakeCommands, and call WindowProc themselves where the effect of a command is
        // wanted.
        ctx.loop.SetHandler([this](const platform::Message& m) { posted.push_back(m); });
    }
    // `ctx.window` is set once construction has finished, before Create and Show. Tests that build
    // several windows reset the old one first, so only one window and its actions exist at a time.
    MainWindow& Make() {
        window = std::make_unique<MainWindow>(ctx);
        ctx.window = window.get();
        EXPECT_TRUE(window->Create());
        window->Show();
        return *window;
    }
    // Commands of a menu in order; separators as 0.
    static std::vector<uint32_t> Commands(const QMenu* menu) {
        std::vector<uint32_t> out;
        // Each action's object name holds its command number as decimal text; separators are
        // written as 0 so their places can be compared too.
        for (const QAction* a : menu->actions())
            out.push_back(a->isSeparator() ? 0u : a->objectName().toUInt());
        return out;
    }
    // Pending messages are dispatched first, so the recording handler fills `posted`. A WM_COMMAND
    // yields its wParam. Any other message yields its id with the top bit set, so it cannot be
    // taken for a command number; for example a close becomes `WM_CLOSE | 0x80000000`. `posted` is
    // cleared so the next call sees only newer messages.
    std::vector<uint32_t> TakeCommands() {
        ctx.loop.DispatchPending();
        std::vector<uint32_t> out;
        for (const platform::Message& m : posted)
            out.push_back(m.msg == WM_COMMAND ? static_cast<uint32_t>(m.wParam)
                                              : m.msg | 0x80000000u);
        posted.clear();
        return out;
    }

    // Members are destroyed in reverse order: the window goes before the context it refers to, and
    // the temporary folder outlives the context that holds paths into it.
    test::TempDir tmp;
    AppContext ctx;
    TestLive* live = nullptr;
    TestMonitor* monitor = nullptr;
    std::vector<platform::Message> posted;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, MenuBarHasTheExactTextsAndCommands) {
    MainWindow& w = Make();
    ASSERT_EQ(w.menuBar()->actions().size(), 2);
    EXPECT_EQ(w.menuBar()->actions()[0]->text(), "  File  ");
    EXPECT_EQ(w.menuBar()->actions()[1]->text(), "  Tools  ");
    QMenu* file = w.menuBar()->actions()[0]->menu();
    QMenu* tools = w.menuBar()->actions()[1]->menu();
    // File has eight entries with two separators; the six texts checked below are its
    // non-separator items in the same order.
    EXPECT_EQ(Commands(file),
              (std::vector<uint32_t>{40058, 40075, 0, 40039, 40055, 0, 40077, 40024}));
    std::vector<QString> texts;
    for (const QAction* a : file->actions())
        if (!a->isSeparator())
            texts.push_back(a->text());
    EXPECT_EQ(texts,
              (std::vector<QString>{"New project for recording...", "Open project for recording...",
                                    "Open file for playing...", "Open project for playing...",
                                    "Go to Set Up", "Exit"}));
    // ShowStatus is on by default: "Status window" stands before "Go Live", no separator.
    EXPECT_EQ(Commands(tools), (std::vector<uint32_t>{40068, 40007, 40008}));
    // Only three Tools entries are present with the default settings. The optional items appear in
    // the next test.
    EXPECT_EQ(tools->actions()[0]->text(), "Status window");
    EXPECT_EQ(tools->actions()[1]->text(), "Go Live");
    EXPECT_EQ(tools->actions()[2]->text(), "About");

    // A choice posts its command to the window procedure.
    file->actions()[7]->trigger();
    tools->actions()[1]->trigger();
    // A triggered action posts rather than runs its command. Index 7 of File is Exit (40024) and
    // index 1 of Tools is Go Live (40007), and they arrive in trigger order.
    EXPECT_EQ(TakeCommands(), (std::vector<uint32_t>{40024, 40007}));
}

// The Tools list depends on the settings. Station (40063) appears only with more than one station,
// and Input options (40067) and Select Audio I/O (40074) each appear behind a setting; each of
// these is followed by a separator. Status window (40068) sits directly before Go Live.
TEST_F(MainWindowTest, OptionalItemsStandBeforeGoLiveInTheirOrder) {
    struct Case {
        int stations;
        uint8_t eq, audioIo, showStatus;
        std::vector<uint32_t> tools;
    };
    const Case cases[] = {
        {1, 0, 0, 0, {40007, 40008}},
        {2, 0, 0, 0, {40063, 0, 40007, 40008}},
        {1, 1, 0, 1, {40067, 0, 40068, 40007, 40008}},
        {5, 1, 1, 1, {40063, 0, 40067, 0, 40074, 0, 40068, 40007, 40008}},
    };
    for (const Case& c : cases) {
        ctx.settings.StationCount = c.stations;
        ctx.settings.AllowEqProfileSelection = c.eq;
        ctx.settings.AllowAudioIoChange = c.audioIo;
        ctx.settings.ShowStatus = c.showStatus;
        // Each case is built twice, with the menu bar shown and hidden; the pop-up menu must be
        // the same both ways.
        for (uint8_t hide : {0, 1}) {
            ctx.settings.HideMenuBar = hide;
            MainWindow& w = Make();
            SCOPED_TRACE(testing::Message() << "stations " << c.stations << " hide " << int(hide));
            // The pop-up is File's first six entries, the case's Tools list, a separator, then Go
            // to Set Up and Exit. The first case gives {40058, 40075, 0, 40039, 40055, 0, 40007,
            // 40008, 0, 40077, 40024}.
            std::vector<uint32_t> popUp = {40058, 40075, 0, 40039, 40055, 0};
            popUp.insert(popUp.end(), c.tools.begin(), c.tools.end());
            popUp.insert(popUp.end(), {0, 40077, 40024});
            EXPECT_EQ(Commands(w.popUpMenu()), popUp);
            if (hide) {
                EXPECT_TRUE(w.menuBar()->actions().isEmpty());
            } else {
                EXPECT_EQ(Commands(w.menuBar()->actions()[1]->menu()), c.tools);
            }
            // The search by object name finds every copy, in the bar and in the pop-up, and checks
            // none when the item is absent.
            for (QAction* a : w.findChildren<QAction*>("40063")) EXPECT_EQ(a->text(), "Station...");
            for (QAction* a : w.findChildren<QAction*>("40067"))
                EXPECT_EQ(a->text(), "Input options...");
            for (QAction* a : w.findChildren<QAction*>("40074"))
                EXPECT_EQ(a->text(), "Select Audio I/O ...");
            // The window is reset before the next Make, so findChildren never counts actions left
            // from an earlier window.
            window.reset();
        }
    }
}

TEST_F(MainWindowTest, CheckMarksAndAboutFollowTheScreenTransmitAndStatusWindow) {
    MainWindow& w = Make();
    // Screens are created after the window exists, so screen changes can reach its check marks.
    ctx.features.screens->Create();
    // Each command must exist exactly twice, once in the bar and once in the pop-up. The check
    // returns false at the first copy that fails the predicate.
    auto all = [&](const char* name, auto pred) {
        const auto actions = w.findChildren<QAction*>(name);
        EXPECT_EQ(actions.size(), 2) << name;  // bar and pop-up
        for (const QAction* a : actions)
            if (!pred(a))
                return false;
        return true;
    };
    // Screen 1 marks About (40008) and screen 0 marks Go Live (40007), never both at once.
    ctx.features.screens->ShowScreen(1);
    EXPECT_TRUE(all("40008", [](const QAction* a) { return a->isChecked(); }));
    EXPECT_TRUE(all("40007", [](const QAction* a) { return !a->isChecked(); }));
    ctx.features.screens->ShowScreen(0);
    EXPECT_TRUE(all("40007", [](const QAction* a) { return a->isChecked(); }));
    EXPECT_TRUE(all("40008", [](const QAction* a) { return !a->isChecked(); }));

    // EnableAbout greys or restores both copies of About together.
    w.EnableAbout(false);
    EXPECT_TRUE(all("40008", [](const QAction* a) { return !a->isEnabled(); }));
    w.EnableAbout(true);
    EXPECT_TRUE(all("40008", [](const QAction* a) { return a->isEnabled(); }));

    // 40068 through the window procedure toggles the monitor's status list and its mark.
    ASSERT_NE(w.statusWindow(), nullptr);
    EXPECT_FALSE(w.statusWindow()->isVisible());
    // WindowProc is called directly here because the fixture's handler only records messages.
    WindowProc(ctx, platform::Message{WM_COMMAND, kCmdStatusWindow, 0, {}});
    EXPECT_TRUE(w.statusWindow()->isVisible());
    EXPECT_TRUE(all("40068", [](const QAction* a) { return a->isChecked(); }));
    EXPECT_EQ(ctx.runState.StatusWindowOpen, 1);
    WindowProc(ctx, platform::Message{WM_COMMAND, kCmdStatusWindow, 0, {}});
    EXPECT_FALSE(w.statusWindow()->isVisible());
    EXPECT_TRUE(all("40068", [](const QAction* a) { return !a->isChecked(); }));
    EXPECT_EQ(ctx.runState.StatusWindowOpen, 0);
}

TEST_F(MainWindowTest, KeysReachTheMenusAndCtrlQDoesNothing) {
    MainWindow& w = Make();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Ctrl+Q posts the quit accelerator command, but the window stays open because nothing runs
    // the command.
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(TakeCommands(), (std::vector<uint32_t>{kCmdAccelQuit}));
    EXPECT_TRUE(w.isVisible());

    // Shift+F10 and the Menu key both open the pop-up; it is hidden after each so the next key is
    // seen to open it afresh.
    QTest::keyClick(&w, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(w.popUpMenu()->isVisible());
    w.popUpMenu()->hide();
    QTest::keyClick(&w, Qt::Key_Menu);
    EXPECT_TRUE(w.popUpMenu()->isVisible());
    w.popUpMenu()->hide();

    // F10 on its own activates the bar's first menu instead of opening the pop-up.
    QTest::keyClick(&w, Qt::Key_F10);
    ASSERT_NE(w.menuBar()->activeAction(), nullptr);
    EXPECT_EQ(w.menuBar()->activeAction()->text(), "  File  ");
    w.menuBar()->activeAction()->menu()->hide();

    // The menu icon's pop-up: its right edge at the click point (room left of the window).
    w.move(500, 300);
    w.PopUpMenu(16, 32);
    EXPECT_TRUE(w.popUpMenu()->isVisible());
    // `right()` is the last pixel column, so +1 is the menu's right edge, which must equal the
    // click's global x.
    EXPECT_EQ(w.popUpMenu()->geometry().right() + 1, w.panel()->mapToGlobal(QPoint(16, 32)).x());
    w.popUpMenu()->hide();
}

// What the panel asks of its window reaches it: the menu icon, the screens it shows itself,
// the title, "About" and the status-window button.
TEST_F(MainWindowTest, ThePanelsRequestsReachTheWindow) {
    // Only the first copy is looked at; an absent command counts as unchecked.
    const auto checked = [](MainWindow& w, const char* command) {
        const auto actions = w.findChildren<QAction*>(command);
        return !actions.isEmpty() && actions.first()->isChecked();
    };
    {
        // The menu bar is hidden, so the pop-up is reached through the panel's menu icon.
        ctx.settings.HideMenuBar = 1;
        MainWindow& w = Make();
        ctx.features.screens->Create();
        w.move(500, 300);
        SkinPanel& panel = *w.panel();
        // A click on the menu icon opens the pop-up menu, its right edge where the button
        // came up.
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(9, 20));
        EXPECT_TRUE(w.popUpMenu()->isVisible());
        EXPECT_EQ(w.popUpMenu()->geometry().right() + 1, panel.mapToGlobal(QPoint(9, 20)).x());
        w.popUpMenu()->hide();
        // The panel's own information area shows screen 1: the check marks follow.
        EXPECT_TRUE(checked(w, "40007"));
        // A click at (170, 10) switches the panel between screens 0 and 1, and the window's check
        // marks follow each switch.
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(170, 10));
        ASSERT_EQ(panel.CurrentScreen(), 1);
        EXPECT_TRUE(checked(w, "40008"));
        EXPECT_FALSE(checked(w, "40007"));
        // While connected the live screen's icon stays shut.
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(170, 10));
        ASSERT_EQ(panel.CurrentScreen(), 0);
        // While `connected` is set, the icon click opens no menu; the flag is cleared afterwards
        // so later steps start unconnected.
        live->connected = true;
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(9, 20));
        EXPECT_FALSE(w.popUpMenu()->isVisible());
        live->connected = false;

        ctx.features.screens->SetTitle("Evening news - Tavo Studio");
        EXPECT_EQ(w.windowTitle(), "Evening news - Tavo Studio");
        // The panel sees transmit on: "About" greys.
        live->transmitting = true;
        // The transmit flag alone changes nothing; marking the display changes makes the panel
        // read it again and grey or restore About.
        ctx.displayChanges.Mark();
        EXPECT_FALSE(w.findChildren<QAction*>("40008").first()->isEnabled());
        live->transmitting = false;
        ctx.displayChanges.Mark();
        EXPECT_TRUE(w.findChildren<QAction*>("40008").first()->isEnabled());
        window.reset();
    }
    {
        // The status-window button: the status window and the client's largest height, then
        // the smallest.
        ctx.settings.HideMenuBar = 0;
        // With ServerView on and the client at its minimum height, the button at (210, 10) opens
        // the status window and grows the client to the maximum height, and a second click undoes
        // both.
        ctx.settings.ServerView = 1;
        ctx.geometry.height = kClientMinHeight;
        MainWindow& w = Make();
        ctx.features.screens->Create();
        SkinPanel& panel = *w.panel();
        ASSERT_EQ(panel.height(), kClientMinHeight);
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(210, 10));
        EXPECT_TRUE(w.statusWindow()->isVisible());
        EXPECT_EQ(panel.height(), kClientMaxHeight);
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(210, 10));
        EXPECT_FALSE(w.statusWindow()->isVisible());
        EXPECT_EQ(panel.height(), kClientMinHeight);
        window.reset();
    }
}

TEST_F(MainWindowTest, ClientIs240WideAndItsHeightKeepsItsLimits) {
    struct Case {
        bool sizeable;
        bool serverView;
        int savedHeight;
        int height;
    };
    // Without a saved height the client starts at 270, and a saved 150 is kept. With ServerView it
    // starts at 80 even though 200 is saved. When sizeable, 20 is clamped up to 80 and 999 down to
    // 270.
    const Case cases[] = {
        {false, false, 0, 270},    // default
        {false, false, 150, 150},  // saved height
        {false, true, 200, 80},    // ServerView starts at the minimum
        {true, false, 20, 80},     // clamped
        {true, false, 999, 270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.savedHeight);
        // For the sizeable case with 20, the file reads
        // "[Size]\nSizeable=1\nHeight=20\n[Pos]\nx=30\ny=40\n"; a saved height of 0 leaves the
        // Height line out.
        test::WriteFileBytes(
            ctx.paths.sizeFile,
            "[Size]\nSizeable=" + std::to_string(c.sizeable ? 1 : 0) +
                (c.savedHeight ? "\nHeight=" + std::to_string(c.savedHeight) : "") +
                "\n[Pos]\nx=30\ny=40\n");
        ctx.settings.ServerView = c.serverView;
        ctx.geometry = LoadWindowGeometry(ctx.paths.sizeFile, c.serverView, 1024, 768);
        MainWindow& w = Make();
        EXPECT_EQ(w.panel()->size(), QSize(kClientWidth, c.height));
        EXPECT_EQ(w.pos(), QPoint(30, 40));
        // Larger and smaller than allowed: only a sizeable window changes, within 80 to 270.
        w.resize(600, 900);
        EXPECT_EQ(w.panel()->width(), kClientWidth);
        EXPECT_EQ(w.panel()->height(), c.sizeable ? kClientMaxHeight : c.height);
        w.resize(100, 10);
        EXPECT_EQ(w.panel()->width(), kClientWidth);
        EXPECT_EQ(w.panel()->height(), c.sizeable ? kClientMinHeight : c.height);
        // The position follows moves, for the size file at close.
        w.move(55, 66);
        EXPECT_EQ(ctx.geometry.x, 55);
        EXPECT_EQ(ctx.geometry.y, 66);
        window.reset();
    }
}

TEST_F(MainWindowTest, AnotherStartBringsTheWindowBack) {
    MainWindow& w = Make();
    w.showMinimized();
    // What the control socket posts when a second start finds this instance.
    WindowProc(ctx, platform::Message{kMsgBringToFront, 0, 0, {}});
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
}

TEST_F(MainWindowTest, CloseIsIgnoredWhileConnectedWithoutServerView) {
    struct Case {
        bool connected;
        bool serverView;
        bool closes;
    };
    // The three cases: not connected, the close goes ahead; connected without ServerView, it is
    // ignored; connected with ServerView, it goes ahead again.
    const Case cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        live->connected = c.connected;
        ctx.settings.ServerView = c.serverView;
        MainWindow& w = Make();
        // Closing only posts WM_CLOSE, encoded as TakeCommands does, and the window itself stays
        // visible whatever the case.
        w.close();
        EXPECT_TRUE(w.isVisible());  // the window goes only when the program ends
        std::vector<uint32_t> expected;
        if (c.closes)
            expected.push_back(WM_CLOSE | 0x80000000u);
        EXPECT_EQ(TakeCommands(), expected) << c.connected << c.serverView;
        window.reset();
    }
}

TEST_F(MainWindowTest, StatusWindowShowsTheModelAndFollowsTheMainWindow) {
    // The saved status offset (5, 7) is added to the point just below the main frame, giving
    // bottomLeft + (5, 8). After the main window moves, the offset is no longer applied and the
    // status window sits at (0, 1).
    test::WriteFileBytes(ctx.paths.sizeFile, "[StatusPos]\nx=5\ny=7\n");
    MainWindow& w = Make();
    StatusWindow* status = w.statusWindow();
    ASSERT_NE(status, nullptr);
    // The table has 15 rows, from Audio Input to Peak jitter, in two columns: Type and Status.
    ASSERT_EQ(status->rowCount(), 15);
    ASSERT_EQ(status->columnCount(), 2);
    EXPECT_EQ(status->horizontalHeaderItem(0)->text(), "Type");
    EXPECT_EQ(status->horizontalHeaderItem(1)->text(), "Status");
    EXPECT_EQ(status->item(0, 0)->text(), "Audio Input");
    EXPECT_EQ(status->item(14, 0)->text(), "Peak jitter");
    EXPECT_EQ(status->height(), 340);
    EXPECT_EQ(status->width(), w.frameGeometry().width());
    EXPECT_EQ(status->pos(), w.frameGeometry().bottomLeft() + QPoint(5, 8));

    // 3723000 ms is 3723 s = 1 h + 2 min + 3 s, shown as "01:02:03".
    monitor->model.SetConnectionTime(3723000);
    EXPECT_EQ(status->item(monitor::kRowConnectionTime, 1)->text(), "01:02:03");
    monitor::StatusFacts facts;
    // Markup in a device name is shown as literal text, tags included.
    facts.inputDevice = "<b>card</b>";
    monitor->model.Refresh(facts);
    EXPECT_EQ(status->item(monitor::kRowAudioInput, 1)->text(), "<b>card</b>");

    // Showing through the model, not the window, must make the status window visible.
    monitor->model.Show(true);
    EXPECT_TRUE(status->isVisible());
    w.move(100, 120);
    EXPECT_EQ(status->pos(), w.frameGeometry().bottomLeft() + QPoint(0, 1));
    EXPECT_EQ(status->height(), 340);
}

}  // namespace
}  // namespace tavo::ui
