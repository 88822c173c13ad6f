// The real codec on a virtual X server: after "tavoctl send 1" its panel shows Transmit lit and
// both bars of the first meter pair lit from the built-in skin up to about 36 pixels before
// their end (the tone is at -6 dBFS: display index 12, 3 pixels per index).
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "support/skip.h"
#include "support/xvfb_codec.h"
#include "ui/art/skin_art.h"

namespace tavo {
namespace {

using test::GrabCodecUnderXvfb;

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
    if (!test::XvfbAvailable())
        TAVO_SKIP_WITHOUT_PEER("xvfb-run, Xvfb and xauth");
    ui::InitSkinArt();
    const QImage normal = QImage(":/skin/492.png").convertToFormat(QImage::Format_RGB32);
    const QImage lit = QImage(":/skin/493.png").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(normal.isNull());
    ASSERT_FALSE(lit.isNull());
    const std::string png = std::string(TAVO_BUILD_DIR) + "/tavo-studio-transmitting.png";
    const test::XvfbGrab grab = GrabCodecUnderXvfb(png, "'" TAVOCTL_BIN "' send 1 || exit 4", 1500);
    const std::string& output = grab.output;
    ASSERT_EQ(grab.status, 0) << output;
    const QImage seen = grab.image.convertToFormat(QImage::Format_RGB32);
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
