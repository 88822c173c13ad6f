#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "app/codec_control.h"
#include "app/commands.h"
#include "app/startup.h"
#include "app/window_proc.h"
#include "core/text.h"
#include "monitor/status_model.h"
#include "ui_panel/panel_fixture.h"

namespace tavo::ui::test_panel {
namespace {

// A monitor that keeps the status text as the codec's does.
class StatusMonitor : public Monitor {
  public:
    void UpdateStatusAndFailover() override {}
    void FailoverControl(uintptr_t, intptr_t) override {}
    void PlayoutStatus(uintptr_t, intptr_t) override {}
    void ToggleStatusWindow() override {}
    void CreateStatusWindow(bool) override {}
    void SendExternalStatus(int) override {}
    void ShowStatusText(const std::string& text) override { model.SetText(text); }
    monitor::StatusModel* StatusList() override { return &model; }
    MonitorLights Lights() const override { return lights; }
    monitor::StatusModel model;
    MonitorLights lights;
};

// The codec's own control, with the main encoder's rate set by the test.
class FixedRateCodecs : public CodecsControl {
  public:
    FixedRateCodecs(Settings& settings, ActiveState& active) : CodecsControl(settings, active) {}
    CodecRate Rate() const override { return {bitrate}; }
    int bitrate = 0;
};

// A 24-bit bitmap file of one colour.
void WriteBmp(const std::string& path, int w, int h, QColor c) {
    const int stride = (w * 3 + 3) & ~3;
    const uint32_t data = static_cast<uint32_t>(stride * h);
    std::vector<uint8_t> b(54 + data, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &b[54 + static_cast<size_t>(y * stride + x * 3)];
            p[0] = static_cast<uint8_t>(c.blue());
            p[1] = static_cast<uint8_t>(c.green());
            p[2] = static_cast<uint8_t>(c.red());
        }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

QColor PixelAt(QWidget& w, int x, int y) {
    return w.grab().toImage().pixelColor(x, y);
}

}  // namespace

class SkinPanelTest : public QObject {
    Q_OBJECT
  private slots:
    void liveClicks_data();
    void liveClicks();
    void screenSwitching();
    void leavingTheLiveScreenEndsTheLink();
    void knobDrag_data();
    void knobDrag();
    void knobPointerPixels();
    void meterRepaintsOnlyItsChange();
    void liveKeys_data();
    void liveKeys();
    void guardSequence();
    void guardExpires();
    void guardHoldsNoRemoteSwitchOff();
    void noticeTimeoutEndsTheGuard();
    void connectingIndicationAndBlink();
    void snapshotsDriveTheLiveScreen();
    void codecRateReachesTheProjectPage();
    void realSwitchesLightTransmitAndMeters();
    void builtInArtLightsTheMeter();
    void skinFolderOverride();
    void slotsFollowSettings();
};

void SkinPanelTest::liveClicks_data() {
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("onPress");
    QTest::addColumn<QString>("afterRelease");
    // Buttons and knobs act on the press; click areas and clickable texts on the release.
    QTest::newRow("transmit") << live::kTransmit << "TransmitOn"
                              << "TransmitOn";
    QTest::newRow("connect") << live::kConnect << "ConnectOn"
                             << "ConnectOn";
    QTest::newRow("event name") << live::kEventName << ""
                                << "ChooseStation";
    QTest::newRow("play") << live::kPlay << "Play1"
                          << "Play1";
    QTest::newRow("record") << live::kRecord << "Record1"
                            << "Record1";
    QTest::newRow("play name") << live::kPlayName << ""
                               << "ChooseToPlay";
    QTest::newRow("gain knob") << live::kGainKnob << ""
                               << "";
    QTest::newRow("meter") << live::kMeter1L << ""
                           << "";
    // The failover indicators' areas leave the click to the live control.
    QTest::newRow("primary indicator") << live::kFifoClick1 << ""
                                       << "Indicator0";
    QTest::newRow("backup indicator") << live::kFifoClick1 + 1 << ""
                                      << "Indicator1";
    QTest::newRow("fifo indicator") << live::kFifoClick1 + 2 << ""
                                    << "Indicator2";
}

void SkinPanelTest::liveClicks() {
    QFETCH(int, slot);
    QFETCH(QString, onPress);
    QFETCH(QString, afterRelease);
    PanelRig rig;
    rig.ctx->settings.DigitalGainKnob = 1;
    const bool fifo = slot >= live::kFifoClick1 && slot < live::kFifoClick1 + 3;
    rig.ctx->settings.FifoOn = fifo;
    rig.Make();
    // The maximum time's text reaches over the first indicator's middle: near the right edge.
    const QRect r = rig.panel->SlotRect(0, slot);
    const QPoint at = fifo ? QPoint(r.right() - 2, r.center().y()) : r.center();
    QTest::mousePress(rig.panel.get(), Qt::LeftButton, {}, at);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), onPress);
    QTest::mouseRelease(rig.panel.get(), Qt::LeftButton, {}, at);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), afterRelease);
    if (slot == live::kTransmit || slot == live::kConnect || slot == live::kPlay ||
        slot == live::kRecord)
        QVERIFY(rig.panel->Lit(0, slot));
}

void SkinPanelTest::screenSwitching() {
    PanelRig rig;
    rig.ctx->settings.HideMenuBar = 1;
    rig.Make();
    SkinPanel& p = *rig.panel;
    QSignalSpy shown(&p, &SkinPanel::screenShown);
    QSignalSpy menu(&p, &SkinPanel::menuRequested);

    // The menu icon opens the pop-up where the button comes up.
    QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(5, 20));
    QCOMPARE(menu.count(), 1);
    QCOMPARE(menu.at(0).at(0).toPoint(), QPoint(5, 20));

    // The information area shows screen 1 on the release; the back area returns.
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(170, 10));
    QCOMPARE(p.CurrentScreen(), 0);
    QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(170, 10));
    QCOMPARE(p.CurrentScreen(), 1);
    QVERIFY(p.Lit(1, info::kADevice));
    QCOMPARE(p.SlotText(1, info::kAName), std::string("Available memory in MByte"));
    QCOMPARE(p.SlotText(1, info::kFirstRow), std::string("Main memory"));
    QCOMPARE(p.SlotText(1, info::kFirstRow + 2 * 6 + 1), std::string(" "));

    // Either page button, and the arrows, switch to the other page.
    QTest::mouseClick(&p, Qt::LeftButton, {}, rig.Centre(1, info::kADevice));
    QVERIFY(p.ProjectPageShown());
    QVERIFY(p.Lit(1, info::kAProject));
    QVERIFY(!p.Lit(1, info::kADevice));
    QCOMPARE(p.SlotText(1, info::kFirstRow), std::string("At: "));
    QTest::keyClick(&p, Qt::Key_Left);
    QVERIFY(!p.ProjectPageShown());

    // Enter posts "Go Live"; the window procedure brings the live screen back.
    rig.ctx->loop.SetHandler([&](const platform::Message& m) { WindowProc(*rig.ctx, m); });
    QTest::keyClick(&p, Qt::Key_Return);
    QCOMPARE(p.CurrentScreen(), 1);
    rig.ctx->loop.DispatchPending();
    QCOMPARE(p.CurrentScreen(), 0);

    // 40008 and the back area.
    WindowProc(*rig.ctx, {WM_COMMAND, kCmdAbout, 0, {}});
    QCOMPARE(p.CurrentScreen(), 1);
    QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(200, 10));
    QCOMPARE(p.CurrentScreen(), 0);
    // Showing the current screen again only sets its check mark.
    shown.clear();
    p.ShowScreen(0);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toInt(), 0);

    // Connected: the information area and the menu icon do nothing.
    rig.live->connected = true;
    QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(170, 10));
    QCOMPARE(p.CurrentScreen(), 0);
    QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(5, 20));
    QCOMPARE(menu.count(), 1);
}

void SkinPanelTest::leavingTheLiveScreenEndsTheLink() {
    PanelRig rig;
    rig.Make();
    rig.live->connected = true;
    rig.live->transmitting = true;
    rig.panel->ShowScreen(1);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString("TransmitOff,ConnectOff"));
    QCoreApplication::processEvents();
    // The display updates have no target there.
    PaintSpy spy(rig.panel.get());
    rig.panel->Levels(0, 0);
    QCoreApplication::processEvents();
    QVERIFY(spy.regions.empty());
}

void SkinPanelTest::knobDrag_data() {
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<QString>("calls");
    QTest::addColumn<int>("gain");
    // b = dx - dy - used; a step each 8 pixels right or up, none within -7..8.
    QTest::newRow("8 right: none") << QList<QPoint>{{8, 0}} << "" << 20;
    QTest::newRow("9 right: one") << QList<QPoint>{{9, 0}} << "Gain1" << 21;
    QTest::newRow("up 17: two") << QList<QPoint>{{0, -17}} << "Gain2" << 22;
    QTest::newRow("left 7: none") << QList<QPoint>{{-7, 0}} << "" << 20;
    QTest::newRow("left 8: one down") << QList<QPoint>{{-8, 0}} << "Gain-1" << 19;
    QTest::newRow("there and back")
        << QList<QPoint>{{9, 0}, {18, 0}, {0, 0}} << "Gain1,Gain1,Gain-2" << 20;
}

void SkinPanelTest::knobDrag() {
    QFETCH(QList<QPoint>, moves);
    QFETCH(QString, calls);
    QFETCH(int, gain);
    PanelRig rig;
    rig.ctx->settings.DigitalGainKnob = 1;
    rig.Make();
    SkinPanel& p = *rig.panel;
    const QPoint press = rig.Centre(0, live::kGainKnob);
    QTest::mousePress(&p, Qt::LeftButton, {}, press);
    for (const QPoint& d : moves) QTest::mouseMove(&p, press + d);
    QTest::mouseRelease(&p, Qt::LeftButton, {}, press + moves.back());
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), calls);
    QCOMPARE(rig.ctx->runState.DigitalGain, gain);
    QCOMPARE(p.SlotText(0, live::kGainTxt), Format("%+2ddB", gain - 20));
}

void SkinPanelTest::knobPointerPixels() {
    PanelRig rig;
    rig.ctx->settings.OutputVolumeKnob = 1;
    rig.ctx->runState.OutputVolume = 10;  // 0 dB at the middle: straight up
    rig.Make();
    SkinPanel& p = *rig.panel;
    const QRect knob = p.SlotRect(0, live::kVolKnob);
    const QPoint centre = knob.topLeft() + QPoint(25, 10);
    // Up: from the centre to 7 pixels above it.
    QCOMPARE(PixelAt(p, centre.x(), centre.y() - 5), QColor(Qt::black));
    QVERIFY(PixelAt(p, centre.x() - 5, centre.y() + 4) != QColor(Qt::black));
    // Volume key Left turns it down: the pointer goes left of up.
    QTest::keyClick(&p, Qt::Key_Left);
    QCOMPARE(rig.ctx->runState.OutputVolume, 9);
    QCOMPARE(p.SlotText(0, live::kVolTxt), std::string("-11dB"));
    rig.ctx->runState.OutputVolume = 0;
    rig.ctx->displayChanges.Mark();
    // At the minimum the pointer points down left (240 degrees) to (centre - 3, centre + 6).
    QCOMPARE(PixelAt(p, centre.x() - 2, centre.y() + 4), QColor(Qt::black));
    QVERIFY(PixelAt(p, centre.x(), centre.y() - 5) != QColor(Qt::black));
}

void SkinPanelTest::meterRepaintsOnlyItsChange() {
    PanelRig rig;
    rig.Make();
    SkinPanel& p = *rig.panel;
    QCoreApplication::processEvents();
    PaintSpy spy(&p);
    // -6 dBFS is index 12 on both bars of the first pair.
    p.Levels((12u << 16) | 12u, 0);
    QCoreApplication::processEvents();
    const QRect vu(22, 37, 209, 10);
    const int lit = 209 - 36;
    QCOMPARE(spy.Union(), QRegion(vu.x(), vu.y(), lit, vu.height()));
    // Lit up to 36 pixels before the bar's end, unlit after, clip zone unlit.
    QCOMPARE(PixelAt(p, vu.x() + lit - 1, vu.y() + 1), kActive);
    QCOMPARE(PixelAt(p, vu.x() + lit, vu.y() + 1), kNormal);
    QCOMPARE(PixelAt(p, vu.x() + 209 + 3, vu.y() + 6), kNormal);
    // The second pair is untouched.
    QCOMPARE(PixelAt(p, 30, 67 + 1), kNormal);

    // Within 25 ms a quieter value is dropped: nothing is painted.
    spy.regions.clear();
    p.Levels((20u << 16) | 20u, 0);
    QCoreApplication::processEvents();
    QVERIFY(spy.regions.empty());

    // Full scale lights the clip zone too; the reset repaints the whole pair area.
    QTest::qWait(30);
    p.Levels(0, 1);
    QCoreApplication::processEvents();
    QCOMPARE(p.Meter(2)->UnlitLength(), 0);
    QVERIFY(p.Meter(2)->Lit(209 + 3));
    QCOMPARE(PixelAt(p, 22 + 100, 67 + 1), kActive);
    QCOMPARE(PixelAt(p, 22 + 209 + 3, 67 + 1), kActive);
    spy.regions.clear();
    p.Levels(0, 2);
    QCoreApplication::processEvents();
    QCOMPARE(spy.Union(), QRegion(22, 37, 209 + 8, 10));
    QCOMPARE(PixelAt(p, 23, 38), kNormal);
}

void SkinPanelTest::liveKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("calls");
    // The digits lie as on a telephone; the keypad gives the same action from the same place.
    QTest::newRow("9 connect") << int(Qt::Key_9) << 0 << "ConnectOn";
    QTest::newRow("pad 3 connect") << int(Qt::Key_3) << int(Qt::KeypadModifier) << "ConnectOn";
    QTest::newRow("c connect") << int(Qt::Key_C) << 0 << "ConnectOn";
    QTest::newRow("3 transmit") << int(Qt::Key_3) << 0 << "TransmitOn";
    QTest::newRow("pad 9 transmit") << int(Qt::Key_9) << int(Qt::KeypadModifier) << "TransmitOn";
    QTest::newRow("space transmit") << int(Qt::Key_Space) << 0 << "TransmitOn";
    QTest::newRow("m transmit") << int(Qt::Key_M) << 0 << "TransmitOn";
    QTest::newRow("0 station") << int(Qt::Key_0) << 0 << "ChooseStation";
    QTest::newRow("pad 0 station") << int(Qt::Key_0) << int(Qt::KeypadModifier) << "ChooseStation";
    QTest::newRow("s station") << int(Qt::Key_S) << 0 << "ChooseStation";
    QTest::newRow("a audio io") << int(Qt::Key_A) << 0 << "ChooseAudioIo";
    QTest::newRow("up gain") << int(Qt::Key_Up) << 0 << "Gain1";
    QTest::newRow("down gain") << int(Qt::Key_Down) << 0 << "Gain-1";
    QTest::newRow("right volume") << int(Qt::Key_Right) << 0 << "Volume1";
    QTest::newRow("7 no record button") << int(Qt::Key_7) << 0 << "";
    QTest::newRow("1 play") << int(Qt::Key_1) << 0 << "Play1";
    QTest::newRow("pad 7 play") << int(Qt::Key_7) << int(Qt::KeypadModifier) << "Play1";
    QTest::newRow("p play") << int(Qt::Key_P) << 0 << "Play1";
    QTest::newRow("5 file choice") << int(Qt::Key_5) << 0 << "ChooseToPlay";
    QTest::newRow("l file choice") << int(Qt::Key_L) << 0 << "ChooseToPlay";
    QTest::newRow("x nothing") << int(Qt::Key_X) << 0 << "";
    QTest::newRow("alt 9 is the menu's") << int(Qt::Key_9) << int(Qt::AltModifier) << "";
    QTest::newRow("ctrl q does nothing") << int(Qt::Key_Q) << int(Qt::ControlModifier) << "";
}

void SkinPanelTest::liveKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, calls);
    PanelRig rig;
    rig.ctx->settings.RecordFormat = 0;
    rig.ctx->settings.AllowAudioIoChange = 1;
    rig.ctx->settings.DigitalGainKnob = 1;
    rig.ctx->settings.OutputVolumeKnob = 1;
    rig.Make();
    QTest::keyClick(rig.panel.get(), static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), calls);
    QVERIFY(rig.panel->Kind(0, live::kRecord) == SlotKind::kEmpty);
}

void SkinPanelTest::guardSequence() {
    PanelRig rig;
    rig.ctx->settings.ButtonGuard = 1;
    rig.Make();
    SkinPanel& p = *rig.panel;
    rig.live->connected = true;
    rig.live->transmitting = true;
    rig.ctx->displayChanges.Mark();

    // Guarded: "9" asks; a second guarded key and the mouse are held off meanwhile.
    QTest::keyClick(&p, Qt::Key_9);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString("Confirm1"));
    QTest::keyClick(&p, Qt::Key_3);
    QTest::mouseClick(&p, Qt::LeftButton, {}, rig.Centre(0, live::kTransmit));
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString("Confirm1"));
    QVERIFY(rig.ctx->loop.HasTimer(guard::kTimerId));
    // Enter confirms: the notice closes and the connection goes off.
    QTest::keyClick(&p, Qt::Key_Return);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()),
             QString("Confirm1,CloseConfirm,ConnectOff"));
    QVERIFY(!rig.ctx->loop.HasTimer(guard::kTimerId));
    QCOMPARE(p.Guard().Pending(), 0);

    // Not guarded any more (no link): "3" acts at once.
    rig.calls.list.clear();
    QTest::keyClick(&p, Qt::Key_3);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString("TransmitOff"));

    // Playing a file on the link is guarded as transmitting is; the file choice waits too.
    rig.live->connected = true;
    rig.live->transmitting = false;
    rig.recording->playing = true;
    rig.ctx->displayChanges.Mark();
    rig.calls.list.clear();
    QTest::keyClick(&p, Qt::Key_5);
    QTest::keyClick(&p, Qt::Key_Return);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()),
             QString("Confirm5,CloseConfirm,ChooseToPlay"));
    rig.recording->playing = false;

    // A chooser key waits for Enter too, then opens the chooser.
    rig.live->connected = true;
    rig.live->transmitting = true;
    rig.ctx->displayChanges.Mark();
    rig.calls.list.clear();
    QTest::keyClick(&p, Qt::Key_0);
    QTest::keyClick(&p, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()),
             QString("Confirm4,CloseConfirm,ConnectOff,TransmitOff,ChooseStation"));
}

void SkinPanelTest::guardExpires() {
    PanelRig rig;
    rig.ctx->settings.ButtonGuard = 1;
    rig.Make();
    rig.live->connected = true;
    rig.live->transmitting = true;
    QTest::keyClick(rig.panel.get(), Qt::Key_Space);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString("Confirm2"));
    // Timer 456 runs on the loop: after two seconds the notice closes, unconfirmed.
    rig.ctx->loop.RunFor(2100);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString("Confirm2,CloseConfirm"));
    QTest::keyClick(rig.panel.get(), Qt::Key_Return);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString("Confirm2,CloseConfirm"));
    QVERIFY(rig.live->transmitting);
}

void SkinPanelTest::guardHoldsNoRemoteSwitchOff() {
    // While a confirmation waits, a closed line and a remote "transmit off" still act at once.
    PanelRig rig;
    rig.ctx->settings.ButtonGuard = 1;
    rig.ctx->settings.ServerView = 1;
    rig.Make();
    rig.live->connected = true;
    rig.live->transmitting = true;
    QTest::keyClick(rig.panel.get(), Qt::Key_9);
    WindowProc(*rig.ctx, {WM_COMMAND, kCmdTransmitOff, 0, {}});
    WindowProc(*rig.ctx, {WM_COMMAND, kCmdConnectOff, 0, {}});
    QCOMPARE(QString::fromStdString(rig.calls.Joined()),
             QString("Confirm1,TransmitOff,ConnectOff"));
    // With ServerView a click that switches off asks like its key.
    QTest::keyClick(rig.panel.get(), Qt::Key_Return);
    rig.live->connected = true;
    rig.live->transmitting = true;
    rig.ctx->displayChanges.Mark();
    rig.calls.list.clear();
    QTest::mouseClick(rig.panel.get(), Qt::LeftButton, {}, rig.Centre(0, live::kTransmit));
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString("Confirm2"));
}

void SkinPanelTest::noticeTimeoutEndsTheGuard() {
    PanelRig rig;
    rig.ctx->settings.ButtonGuard = 1;
    rig.Make();
    // The text notice covers the panel's width and the event name's height.
    QCOMPARE(rig.dialogs->notice_area, std::make_pair(240, 23));
    QVERIFY(rig.dialogs->closed);
    rig.live->connected = true;
    rig.live->transmitting = true;
    rig.ctx->displayChanges.Mark();
    QTest::keyClick(rig.panel.get(), Qt::Key_9);
    QCOMPARE(rig.panel->Guard().Pending(), 1);
    // The notice's own two-second timer ends it: a later Enter does nothing.
    rig.dialogs->closed(guard::kNoticeId, true);
    QCOMPARE(rig.panel->Guard().Pending(), 0);
    QVERIFY(!rig.ctx->loop.HasTimer(guard::kTimerId));
    QTest::keyClick(rig.panel.get(), Qt::Key_Return);
    QCOMPARE(QString::fromStdString(rig.calls.Joined()), QString("Confirm1"));
    // A panel that goes is not called any more, whoever keeps the handler.
    rig.panel.reset();
    rig.dialogs->closed(guard::kNoticeId, true);
}

void SkinPanelTest::connectingIndicationAndBlink() {
    PanelRig rig;
    rig.Make();
    SkinPanel& p = *rig.panel;
    const QRect c = p.SlotRect(0, live::kConnect);
    const QPoint left(c.left() + 2, c.center().y()), right(c.right() - 2, c.center().y());
    // Each step of a connect that waits lights the other half of the Connect button.
    rig.ctx->features.screens->StepConnecting();
    QCOMPARE(p.ConnectLookNow(), ConnectLook::kLeftHalf);
    QCOMPARE(PixelAt(p, left.x(), left.y()), kActive);
    QCOMPARE(PixelAt(p, right.x(), right.y()), kNormal);
    rig.ctx->features.screens->StepConnecting();
    QCOMPARE(p.ConnectLookNow(), ConnectLook::kRightHalf);
    QCOMPARE(PixelAt(p, left.x(), left.y()), kNormal);
    QCOMPARE(PixelAt(p, right.x(), right.y()), kActive);
    // The link up: the whole button; a call being placed blinks Transmit.
    rig.live->connected = true;
    rig.ctx->displayChanges.Mark();
    QCOMPARE(p.ConnectLookNow(), ConnectLook::kLit);
    QCOMPARE(PixelAt(p, left.x(), left.y()), kActive);
    QCOMPARE(PixelAt(p, right.x(), right.y()), kActive);
    rig.ctx->features.screens->BlinkTransmit();
    QVERIFY(p.Lit(0, live::kTransmit));
    rig.ctx->features.screens->BlinkTransmit();
    QVERIFY(!p.Lit(0, live::kTransmit));
}

void SkinPanelTest::snapshotsDriveTheLiveScreen() {
    // What the stand-ins' snapshots say is what the live screen shows, whatever their switches
    // answer (here never on), and it shows at the next mark of the display changes.
    PanelRig rig;
    rig.ctx->settings.FifoOn = 1;
    auto owned = std::make_unique<StatusMonitor>();
    StatusMonitor& monitor = *owned;
    rig.ctx->features.monitor = std::move(owned);
    rig.Make();
    SkinPanel& p = *rig.panel;
    QSignalSpy about(&p, &SkinPanel::aboutEnabledChanged);
    struct Case {
        const char* name;
        LiveButtons buttons;
        MonitorLights lights;
        std::string take;
        std::string recordName;
    };
    const Case cases[] = {
        {"transmit lit", {true, false, false}, {1, 2, 1, 1}, "Interview07", "Interview07"},
        {"connect lit", {false, true, true}, {2, 1, 2, 1}, "Interview08", "Interview08"},
        {"both lit, fifo on", {true, true, false}, {0, 1, 1, 2}, "", "default00"},
        {"nothing lit", {false, false, true}, {0, 2, 1, 1}, "", "default00"},
    };
    for (const Case& c : cases) {
        rig.live->buttons = c.buttons;
        monitor.lights = c.lights;
        rig.audio->take.name = c.take;
        rig.ctx->displayChanges.Mark();
        QVERIFY2(p.Lit(0, live::kTransmit) == c.buttons.transmitLit, c.name);
        QVERIFY2(
            p.ConnectLookNow() == (c.buttons.connectLit ? ConnectLook::kLit : ConnectLook::kUnlit),
            c.name);
        QVERIFY2(!about.isEmpty() && about.last().at(0).toBool() == c.buttons.aboutEnabled, c.name);
        QCOMPARE(p.Led(0, live::kInputLed), c.lights.receive);
        QCOMPARE(p.Led(0, live::kFifoLed1), c.lights.primary);
        QCOMPARE(p.Led(0, live::kFifoLed1 + 1), c.lights.backup);
        QCOMPARE(p.Led(0, live::kFifoLed1 + 2), c.lights.fifo);
        QCOMPARE(p.SlotText(0, live::kRecordName), c.recordName);
    }
    QVERIFY(!rig.live->IsTransmitting() && !rig.live->IsConnected());
    // Without a mark the screen keeps what it shows.
    rig.live->buttons = LiveButtons{true, true, false};
    monitor.lights.receive = 2;
    QCoreApplication::processEvents();
    QVERIFY(!p.Lit(0, live::kTransmit));
    QCOMPARE(p.Led(0, live::kInputLed), 0);
    rig.ctx->displayChanges.Mark();
    QVERIFY(p.Lit(0, live::kTransmit));
    QCOMPARE(p.Led(0, live::kInputLed), 2);
}

void SkinPanelTest::codecRateReachesTheProjectPage() {
    PanelRig rig;
    auto owned = std::make_unique<FixedRateCodecs>(rig.ctx->settings, rig.ctx->active);
    owned->bitrate = 96000;
    rig.ctx->features.codecs = std::move(owned);
    rig.Make();
    SkinPanel& p = *rig.panel;
    p.ShowScreen(1);
    QTest::mouseClick(&p, Qt::LeftButton, {}, rig.Centre(1, info::kAProject));
    QVERIFY(p.ProjectPageShown());
    std::string shown;
    for (int i = 0; i < kInfoRows; ++i)
        if (p.SlotText(1, info::kFirstRow + 2 * i) == "Bitrate (kbit/s)")
            shown = p.SlotText(1, info::kFirstRow + 2 * i + 1);
    QCOMPARE(shown, std::string("96"));
}

void SkinPanelTest::realSwitchesLightTransmitAndMeters() {
    // The codec's own switches and engine on a tone: Transmit is lit by the switch's state and
    // the engine's level messages reach the first meter pair through the window procedure.
    PanelRig rig;
    AppContext& ctx = *rig.ctx;
    ctx.settings.InputDeviceName = "tone:1000";
    ctx.settings.OutputDeviceName = "null";
    InstallBuiltSubsystems(ctx);
    rig.live = nullptr;
    rig.audio = nullptr;
    ctx.features.codecs->ComputeBitrate();
    ctx.features.codecs->SetupEncoder();
    ctx.features.audio->AllocateWaveBuffers();
    ctx.loop.SetHandler([&](const platform::Message& m) { WindowProc(ctx, m); });
    rig.Make();
    SkinPanel& p = *rig.panel;
    QTest::mouseClick(&p, Qt::LeftButton, {}, rig.Centre(0, live::kTransmit));
    QVERIFY(ctx.features.live->IsTransmitting());
    QVERIFY(p.Lit(0, live::kTransmit));
    for (int i = 0; i < 20 && p.Meter(0)->UnlitLength() == 209; ++i) ctx.loop.RunFor(50);
    QVERIFY(p.Meter(0)->UnlitLength() < 209);
    QTest::mouseClick(&p, Qt::LeftButton, {}, rig.Centre(0, live::kTransmit));
    QVERIFY(!ctx.features.live->IsTransmitting());
    QVERIFY(!p.Lit(0, live::kTransmit));
    QVERIFY(!ctx.features.audio->IsCapturing());
}

void SkinPanelTest::builtInArtLightsTheMeter() {
    PanelRig rig;
    rig.Make(ImageSource{});
    QVERIFY(rig.LogText().find("No bitmap, nr=") == std::string::npos);
    SkinPanel& p = *rig.panel;
    p.Levels((12u << 16) | 12u, 0);
    QCoreApplication::processEvents();
    const QImage normal = p.Images().Get(492).toImage();
    const QImage active = p.Images().Get(493).toImage();
    const QImage seen = p.grab().toImage();
    // Index 12 (-6 dBFS): lit from the active picture to 36 pixels before the bar's end.
    const int y = 37 + 2, last_lit = 22 + 209 - 36 - 1;
    QCOMPARE(seen.pixelColor(last_lit, y), active.pixelColor(last_lit, y));
    QVERIFY(active.pixelColor(last_lit, y) != normal.pixelColor(last_lit, y));
    // The next step (after the gap pixel that starts it) stays unlit.
    QCOMPARE(seen.pixelColor(last_lit + 2, y), normal.pixelColor(last_lit + 2, y));
    QVERIFY(active.pixelColor(last_lit + 2, y) != normal.pixelColor(last_lit + 2, y));
}

void SkinPanelTest::skinFolderOverride() {
    PanelRig rig;
    namespace fs = std::filesystem;
    // Names match without regard to case, as skins come from systems where it does not count.
    fs::create_directories(rig.dir / "portrait");
    std::ofstream(rig.dir / "portrait/POS.TXT") << "[Play]\nx = \"50\"\n[transmit]\ny=100\n";
    WriteBmp(rig.dir / "portrait/492.BMP", 120, 135, QColor(0x10, 0x20, 0xF0));
    std::ofstream(rig.dir / "portrait/493.bmp") << "BM not really a bitmap";
    rig.Make();
    SkinPanel& p = *rig.panel;
    QCOMPARE(p.SlotRect(0, live::kPlay), QRect(50, 114, 78, 78));
    QCOMPARE(p.SlotRect(0, live::kTransmit), QRect(120, 100, 78, 78));
    // The small file is stretched to the panel; the broken one falls back to the built-in.
    QCOMPARE(PixelAt(p, 239, 269), QColor(0x10, 0x20, 0xF0));
    QVERIFY(!p.Images().Get(493).isNull());
    const std::string log = rig.LogText();
    QVERIFY(log.find("Found ini-file") != std::string::npos);
    QVERIFY(log.find("Stretching:nr=492, mw.w=240,bitmapw=120") != std::string::npos);
    QVERIFY(log.find("Stretching:nr=492, mw.h=270,bitmaph=135") != std::string::npos);
    QVERIFY(log.find("No bitmap created:493") != std::string::npos);
    QVERIFY(log.find("No bitmap, nr= 493") != std::string::npos);
    QVERIFY(log.find("posxscale=1.000000") != std::string::npos);
    QVERIFY(log.find("Clientrect=0,270,0,240") != std::string::npos);
    QVERIFY(log.find("Show window: 0") != std::string::npos);
}

void SkinPanelTest::slotsFollowSettings() {
    struct Case {
        const char* name;
        void (*set)(Settings&);
        int slot;
        SlotKind kind;
    };
    const Case cases[] = {
        {"no knobs", [](Settings&) {}, live::kGainKnob, SlotKind::kEmpty},
        {"gain knob", [](Settings& s) { s.DigitalGainKnob = 1; }, live::kGainKnob, SlotKind::kKnob},
        {"info area", [](Settings&) {}, live::kInfo, SlotKind::kClickArea},
        {"info knob", [](Settings& s) { s.ServerView = 1; }, live::kInfo, SlotKind::kButton},
        {"status text", [](Settings& s) { s.ServerView = 1; }, live::kStatusText, SlotKind::kText},
        {"no menu icon", [](Settings&) {}, live::kMenuIcon, SlotKind::kEmpty},
        {"menu icon", [](Settings& s) { s.HideMenuBar = 1; }, live::kMenuIcon, SlotKind::kMenuIcon},
        {"fifo click", [](Settings& s) { s.FifoOn = 1; }, live::kFifoClick1 + 2,
         SlotKind::kClickArea},
        {"fifo led", [](Settings& s) { s.FifoOn = 1; }, live::kFifoLed1 + 1, SlotKind::kLed},
        {"record", [](Settings&) {}, live::kRecord, SlotKind::kButton},
    };
    for (const Case& c : cases) {
        PanelRig rig;
        c.set(rig.ctx->settings);
        rig.Make();
        QVERIFY2(rig.panel->Kind(0, c.slot) == c.kind, c.name);
    }
    // The status text arrives with WM_APP+5 and shows only with ServerView.
    PanelRig rig;
    rig.ctx->settings.ServerView = 1;
    rig.ctx->features.monitor = std::make_unique<StatusMonitor>();
    rig.Make();
    QCOMPARE(rig.panel->SlotText(0, live::kStatusText), std::string("no info"));
    WindowProc(*rig.ctx, {WM_APP_LIVE_VALUE, 0, 0, "Connected"});
    QCOMPARE(rig.panel->SlotText(0, live::kStatusText), std::string("Connected"));
    // Applying a station sets the title and, with it, the event name.
    QCOMPARE(rig.panel->SlotText(0, live::kEventName), std::string("No server set up"));
    rig.ctx->active.eventName = "Evening news";
    rig.ctx->features.screens->SetTitle("Tavo Studio - Evening news");
    QCOMPARE(rig.panel->SlotText(0, live::kEventName), std::string("Evening news"));
    // The recording name: the project's name and the take number.
    QCOMPARE(rig.panel->SlotText(0, live::kRecordName), std::string("default00"));
    rig.ctx->settings.RecordBaseName = "/tmp/interviews/Monday.tpr";
    rig.ctx->displayChanges.Mark();
    QCOMPARE(rig.panel->SlotText(0, live::kRecordName), std::string("Monday00"));
}

}  // namespace tavo::ui::test_panel

QTEST_MAIN(tavo::ui::test_panel::SkinPanelTest)
#include "test_skin_panel.moc"
