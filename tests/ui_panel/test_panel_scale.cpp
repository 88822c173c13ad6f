// Run under QT_SCALE_FACTOR 1, 1.5 and 2: the layout, hit tests and drags stay in skin pixels,
// partial repaints leave no seams, and the 2x pictures are used above 1.
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <filesystem>

#include "ui_panel/panel_fixture.h"

namespace tavo::ui::test_panel {

class PanelScaleTest : public QObject {
    Q_OBJECT
  private slots:
    void hitTestsInSkinPixels_data();
    void hitTestsInSkinPixels();
    void dragInSkinPixels();
    void partialRepaintsLeaveNoSeams();
    void doubleSizePictures();
    void builtInArt();
};

namespace {

qreal Scale() {
    return qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble()
                                                        : 1.0;
}

QImage OnScreen(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

void PanelScaleTest::hitTestsInSkinPixels_data() {
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("calls");
    // Corners of the default rectangles: [x, x + w) x [y, y + h).
    QTest::newRow("transmit top left") << QPoint(120, 114) << "TransmitOn";
    QTest::newRow("transmit bottom right") << QPoint(197, 191) << "TransmitOn";
    QTest::newRow("right of transmit") << QPoint(198, 150) << "";
    QTest::newRow("connect") << QPoint(200, 220) << "ConnectOn";
    QTest::newRow("above connect") << QPoint(200, 219) << "";
}

void PanelScaleTest::hitTestsInSkinPixels() {
    QFETCH(QPoint, at);
    QFETCH(QString, calls);
    PanelRig rig;
    rig.Make();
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
    for (int nr : {492, 493}) {
        for (int k : {1, 2}) {
            QImage img(240 * k, 270 * k, QImage::Format_RGB32);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    img.setPixelColor(x, y,
                                      QColor((x * 7 + nr) % 256, (y * 5) % 256, (x ^ y) % 256));
            img.save(QString::fromStdString(
                rig.dir / ("art/" + std::to_string(nr) + (k == 2 ? "@2x" : "") + ".png")));
        }
    }
    const QString art = QString::fromStdString(rig.dir / "art/");
    rig.Make(ImageSource{art, art});
    SkinPanel& p = *rig.panel;
    const qreal dpr = p.devicePixelRatioF();
    const auto canvas = [&] {
        QImage img(qRound(240 * dpr), qRound(270 * dpr), QImage::Format_RGB32);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::magenta);
        return img;
    };
    // The screen keeps what each partial repaint drew, as a backing store does.
    QImage screen = canvas();
    p.render(&screen);
    QCoreApplication::processEvents();
    PaintSpy spy(&p);
    const auto repaint = [&] {
        QCoreApplication::processEvents();
        const QRegion dirty = spy.Union();
        spy.regions.clear();
        if (!dirty.isEmpty())
            p.render(&screen, dirty.boundingRect().topLeft(), dirty);
        spy.regions.clear();
    };
    const int steps[] = {40, 12, 3, 30, 55, 7, 79, 0, 21, 33, 34, 35};
    for (int v : steps) {
        p.Levels((static_cast<uintptr_t>(v) << 16) | static_cast<uintptr_t>(79 - v), 0);
        p.Levels((static_cast<uintptr_t>(79 - v) << 16) | static_cast<uintptr_t>(v), 1);
        repaint();
        QTest::qWait(26);
    }
    QTest::keyClick(&p, Qt::Key_Up);
    repaint();
    QImage whole = canvas();
    p.render(&whole);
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
    QCOMPARE(seen.pixelColor(seen.width() - 1, seen.height() - 1), expected);
    // Missing pictures have their stand-ins at any scale.
    QVERIFY(!rig.panel->Images().Get(493).isNull());
}

void PanelScaleTest::builtInArt() {
    PanelRig rig;
    rig.Make(ImageSource{});
    const qreal ratio = Scale() > 1.0 ? 2.0 : 1.0;
    for (int nr = 490; nr <= 504; ++nr) {
        const QPixmap& pix = rig.panel->Images().Get(nr);
        QCOMPARE(pix.devicePixelRatio(), ratio);
        QCOMPARE(pix.deviceIndependentSize().toSize(), BuiltInSize(nr));
    }
    QCOMPARE(rig.panel->Images().MenuIcon().devicePixelRatio(), ratio);
}

}  // namespace tavo::ui::test_panel

QTEST_MAIN(tavo::ui::test_panel::PanelScaleTest)
#include "test_panel_scale.moc"
