// The real codec on a virtual X server: its window opens, and its client area is grabbed to a
// PNG that stays in the build folder for a look.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <cstdio>
#include <memory>
#include <string>

#include "core/settings.h"
#include "core/settings_file.h"
#include "support/skip.h"
#include "support/temp_dir.h"
#include "support/xvfb_codec.h"
#include "ui/art/skin_art.h"

namespace tavo {
namespace {

TEST(XvfbWindowTest, CodecOpensItsWindowWithA240By270Client) {
    if (!test::XvfbAvailable())
        TAVO_SKIP_WITHOUT_PEER("xvfb-run, Xvfb and xauth");
    const std::string png = std::string(TAVO_BUILD_DIR) + "/tavo-studio-window.png";
    // A second start with no argument hands over to the running window and ends.
    const test::XvfbGrab grab =
        test::GrabCodecUnderXvfb(png,
                                 "'" TAVO_STUDIO_BIN
                                 "' --input-device null --output-device null >/dev/null 2>&1\n"
                                 "echo \"second start ended $?\"",
                                 1000);
    ASSERT_EQ(grab.status, 0) << grab.output;
    EXPECT_NE(grab.output.find("client 240 270"), std::string::npos) << grab.output;
    ASSERT_FALSE(grab.image.isNull()) << png;
    EXPECT_EQ(grab.image.size(), QSize(240, 270));
    EXPECT_NE(grab.output.find("second start ended 0"), std::string::npos) << grab.output;
}

// With the menu bar hidden, a click on the menu icon opens pop-up menu 146 with its right edge
// at the click; its "About" (third item from the bottom) shows the information screen.
TEST(XvfbWindowTest, MenuIconOpensThePopUpMenu) {
    if (!test::XvfbAvailable())
        TAVO_SKIP_WITHOUT_PEER("xvfb-run, Xvfb and xauth");
    if (access("/usr/bin/xdotool", X_OK) != 0)
        TAVO_SKIP_WITHOUT_PEER("xdotool");
    test::TempDir tmp;
    const std::string sup = tmp / "menu.sup";
    auto s = std::make_unique<Settings>();
    InstallDefaultStations(*s, 2, 2);
    s->HideMenuBar = 1;
    s->GoLiveAtStart = 0;
    ASSERT_TRUE(SaveSettings(*s, sup));
    const std::string png = std::string(TAVO_BUILD_DIR) + "/tavo-studio-about.png";
    const std::string menuPng = std::string(TAVO_BUILD_DIR) + "/tavo-studio-popup-menu.png";
    std::remove(menuPng.c_str());
    // Without a window manager the window goes where it is moved: (400, 200), room for the
    // menu on its left.
    const std::string steps =
        "win=$(xdotool search --onlyvisible --name 'Tavo Studio' | head -n 1)\n"
        "[ -n \"$win\" ] || exit 5\n"
        "xdotool windowmove \"$win\" 400 200 && sleep 0.5\n"
        "xdotool mousemove --window \"$win\" 9 20 click 1\n"
        "'" TAVO_GRAB_BIN "' --popup-menu '" +
        menuPng +
        "' 5000 300 || exit 6\n"
        "xdotool mousemove 1000 750 key Up Up Up Return\n";
    const test::XvfbGrab grab = test::GrabCodecUnderXvfb(png, steps, 1000, "'" + sup + "'");
    ASSERT_EQ(grab.status, 0) << grab.output;
    int w = 0, h = 0, x = 0, y = 0;
    const size_t at = grab.output.find("popup ");
    ASSERT_NE(at, std::string::npos) << grab.output;
    ASSERT_EQ(std::sscanf(grab.output.c_str() + at, "popup %d %d %d %d", &w, &h, &x, &y), 4)
        << grab.output;
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_EQ(x + w, 400 + 9) << grab.output;
    EXPECT_EQ(y, 200 + 20) << grab.output;

    // "About" shows the information screen: its background (490), not the live one (492).
    ui::InitSkinArt();
    const QImage info = QImage(":/skin/490.png").convertToFormat(QImage::Format_RGB32);
    const QImage live = QImage(":/skin/492.png").convertToFormat(QImage::Format_RGB32);
    const QImage seen = grab.image.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(seen.size(), QSize(240, 270)) << grab.output;
    int asInfo = 0, asLive = 0;
    for (int py = 0; py < 270; ++py)
        for (int px = 0; px < 240; ++px) {
            if (info.pixel(px, py) == live.pixel(px, py))
                continue;
            asInfo += seen.pixel(px, py) == info.pixel(px, py);
            asLive += seen.pixel(px, py) == live.pixel(px, py);
        }
    EXPECT_GT(asInfo, 10 * asLive) << png;
}

}  // namespace
}  // namespace tavo
