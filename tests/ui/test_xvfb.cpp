// The real codec on a virtual X server: its window opens, and its client area is grabbed to a
// PNG that stays in the build folder for a look.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <string>

#include "support/skip.h"
#include "support/xvfb_codec.h"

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

}  // namespace
}  // namespace tavo
