// The codec's loop inside Qt's: messages, timers and the control socket keep flowing while a
// modal dialog runs, and the loop's waits keep the window painting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/commands.h"
#include "platform/control_socket.h"
#include "platform/message_loop.h"
#include "support/temp_dir.h"
#include "ui/window/qt_loop_driver.h"

namespace tavo::ui {
namespace {

// Three distinct ids above WM_APP so the handler can tell the opening request, the thread post and
// the socket message apart.
constexpr uint32_t kMsgOpenDialog = WM_APP + 100;
constexpr uint32_t kMsgPosted = WM_APP + 101;
constexpr uint32_t kMsgFromSocket = WM_APP + 102;

// Counts paint events so a test can prove the window kept repainting while the codec's loop was
// waiting.
class PaintCounter : public QWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::black);
    }
};

TEST(QtLoopDriverTest, MessageTimerAndControlSocketFlowWhileAModalDialogIsOpen) {
    test::TempDir tmp;
    // The runtime directory is pointed at a fresh temporary directory before the control server
    // listens.
    setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    platform::MessageLoop loop;
    QtLoopDriver driver(loop);
    platform::ControlServer control;
    // Each socket message becomes a kMsgFromSocket loop message carrying the same wParam; the
    // reply's wParam is 1 when the post succeeded, else 0.
    ASSERT_TRUE(control.Listen("TavoStudioLoopTest", loop, [&](const platform::ControlMessage& m) {
        platform::ControlMessage reply;
        reply.msg = m.msg;
        reply.wParam = loop.Post(kMsgFromSocket, static_cast<uintptr_t>(m.wParam)) ? 1 : 0;
        return reply;
    }));

    QDialog dialog;
    dialog.setModal(true);
    bool posted = false;
    bool fromSocket = false;
    int monitorTicks = 0;
    int sipTicks = 0;
    bool dialogWasOpen = false;
    // Every source calls this after recording itself, so whichever arrives last accepts the
    // dialog: both posts plus three ticks of each timer.
    auto closeWhenAllSeen = [&] {
        if (posted && fromSocket && monitorTicks >= 3 && sipTicks >= 3)
            dialog.accept();
    };
    loop.SetHandler([&](const platform::Message& m) {
        if (m.msg == kMsgOpenDialog) {
            // The window procedure opens a chooser: everything below happens inside it.
            loop.SetTimer(kTimerMonitoring, 100, [&](uint32_t) {
                ++monitorTicks;
                closeWhenAllSeen();
            });
            loop.SetTimer(kTimerSipPoll, 50, [&](uint32_t) {
                ++sipTicks;
                closeWhenAllSeen();
            });
            // Posted from a detached thread after the dialog is about to open; the handler's
            // isVisible check proves it was dispatched inside exec.
            std::thread([&loop] { loop.Post(kMsgPosted); }).detach();
            std::thread([] {
                platform::ControlMessage m;
                m.msg = WM_APP_EXTERNAL_COMMAND;
                m.wParam = 7;
                // Sends wParam 7 with a 2000 ms timeout; it must come back through the server
                // callback as kMsgFromSocket with wParam 7.
                platform::SendControlMessage("TavoStudioLoopTest", m, 2000);
            }).detach();
            dialogWasOpen = true;
            // exec runs a nested Qt loop and returns only when closeWhenAllSeen accepts or the
            // 5000 ms reject fires.
            dialog.exec();
            // Quit(5) is what makes Run below return 5.
            loop.Quit(5);
        } else if (m.msg == kMsgPosted) {
            EXPECT_TRUE(dialog.isVisible());
            posted = true;
            closeWhenAllSeen();
        } else if (m.msg == kMsgFromSocket) {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(m.wParam, 7u);
            fromSocket = true;
            closeWhenAllSeen();
        }
    });
    // Bounded: a loop that stops flowing leaves the dialog open and fails here.
    QTimer::singleShot(5000, &dialog, &QDialog::reject);
    loop.Post(kMsgOpenDialog);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(loop.Run(), 5);
    EXPECT_TRUE(dialogWasOpen);
    EXPECT_TRUE(posted);
    EXPECT_TRUE(fromSocket);
    EXPECT_GE(monitorTicks, 3);
    EXPECT_GE(sipTicks, 3);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Under 3 s together with Accepted shows the dialog closed on its own conditions, not through
    // the 5000 ms reject.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    control.Close();
}

TEST(QtLoopDriverTest, RunForKeepsTheWindowPaintingAndEndsOnTime) {
    platform::MessageLoop loop;
    QtLoopDriver driver(loop);
    PaintCounter widget;
    widget.resize(50, 50);
    widget.show();
    int qtTicks = 0;
    QTimer qtTimer;
    QObject::connect(&qtTimer, &QTimer::timeout, [&] {
        ++qtTicks;
        widget.update();
    });
    qtTimer.start(20);
    int loopTicks = 0;
    // A loop timer with id 3 every 20 ms, beside a 20 ms Qt timer that requests repaints.
    loop.SetTimer(3, 20, [&](uint32_t) { ++loopTicks; });
    const int paintsBefore = widget.paints;
    auto start = std::chrono::steady_clock::now();
    loop.RunFor(300);  // as a SIP wait does, inside the window procedure
    auto took = std::chrono::steady_clock::now() - start;
    // The wait lasts at least its 300 ms but well under a second; at 20 ms periods both timers
    // should tick at least 5 times and the widget paint at least 3 times.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_GE(qtTicks, 5);
    EXPECT_GE(loopTicks, 5);
    EXPECT_GE(widget.paints - paintsBefore, 3);
}

TEST(QtLoopDriverTest, PauseKeepsPaintingButRunsNothingOfTheLoop) {
    // The SIP agent's BYE and un-REGISTER rounds: the window is drawn, nothing of the codec is
    // re-entered, and the round keeps its length even when a close is asked for.
    platform::MessageLoop loop;
    QtLoopDriver driver(loop);
    PaintCounter widget;
    widget.resize(50, 50);
    widget.show();
    QTimer qtTimer;
    QObject::connect(&qtTimer, &QTimer::timeout, [&] { widget.update(); });
    qtTimer.start(20);
    int loopTicks = 0;
    loop.SetTimer(3, 20, [&](uint32_t) { ++loopTicks; });
    int messages = 0;
    loop.SetHandler([&](const platform::Message&) { ++messages; });
    // Posted before the pauses and left waiting; it must not be handled until DispatchPending.
    ASSERT_TRUE(loop.Post(kMsgPosted));
    const int paintsBefore = widget.paints;
    // Two rounds, the second after RequestClose; each must still last at least 200 ms and less
    // than 800 ms.
    for (bool closing : {false, true}) {
        if (closing)
            loop.RequestClose();
        const auto start = std::chrono::steady_clock::now();
        loop.Pause(200);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(200)) << closing;
        EXPECT_LT(took, std::chrono::milliseconds(800)) << closing;
    }
    EXPECT_GE(widget.paints - paintsBefore, 3);
    // Zero loop ticks and zero messages while paints went up show that Pause drew the window but
    // dispatched nothing of the loop.
    EXPECT_EQ(loopTicks, 0);
    EXPECT_EQ(messages, 0);
    loop.DispatchPending();  // what waited is handled afterwards
    EXPECT_GE(messages, 1);
}

TEST(QtLoopDriverTest, QuitInsideANestedDialogEndsEveryQtLoop) {
    platform::MessageLoop loop;
    QtLoopDriver driver(loop);
    QDialog dialog;
    int afterDialog = 0;
    loop.SetHandler([&](const platform::Message& m) {
        if (m.msg == kMsgOpenDialog) {
            std::thread([&loop] {
                // The 50 ms delay lets dialog.exec start first, so Quit arrives while the nested
                // Qt loop is running.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                loop.Quit(9);  // as a close from another thread ends the program
            }).detach();
            dialog.exec();
            // Reaching this line once shows exec returned and the handler finished after the quit.
            ++afterDialog;
        }
    });
    // A 5000 ms bound; the 2 s check below shows the quit, not this reject, ended the dialog.
    QTimer::singleShot(5000, &dialog, &QDialog::reject);
    loop.Post(kMsgOpenDialog);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(loop.Run(), 9);
    EXPECT_EQ(afterDialog, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tavo::ui
