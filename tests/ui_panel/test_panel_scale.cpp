// Run under QT_SCALE_FACTOR 1, 1.5 and 2: the layout, hit tests and drags stay in skin pixels,
// partial repaints leave no seams, and the 2x pictures are used above 1.
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ui/model/skin_layout.h"
#include "ui_panel/panel_fixture.h"

namespace tavo::ui::test_panel {

// Each slot builds its own PanelRig and must call Make before it touches the panel, so no state
// carries over from one test to the next; the `_data` slot feeds one row per run of
// `hitTestsInSkinPixels`.
class PanelScaleTest : public QObject {
    Q_OBJECT
  private slots:
    void hitTestsInSkinPixels_data();
    void hitTestsInSkinPixels();
    void dragInSkinPixels();
    void partialRepaintsLeaveNoSeams();
    void doubleSizePictures();
    void builtInArt();
    void textsStayInsideTheirRectangles();
    void fixedTextsFitWholeLongNamesAreCut();
};

namespace {

// Gives the device pixel ratio the panel is expected to report: the environment value when it is
// set, otherwise 1.
qreal Scale() {
    return qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble()
                                                        : 1.0;
}

// `grab` renders at the widget's device pixel ratio, so the image is in device pixels (360x405 at
// 1.5). RGB32 lets pixels be compared as plain values.
QImage OnScreen(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

void PanelScaleTest::hitTestsInSkinPixels_data() {
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("calls");
    // Corners of the default rectangles: [x, x + w) x [y, y + h).
    QTest::newRow("transmit top left") << QPoint(120, 114) << "TransmitOn";
    // 197 = 120 + 78 - 1 and 191 = 114 + 78 - 1: the last pixel still inside Transmit.
    QTest::newRow("transmit bottom right") << QPoint(197, 191) << "TransmitOn";
    // 198 = 120 + 78, the first column past the half-open rectangle.
    QTest::newRow("right of transmit") << QPoint(198, 150) << "";
    QTest::newRow("connect") << QPoint(200, 220) << "ConnectOn";
    QTest::newRow("above connect") << QPoint(200, 219) << "";
}

void PanelScaleTest::hitTestsInSkinPixels() {
    QFETCH(QPoint, at);
    QFETCH(QString, calls);
    PanelRig rig;
    rig.Make();
    // The rectangle stays 78x78 whatever the ratio, and `mouseClick` takes logical points, so the
    // same points must hit at every scale.
    QCOMPARE(rig.panel->devicePixelRatioF(), Scale());
    QCOMPARE(rig.panel->SlotRect(0, live::kTransmit), QRect(120, 114, 78, 78));
    QTest::mouseClick(rig.panel.get(), Qt::LeftButton, {}, at);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), calls);
}

void PanelScaleTest::dragInSkinPixels() {
    PanelRig rig;
    rig.ctx->settings.DigitalGainKnob = 1;
    rig.Make();
    const QPoint press = rig.Centre(0, live::kGainKnob);
    QTest::mousePress(rig.panel.get(), Qt::LeftButton, {}, press);
    // A move of 8 pixels gives no step and 9 gives one, at every scale. At 2x the 8 logical pixels
    // are 16 device pixels and still must not count.
    QTest::mouseMove(rig.panel.get(), press + QPoint(8, 0));
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString(""));
    QTest::mouseMove(rig.panel.get(), press + QPoint(9, 0));
    QTest::mouseRelease(rig.panel.get(), Qt::LeftButton, {}, press + QPoint(9, 0));
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString("Gain1"));
}

void PanelScaleTest::partialRepaintsLeaveNoSeams() {
    PanelRig rig;
    rig.ctx->settings.DigitalGainKnob = 1;
    // Pictures with a pattern, so a pixel drawn from the wrong place or left out shows.
    std::filesystem::create_directories(rig.dir / "art");
    // The red channel is `(x*7 + nr) % 256`, so 492 and 493 differ by one in every pixel. A pixel
    // taken from the wrong picture therefore always shows.
    for (int nr : {492, 493}) {
        for (int k : {1, 2}) {
            QImage img(240 * k, 270 * k, QImage::Format_RGB32);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    img.setPixelColor(x, y,
                                      QColor((x * 7 + nr) % 256, (y * 5) % 256, (x ^ y) % 256));
            // k = 2 writes the 480x540 `@2x` file beside the 240x270 one.
            img.save(QString::fromStdString(
                rig.dir / ("art/" + std::to_string(nr) + (k == 2 ? "@2x" : "") + ".png")));
        }
    }
    const QString art = QString::fromStdString(rig.dir / "art/");
    rig.Make(ImageSource{art, art});
    SkinPanel& p = *rig.panel;
    const qreal dpr = p.devicePixelRatioF();
    // The canvas is in device pixels with its ratio set, so `render` paints in logical
    // coordinates. The magenta fill shows any pixel that was never painted.
    const auto canvas = [&] {
        QImage img(qRound(240 * dpr), qRound(270 * dpr), QImage::Format_RGB32);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::magenta);
        return img;
    };
    // The screen keeps what each partial repaint drew, as a backing store does.
    QImage screen = canvas();
    // A full first render fills the screen. `processEvents` then flushes the updates that are
    // still pending, so the spy starts with none.
    p.render(&screen);
    QCoreApplication::processEvents();
    PaintSpy spy(&p);
    // Renders only the union of the regions painted since the last step, at its own top-left, so
    // the source region lands where it came from. The second clear drops whatever the render
    // itself records, so the next step starts empty.
    const auto repaint = [&] {
        QCoreApplication::processEvents();
        const QRegion dirty = spy.Union();
        spy.regions.clear();
        if (!dirty.isEmpty())
            p.render(&screen, dirty.boundingRect().topLeft(), dirty);
        spy.regions.clear();
    };
    // Steps jump both ways, reach both ends (0 and 79), and end on neighbouring values (33, 34,
    // 35) for one-step changes.
    const int steps[] = {40, 12, 3, 30, 55, 7, 79, 0, 21, 33, 34, 35};
    for (int v : steps) {
        // Each value packs two bar levels, v in the high 16 bits and 79 - v in the low ones; v =
        // 40 gives (40 << 16) | 39 for pair 0 and the mirror for pair 1.
        p.Levels((static_cast<uintptr_t>(v) << 16) | static_cast<uintptr_t>(79 - v), 0);
        p.Levels((static_cast<uintptr_t>(79 - v) << 16) | static_cast<uintptr_t>(v), 1);
        repaint();
        // The 26 ms wait keeps each step from falling inside the 25 ms window in which a quieter
        // value is dropped.
        QTest::qWait(26);
    }
    // Up raises the gain, so the gain text and knob are repainted outside the meters too.
    QTest::keyClick(&p, Qt::Key_Up);
    repaint();
    QImage whole = canvas();
    p.render(&whole);
    // Every device pixel of the partial repaints must match one full render; a seam from rounding
    // at 1.5 would count here.
    int differing = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            differing += screen.pixel(x, y) != whole.pixel(x, y);
    QCOMPARE(differing, 0);
}

void PanelScaleTest::doubleSizePictures() {
    PanelRig rig;
    namespace fs = std::filesystem;
    fs::create_directories(rig.dir / "art");
    // Solid red for the 1x file and blue for the 2x one tell which file was drawn.
    QImage one(240, 270, QImage::Format_RGB32);
    one.fill(QColor(200, 0, 0));
    one.save(QString::fromStdString(rig.dir / "art/492.png"));
    QImage two(480, 540, QImage::Format_RGB32);
    two.fill(QColor(0, 0, 200));
    two.save(QString::fromStdString(rig.dir / "art/492@2x.png"));
    const QString art = QString::fromStdString(rig.dir / "art/");
    rig.Make(ImageSource{art, art});
    const QColor expected = Scale() > 1.0 ? QColor(0, 0, 200) : QColor(200, 0, 0);
    QCOMPARE(rig.panel->Images().Get(492).devicePixelRatio(), Scale() > 1.0 ? 2.0 : 1.0);
    const QImage seen = OnScreen(*rig.panel);
    // The bottom-right pixel shows that the chosen picture covers the whole panel.
    QCOMPARE(seen.pixelColor(seen.width() - 1, seen.height() - 1), expected);
    // Missing pictures have their stand-ins at any scale.
    QVERIFY(!rig.panel->Images().Get(493).isNull());
}

void PanelScaleTest::builtInArt() {
    PanelRig rig;
    rig.Make(ImageSource{});
    const qreal ratio = Scale() > 1.0 ? 2.0 : 1.0;
    // 490 through 504 inclusive, 15 built-in pictures. Their logical size is fixed and only the
    // ratio changes with the scale.
    for (int nr = 490; nr <= 504; ++nr) {
        const QPixmap& pix = rig.panel->Images().Get(nr);
        QCOMPARE(pix.devicePixelRatio(), ratio);
        QCOMPARE(pix.deviceIndependentSize().toSize(), BuiltInSize(nr));
    }
    QCOMPARE(rig.panel->Images().MenuIcon().devicePixelRatio(), ratio);
}

void PanelScaleTest::textsStayInsideTheirRectangles() {
    PanelRig rig;
    Settings& s = rig.ctx->settings;
    s.ServerView = 1;  // the status text too
    s.ShowMaxRecordTime = 1;
    s.ShowBattery = 1;
    s.DigitalGainKnob = 1;
    s.OutputVolumeKnob = 1;
    s.ProfileAsTitle = 0;  // the event name shows
    // Long enough that the record name passes 30 characters, as checked before `check(0, ...)`.
    s.RecordBaseName = "/tmp/A folder too long for its box/Morning show of Tuesday and Friday.tpr";
    // Blue text: no stand-in picture has that colour, so every blue pixel is a text's.
    const std::string skin = rig.dir / SkinSubfolder(true, s.ServerViewFolder, 240, 270);
    std::filesystem::create_directories(skin);
    // Sets the text colour to pure blue for this skin folder; the next check confirms that it was
    // read.
    std::ofstream(skin + "/Colors.txt") << "[TextColor]\nr=0\ng=0\nb=255\n";
    rig.Make();
    SkinPanel& p = *rig.panel;
    QCOMPARE(p.Skin().colors.text.b, 255);
    rig.ctx->active.eventName = "Listen on port 5010 (AAC) for the evening news";
    rig.recording->playName = "An interview recorded on the road, second part.wav";
    p.StatusText("Connected to a server with a name much wider than the panel");
    rig.ctx->displayChanges.Mark();

    const qreal dpr = p.devicePixelRatioF();
    // A margin of 40 over red and green still counts the anti-aliased edges of blue text.
    const auto blue = [](QRgb c) { return qBlue(c) > qRed(c) + 40 && qBlue(c) > qGreen(c) + 40; };
    // Each text's pixels lie in its rectangle; a device pixel that the rectangle covers only
    // in part (at 1.5) counts as inside.
    const auto check = [&](int screen, std::vector<int> longTexts) {
        QRegion allowed;
        // The live and information screens have different slot counts.
        const int slotCount = screen == 0 ? live::kSlotCount : info::kSlotCount;
        for (int slot = 0; slot < slotCount; ++slot) {
            const SlotKind kind = p.Kind(screen, slot);
            if (kind != SlotKind::kText && kind != SlotKind::kClickText && kind != SlotKind::kTime)
                continue;
            const QRect r = p.SlotRect(screen, slot);
            // Grows the rectangle outward to whole device pixels: left 120, width 78 at 1.5 gives
            // floor(180) = 180 to ceil(198 * 1.5) - 1 = 296.
            allowed += QRect(QPoint(static_cast<int>(std::floor(r.left() * dpr)),
                                    static_cast<int>(std::floor(r.top() * dpr))),
                             QPoint(static_cast<int>(std::ceil((r.right() + 1) * dpr)) - 1,
                                    static_cast<int>(std::ceil((r.bottom() + 1) * dpr)) - 1));
        }
        const QImage seen = OnScreen(p);
        // The grab must be the panel in device pixels, or the coordinates above would not line up.
        QCOMPARE(seen.size(), QSize(qRound(240 * dpr), qRound(270 * dpr)));
        QStringList outside;
        for (int y = 0; y < seen.height(); ++y)
            for (int x = 0; x < seen.width(); ++x)
                if (blue(seen.pixel(x, y)) && !allowed.contains(QPoint(x, y)))
                    outside << QStringLiteral("(%1,%2)").arg(x).arg(y);
        // Only the first 20 stray pixels go into the message.
        QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("screen %1 scale %2: %3")
                                                   .arg(screen)
                                                   .arg(dpr)
                                                   .arg(outside.mid(0, 20).join(' '))));
        // The long texts are drawn (elided), not left out.
        for (int slot : longTexts) {
            const QRect r = p.SlotRect(screen, slot);
            // Rounded device rectangle; a single blue pixel in it shows that the elided text was
            // drawn.
            const QRect device(qRound(r.x() * dpr), qRound(r.y() * dpr), qRound(r.width() * dpr),
                               qRound(r.height() * dpr));
            int inside = 0;
            for (int y = device.top(); y <= device.bottom(); ++y)
                for (int x = device.left(); x <= device.right(); ++x)
                    inside += blue(seen.pixel(x, y));
            QVERIFY2(
                inside > 0,
                qPrintable(
                    QStringLiteral("slot %1 on screen %2 shows nothing").arg(slot).arg(screen)));
        }
    };
    QVERIFY(p.SlotText(0, live::kRecordName).size() > 30);
    check(0, {live::kEventName, live::kPlayName, live::kRecordName, live::kStatusText});
    // The project page: the project's name as the title, its folder in the first row.
    p.ShowScreen(1);
    // The device page button switches to the project page.
    QTest::mouseClick(&p, Qt::LeftButton, {}, rig.Centre(1, info::kADevice));
    QVERIFY(p.ProjectPageShown());
    // `kFirstRow + 1` is the value column of the first row, which holds the project's folder.
    check(1, {info::kAName, info::kFirstRow + 1, info::kAText});
}

void PanelScaleTest::fixedTextsFitWholeLongNamesAreCut() {
    PanelRig rig;
    rig.Make();
    QFont font;
    font.setPixelSize(14);
    struct Case {
        QString text;
        int width;
        bool whole;
    };
    const Case cases[] = {
        {"Available memory in MByte", 167, true},   // "AName"
        {"Tavo Studio v4.6.22, Linux", 167, true},  // "AText"
        {"No file loaded.", 98, true},              // "PlayName"
        {"default00", 78, true},
        {"Listen on port 5010 (AAC) for the evening news", 143, false},
        {"An interview recorded on the road.wav", 98, false},
    };
    for (const Case& c : cases) {
        // `FitText` may return another font. The width check measures with `fitted.font`, and the
        // text must come back unchanged exactly when the case says it is whole.
        const FittedText fitted = FitText(font, rig.panel.get(), c.text, c.width);
        QVERIFY2((fitted.text == c.text) == c.whole, qPrintable(fitted.text));
        if (!c.whole)
            QVERIFY2(fitted.text.endsWith(QChar(0x2026)), qPrintable(fitted.text));
        QVERIFY2(
            QFontMetricsF(fitted.font, rig.panel.get()).horizontalAdvance(fitted.text) <= c.width,
            qPrintable(c.text));
    }
}

}  // namespace tavo::ui::test_panel

// `QTEST_MAIN` creates the application and runs every private slot. The moc include is needed
// because the `Q_OBJECT` class is declared in this .cpp file.
QTEST_MAIN(tavo::ui::test_panel::PanelScaleTest)
#include "test_panel_scale.moc"
