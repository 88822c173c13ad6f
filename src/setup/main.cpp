// tavo-studio-setup: the command line is read before anything of the window exists, so a log
// file named on it is analysed without a display, and a missing display is told plainly
// instead of ending in Qt's abort.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/settings_paths.h"
#include "platform/close_signals.h"
#include "platform/control_socket.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "setup/model/log_analysis.h"
#include "setup/model/setup_session.h"
#include "setup/setup_dialogs.h"
#include "setup/setup_start.h"
#include "setup/setup_window.h"

namespace {

void PrintUsage() {
    std::printf(
        "Usage: tavo-studio-setup [FOLDER | FILE.sup | LOGFILE]\n"
        "  FOLDER      settings folder to edit instead of ~/.config/Tavo Vemo2/\n"
        "  FILE.sup    settings file to edit\n"
        "  LOGFILE     a codec log (its name contains \"tavolog.txt\" in any case): writes\n"
        "              FOLDER.csv and FOLDER_connections.csv beside the log's folder and ends\n"
        "  --help      this text\n"
        "  --version   the program version\n");
}

// The argument is one path even when the shell split it at spaces, optionally in quotes.
std::string Unquoted(std::string text) {
    // Strips the quotes only when they are at both ends of the joined text.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments are joined with spaces, so a path that the shell split comes back as one.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        // --help and --version end the program at any position, even after paths.
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tavo-studio-setup %d.%d.%d\n", TAVO_VERSION_MAJOR, TAVO_VERSION_MINOR,
                        TAVO_VERSION_PATCH);
            return 0;
        }
        // Any other argument that starts with "--" is unknown and gives exit code 2.
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "tavo-studio-setup: unknown option %s\n", argv[i]);
            PrintUsage();
            return 2;
        }
        // Each piece is checked on its own before it is joined.
        if (const std::string problem = tavo::SettingsArgumentProblem(argv[i]); !problem.empty()) {
            std::fprintf(stderr, "tavo-studio-setup: %s\n", problem.c_str());
            return 2;
        }
        if (!commandLine.empty())
            commandLine += ' ';
        commandLine += argv[i];
    }
    const std::string path = Unquoted(commandLine);
    // A log file is analysed before any display check, so this works with no display; a failed
    // analysis gives exit code 1.
    if (tavo::setup::IsLogFileArgument(path)) {
        tavo::setup::LogReportPaths written;
        std::string error;
        if (!tavo::setup::AnalyseLogFile(path, written, error)) {
            std::fprintf(stderr, "tavo-studio-setup: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    std::string reason;
    // Checked before QApplication exists, so a missing display gets a plain message and exit code
    // 1.
    if (!tavo::setup::DisplayAvailable(reason)) {
        std::fprintf(stderr,
                     "tavo-studio-setup: %s; the settings window needs one (tavoctl edits "
                     "station lists and analyses logs without)\n",
                     reason.c_str());
        return 1;
    }
    // One window per user: a later start brings the first forward and ends.
    if (tavo::platform::ControlEndpointExists(tavo::setup::kSetupClassName)) {
        tavo::platform::ControlMessage m;
        m.msg = tavo::kMsgBringToFront;
        tavo::platform::SendControlMessage(tavo::setup::kSetupClassName, m, 1000);
        return 0;
    }
    // Resolved from the joined command line as typed, quotes included; only the log check uses the
    // unquoted path.
    const tavo::SettingsPaths paths =
        tavo::ResolveSettingsPaths(commandLine, tavo::platform::DetectPathEnvironment());

    // Before Qt starts its threads, so the termination signals reach only the watcher.
    tavo::platform::BlockCloseSignals();
    QApplication app(argc, argv);
    tavo::setup::QtSetupDialogs dialogs;
    auto settings = std::make_unique<tavo::Settings>();
    auto runState = std::make_unique<tavo::RunState>();
    std::string message;
    // Incompatible or unusable settings show the message and end with 1. Newly created settings
    // show the message only when there is one, and then open the window.
    switch (tavo::setup::LoadSetup(*settings, *runState, paths, message)) {
        case tavo::setup::LoadOutcome::kIncompatible:
        case tavo::setup::LoadOutcome::kUnusable:
            dialogs.ShowMessage(message, "Error", true);
            return 1;
        case tavo::setup::LoadOutcome::kCreated:
            if (!message.empty())
                dialogs.ShowMessage(message, "Error", true);
            break;
        case tavo::setup::LoadOutcome::kLoaded:
            break;
    }
    tavo::setup::SetupWindow window(*settings, *runState, paths,
                                    tavo::setup::DetectPageEnvironment(paths), dialogs);
    // Opens the control endpoint that later starts look for.
    window.ListenAsInstance();
    window.WatchCloseSignals();
    window.show();
    return app.exec();
}
