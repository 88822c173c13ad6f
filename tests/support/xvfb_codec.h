#pragma once
// The real codec on a fresh virtual X server: started on a tone (with `codecArgs`, shell words,
// e.g. a settings file), its window found by title, `steps` (shell commands, e.g. tavoctl) run,
// its client area grabbed to a PNG after `settleMs`, then ended with SIGTERM. Needs
// TAVO_STUDIO_BIN and TAVO_GRAB_BIN from the build.
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace tavo::test {

inline bool XvfbAvailable() {
    return access("/usr/bin/xvfb-run", X_OK) == 0 && access("/usr/bin/Xvfb", X_OK) == 0 &&
           access("/usr/bin/xauth", X_OK) == 0;
}

struct XvfbGrab {
    int status = -1;     // of the whole run; 0 when the window was grabbed and the codec ended 0
    std::string output;  // what the grabber, the steps and the codec printed
    QImage image;
};

inline XvfbGrab GrabCodecUnderXvfb(const std::string& png, const std::string& steps, int settleMs,
                                   const std::string& codecArgs = "") {
    TempDir tmp;
    const std::string script = tmp / "run.sh";
    std::ofstream(script) << "set -u\n"
                          << "export HOME='" << tmp.path() << "' XDG_CONFIG_HOME='" << tmp.path()
                          << "config' XDG_RUNTIME_DIR='" << tmp.path() << "run'\n"
                          << "mkdir -m 700 \"$XDG_RUNTIME_DIR\"\n"
                          << "unset QT_QPA_PLATFORM QT_SCALE_FACTOR\n"
                          << "'" << TAVO_STUDIO_BIN
                          << "' --input-device tone:1000 --output-device null " << codecArgs
                          << " 2>&1 &\n"
                          << "codec=$!\n"
                          << "'" << TAVO_GRAB_BIN << "' 'Tavo Studio' /dev/null 20000 0 || exit 3\n"
                          << steps << "\n"
                          << "'" << TAVO_GRAB_BIN << "' 'Tavo Studio' '" << png << "' 5000 "
                          << settleMs << "\n"
                          << "grabbed=$?\n"
                          << "kill -TERM $codec\n"
                          << "wait $codec\n"
                          << "ended=$?\n"
                          << "echo \"codec ended $ended\"\n"
                          << "[ $grabbed -eq 0 ] && [ $ended -eq 0 ]\n";
    const std::string log = tmp / "out.txt";
    const std::string command = "timeout 90 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + script +
                                "' > '" + log + "' 2>&1";
    XvfbGrab grab;
    std::filesystem::remove(png);
    const int raw = std::system(command.c_str());
    grab.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(log);
    grab.output.assign(std::istreambuf_iterator<char>(in), {});
    grab.image.load(QString::fromStdString(png));
    return grab;
}

}  // namespace tavo::test
