// The real codec on a virtual X server: after "tavoctl send 1" its panel shows Transmit lit and
// both bars of the first meter pair lit from the built-in skin up to about 36 pixels before
// their end (the tone is at -6 dBFS: display index 12, 3 pixels per index).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/skip.h"
#include "support/temp_dir.h"
#include "ui/art/skin_art.h"

namespace tavo {
namespace {

bool XvfbAvailable() {
    return access("/usr/bin/xvfb-run", X_OK) == 0 && access("/usr/bin/Xvfb", X_OK) == 0 &&
           access("/usr/bin/xauth", X_OK) == 0;
}

// Runs the codec on a tone, switches transmit on through its control socket and grabs the
// client area once the meters have settled.
QImage GrabTransmitting(const std::string& png, std::string& output) {
    test::TempDir tmp;
    const std::string script = tmp / "run.sh";
    std::ofstream(script) << "set -u\n"
                          << "export HOME='" << tmp.path() << "' XDG_CONFIG_HOME='" << tmp.path()
                          << "config' XDG_RUNTIME_DIR='" << tmp.path() << "run'\n"
                          << "mkdir -m 700 \"$XDG_RUNTIME_DIR\"\n"
                          << "unset QT_QPA_PLATFORM QT_SCALE_FACTOR\n"
                          << "'" << TAVO_STUDIO_BIN
                          << "' --input-device tone:1000 --output-device null 2>&1 &\n"
                          << "codec=$!\n"
                          << "'" << TAVO_GRAB_BIN << "' 'Tavo Studio' /dev/null 20000 0 || exit 3\n"
                          << "'" << TAVOCTL_BIN << "' send 1 || exit 4\n"
                          << "'" << TAVO_GRAB_BIN << "' 'Tavo Studio' '" << png << "' 5000 1500\n"
                          << "grabbed=$?\n"
                          << "kill -TERM $codec\n"
                          << "wait $codec\n"
                          << "[ $grabbed -eq 0 ]\n";
    const std::string log = tmp / "out.txt";
    const std::string command = "timeout 90 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + script +
                                "' > '" + log + "' 2>&1";
    std::filesystem::remove(png);
    const int raw = std::system(command.c_str());
    std::ifstream in(log);
    output.assign(std::istreambuf_iterator<char>(in), {});
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0)
        output += "\nrun failed";
    return QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
}

// The rightmost x of row y in [from, to) drawn from the lit picture where it differs from the
// normal one; -1 when none is.
int LastLit(const QImage& seen, const QImage& normal, const QImage& lit, int y, int from, int to) {
    int last = -1;
    for (int x = from; x < to; ++x) {
        if (lit.pixel(x, y) != normal.pixel(x, y) && seen.pixel(x, y) == lit.pixel(x, y))
            last = x;
    }
    return last;
}

TEST(PanelXvfbTest, TransmitLitAndMetersAtMinusSixDb) {
    if (!XvfbAvailable())
        TAVO_SKIP_WITHOUT_PEER("xvfb-run, Xvfb and xauth");
    ui::InitSkinArt();
    const QImage normal = QImage(":/skin/492.png").convertToFormat(QImage::Format_RGB32);
    const QImage lit = QImage(":/skin/493.png").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(normal.isNull());
    ASSERT_FALSE(lit.isNull());
    const std::string png = std::string(TAVO_BUILD_DIR) + "/tavo-studio-transmitting.png";
    std::string output;
    const QImage seen = GrabTransmitting(png, output);
    ASSERT_FALSE(seen.isNull()) << output;
    ASSERT_EQ(seen.size(), QSize(240, 270)) << output;

    // Transmit (120, 114, 78, 78): every pixel where the pictures differ shows the lit one.
    int differing = 0, shownLit = 0;
    for (int y = 114; y < 114 + 78; ++y)
        for (int x = 120; x < 120 + 78; ++x) {
            if (lit.pixel(x, y) == normal.pixel(x, y))
                continue;
            ++differing;
            shownLit += seen.pixel(x, y) == lit.pixel(x, y);
        }
    ASSERT_GT(differing, 0);
    EXPECT_EQ(shownLit, differing) << png;

    // Both bars of the first pair ("VU" 22, 37, 10, 209): lit to 36 pixels before the end of
    // the 209-pixel bar, give or take one index for the tone's rounding and the smoothing.
    for (int y : {37 + 2, 42 + 2}) {
        const int last = LastLit(seen, normal, lit, y, 22, 22 + 209 + 8);
        EXPECT_GE(last, 22 + 209 - 36 - 1 - 3) << "row " << y << " " << png;
        EXPECT_LE(last, 22 + 209 - 36 - 1 + 3) << "row " << y << " " << png;
    }
}

}  // namespace
}  // namespace tavo
