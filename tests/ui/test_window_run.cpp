// The whole codec with its window (offscreen): a termination signal while a box is open ends
// the program cleanly, with its run state and position saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/app_context.h"
#include "app/commands.h"
#include "app/startup.h"
#include "core/notice.h"
#include "support/temp_dir.h"
#include "ui/window/codec_main.h"
#include "ui/window/main_window.h"
#include "ui/window/notice_box.h"
#include "ui/window/qt_loop_driver.h"

namespace tavo::ui {
namespace {

TEST(WindowRunTest, SigtermWithAModalBoxOpenEndsCleanlyWithTheRunStateSaved) {
    test::TempDir tmp;
    setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    AppContext ctx;
    InstallBuiltSubsystems(ctx);
    StartOptions options;
    options.commandLine = tmp.path() + "settings/";
    std::filesystem::create_directories(options.commandLine);
    options.inputDevice = "null";
    options.outputDevice = "null";
    options.headless = false;

    QtLoopDriver driver(ctx.loop);
    MainWindow window(ctx);
    QtNoticeSink notices(&window);
    SetNoticeSink(&notices);
    ctx.window = &window;

    bool boxWasOpen = false;
    bool signalled = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!window.isVisible())
            return;
        if (!boxWasOpen) {
            // A modal box inside the window procedure, as "No answer from studio." is.
            ctx.loop.Post(WM_APP_NO_ANSWER);
            boxWasOpen = true;
            return;
        }
        if (!signalled && qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            signalled = true;
            kill(getpid(), SIGTERM);
        }
    });
    watch.start(50);
    // Bounded: a close that never comes ends the run here, and the test fails below.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        ctx.loop.Quit(-1);
    });
    safety.start(10000);

    auto start = std::chrono::steady_clock::now();
    const int code = ProgramEntry(ctx, options);
    SetNoticeSink(nullptr);
    ctx.window = nullptr;

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(signalled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(ctx.closing);
    EXPECT_TRUE(std::filesystem::exists(ctx.paths.runStateFile)) << ctx.paths.runStateFile;
    const std::string size = test::ReadFileBytes(ctx.paths.sizeFile);
    EXPECT_NE(size.find("[Pos]"), std::string::npos) << size;
}

// Decided before Qt starts, which would abort on a display it can not open.
TEST(WindowRunTest, WindowOnlyWhereADisplayCanBeOpened) {
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        const char* why;  // part of the reason; "" for a window
    };
    const Case cases[] = {
        {"offscreen", nullptr, nullptr, ""},  // a platform chosen on purpose
        {nullptr, nullptr, nullptr, "no display"},
        {nullptr, nullptr, "wayland-0", "XWayland"},
        {"xcb", ":9999", nullptr, "cannot open display :9999"},
        {nullptr, "", nullptr, "no display"},
    };
    auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    const std::string savedPlatform = getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "";
    for (const Case& c : cases) {
        set("QT_QPA_PLATFORM", c.platform);
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        const std::string why = WhyNoDisplay();
        if (*c.why == 0) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
    setenv("QT_QPA_PLATFORM", savedPlatform.c_str(), 1);
}

}  // namespace
}  // namespace tavo::ui
