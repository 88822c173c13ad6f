/*
 * Decides whether the codec runs with a window, then runs it. WhyNoDisplay checks the environment
 * and tries an X connection before Qt starts, and RunCodec falls back to the headless program
 * entry when a reason comes back. With a display, RunCodec creates the Qt application, the loop
 * driver, the main window and the notice sink. It hands the window and sink to the context for the
 * length of ProgramEntry and removes them before those objects go out of scope.
 */
#include "ui/window/codec_main.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/headless.h"
#include "core/notice.h"
#include "ui/window/main_window.h"
#include "ui/window/notice_box.h"
#include "ui/window/qt_loop_driver.h"

namespace tavo::ui {

std::string WhyNoDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strcmp(platform, "xcb") != 0)
        return {};  // a platform chosen on purpose (offscreen in the tests)
    const char* display = std::getenv("DISPLAY");
    // Without DISPLAY, a set WAYLAND_DISPLAY gets its own message, since only XWayland would help.
    if (!display || !*display) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        return wayland && *wayland ? "no X display (DISPLAY is not set; the window needs XWayland)"
                                   : "no display";
    }
    // Asked here, before Qt, which would abort the program on a display it can not open.
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen);
    // xcb_connect returns a connection object even when it fails, so the error flag decides; the
    // object is freed either way.
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    if (!ok)
        return std::string("cannot open display ") + display;
    return {};
}

int RunCodec(const char* programName, StartOptions options, bool windowWanted) {
    BlockTerminationSignals();
    auto ctx = std::make_unique<AppContext>();
    InstallBuiltSubsystems(*ctx);
    if (windowWanted) {
        std::string why = WhyNoDisplay();
        if (!why.empty()) {
            std::fprintf(stderr, "tavo-studio: %s; running without a window\n", why.c_str());
            // A missing display changes the run to headless, with the reason on stderr.
            windowWanted = false;
        }
    }
    if (!windowWanted) {
        options.headless = true;
        return ProgramEntry(*ctx, options);
    }

    // An unset or empty platform becomes xcb, the platform WhyNoDisplay has just probed.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform)
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt sees no argument of ours: the settings path is never taken for one of its options.
    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(programName), nullptr};
    QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QApplication app(qtArgc, qtArgv);
    // Closing the last window does not end the application; closeEvent posts WM_CLOSE to the
    // program's own loop instead.
    QApplication::setQuitOnLastWindowClosed(false);
    int code = 0;
    {
        // This scope destroys the driver, window and sink before the QApplication. ctx->window and
        // the notice sink are cleared before the objects they point to go.
        QtLoopDriver driver(ctx->loop);
        MainWindow window(*ctx);
        QtNoticeSink notices(&window);
        SetNoticeSink(&notices);
        ctx->window = &window;
        options.headless = false;
        code = ProgramEntry(*ctx, options);
        ctx->window = nullptr;
        SetNoticeSink(nullptr);
    }
    return code;
}

}  // namespace tavo::ui
