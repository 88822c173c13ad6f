// The real codec on a virtual X server: its window opens, and its client area is grabbed to a
// PNG that stays in the build folder for a look.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/skip.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

struct Grab {
    int status = -1;     // of the whole run; 0 when the window was found and grabbed
    std::string output;  // what the helper and the codec printed
    QImage image;
};

// Starts tavo-studio with a tone on a fresh X server, starts it a second time (which must
// hand over to the first), runs `steps` (shell commands, e.g. a
// tavoctl command) once its window shows, then grabs the client area to `png`.
Grab GrabCodecWindow(const std::string& png, const std::string& steps) {
    test::TempDir tmp;
    const std::string script = tmp / "run.sh";
    std::ofstream(script) << "set -u\n"
                          << "export HOME='" << tmp.path() << "' XDG_CONFIG_HOME='" << tmp.path()
                          << "config' XDG_RUNTIME_DIR='" << tmp.path() << "run'\n"
                          << "mkdir -m 700 \"$XDG_RUNTIME_DIR\"\n"
                          << "unset QT_QPA_PLATFORM\n"
                          << "'" << TAVO_STUDIO_BIN
                          << "' --input-device tone:1000 --output-device null 2>&1 &\n"
                          << "codec=$!\n"
                          << "'" << TAVO_GRAB_BIN << "' 'Tavo Studio' /dev/null 20000 0 || exit 3\n"
                          << "'" << TAVO_STUDIO_BIN
                          << "' --input-device null --output-device null >/dev/null 2>&1\n"
                          << "echo \"second start ended $?\"\n"
                          << steps << "\n"
                          << "'" << TAVO_GRAB_BIN << "' 'Tavo Studio' '" << png << "' 5000 1000\n"
                          << "grabbed=$?\n"
                          << "kill -TERM $codec\n"
                          << "wait $codec\n"
                          << "ended=$?\n"
                          << "echo \"codec ended $ended\"\n"
                          << "[ $grabbed -eq 0 ] && [ $ended -eq 0 ]\n";
    const std::string log = tmp / "out.txt";
    const std::string command = "timeout 90 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + script +
                                "' > '" + log + "' 2>&1";
    Grab grab;
    std::filesystem::remove(png);
    int raw = std::system(command.c_str());
    grab.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    grab.output = test::ReadFileBytes(log);
    grab.image.load(QString::fromStdString(png));
    return grab;
}

bool XvfbAvailable() {
    return access("/usr/bin/xvfb-run", X_OK) == 0 && access("/usr/bin/Xvfb", X_OK) == 0 &&
           access("/usr/bin/xauth", X_OK) == 0;
}

TEST(XvfbWindowTest, CodecOpensItsWindowWithA240By270Client) {
    if (!XvfbAvailable())
        TAVO_SKIP_WITHOUT_PEER("xvfb-run, Xvfb and xauth");
    const std::string png = std::string(TAVO_BUILD_DIR) + "/tavo-studio-window.png";
    Grab grab = GrabCodecWindow(png, "");
    ASSERT_EQ(grab.status, 0) << grab.output;
    EXPECT_NE(grab.output.find("client 240 270"), std::string::npos) << grab.output;
    ASSERT_FALSE(grab.image.isNull()) << png;
    EXPECT_EQ(grab.image.size(), QSize(240, 270));
    // A second start with no argument hands over to the running window and ends.
    EXPECT_NE(grab.output.find("second start ended 0"), std::string::npos) << grab.output;
    // Pixel checks of the drawn panel (the lit Transmit after "tavoctl send 1", the meter
    // bars) go here, on a grab with that step, once the panel draws its skin.
}

}  // namespace
}  // namespace tavo
