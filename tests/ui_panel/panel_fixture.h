#pragma once
// A panel on a real application context: the switches, the engine's knobs, the recorder and
// the dialogs are stand-ins that note what reached them, in order.
#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "app/features.h"
#include "core/log.h"
#include "support/stand_in_features.h"
#include "support/temp_dir.h"
#include "ui/model/dialog_service.h"
#include "ui/panel/skin_panel.h"

namespace tavo::ui::test_panel {

struct Calls {
    std::vector<std::string> list;
    void Add(std::string s) { list.push_back(std::move(s)); }
    std::string Joined() const {
        std::string out;
        for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
        return out;
    }
};

// Besides noting calls, keeps transmitting and connected in step with the last switch call, so the
// panel reads back what it asked for.
class NotedLive : public LiveControl {
  public:
    explicit NotedLive(Calls& calls) : calls_(calls) {}
    void TransmitOn() override {
        calls_.Add("TransmitOn");
        transmitting = true;
    }
    void TransmitOff() override {
        calls_.Add("TransmitOff");
        transmitting = false;
    }
    void ConnectOn() override {
        calls_.Add("ConnectOn");
        connected = true;
    }
    void ConnectOff() override {
        calls_.Add("ConnectOff");
        connected = false;
    }
    void Reconnect() override { calls_.Add("Reconnect"); }
    bool IsTransmitting() const override { return transmitting; }
    bool IsConnected() const override { return connected; }
    // Lit as the switches are, unless a test sets what the buttons show.
    LiveButtons Buttons() const override { return buttons.value_or(LiveControl::Buttons()); }
    void IndicatorClick(int which) override { calls_.Add("Indicator" + std::to_string(which)); }
    bool transmitting = false;
    bool connected = false;
    // When set, overrides what the buttons show regardless of the switch state.
    std::optional<LiveButtons> buttons;

  private:
    Calls& calls_;
};

// Applies the knob steps to the run state as the engine does, within the knob ranges.
class NotedAudio : public AudioEngine {
  public:
    NotedAudio(Calls& calls, RunState& run) : calls_(calls), run_(run) {}
    void AllocateWaveBuffers() override {}
    void OnWaveInData(platform::WaveHeader*) override {}
    void OnWaveOutDone(platform::WaveHeader*) override {}
    void StartCapture() override {}
    void StopCaptureAndPlayout() override {}
    bool IsCapturing() const override { return false; }
    // Gain is held to 0..40 and volume to 0..20. The run state is the context's own, so the panel
    // sees each change.
    void ApplyDigitalGain(int change) override {
        calls_.Add("Gain" + std::to_string(change));
        run_.DigitalGain = std::clamp(run_.DigitalGain + change, 0, 40);
    }
    void ApplyOutputVolume(int change) override {
        calls_.Add("Volume" + std::to_string(change));
        run_.OutputVolume = std::clamp(run_.OutputVolume + change, 0, 20);
    }
    std::string StatusText() const override { return {}; }
    RecorderTake Take() const override { return take; }
    // Returned as is by Take(), so a test can set what the recorder reports.
    RecorderTake take;

  private:
    Calls& calls_;
    RunState& run_;
};

// A player with a file loaded, and a recorder.
class NotedRecording : public Recording {
  public:
    explicit NotedRecording(Calls& calls) : calls_(calls) {}
    void CreateFallbackRing(bool, int, int) override {}
    void CloseFallbackRing() override {}
    void SetupRecordingFormat() override {}
    void OpenProject(const std::string&) override {}
    void OpenFileForPlaying(const std::string&) override {}
    void DeletePlayerAndRecorder() override {}
    // Always reports success, so the panel goes on as if the recorder had switched.
    bool RecordSwitch(bool on) override {
        calls_.Add(on ? "Record1" : "Record0");
        return true;
    }
    std::string StatusText() const override { return {}; }
    void ProjectCommand(uint32_t) override {}
    void ChooseToPlay() override { calls_.Add("ChooseToPlay"); }
    // No project and no path can be opened: both return false.
    bool NewProject(const std::string&) override { return false; }
    bool PlayPath(const std::string&) override { return false; }
    bool PlaySwitch(bool on) override {
        calls_.Add(on ? "Play1" : "Play0");
        // Playing follows the last switch so that IsPlaying matches it.
        playing = on;
        return true;
    }
    bool IsPlaying() const override { return playing; }
    std::vector<std::string> ClipNames() const override { return {}; }
    std::string PlayName() const override { return playName; }
    bool playing = false;
    std::string playName;

  private:
    Calls& calls_;
};

class NotedDialogs : public DialogService {
  public:
    explicit NotedDialogs(Calls& calls) : calls_(calls) {}
    // Nothing is ever chosen: both choosers note the call and return -1.
    int ChooseStation() override {
        calls_.Add("ChooseStation");
        return -1;
    }
    int ChooseClip() override {
        calls_.Add("ChooseClip");
        return -1;
    }
    void ChooseAudioIo() override { calls_.Add("ChooseAudioIo"); }
    void InputOptions() override { calls_.Add("InputOptions"); }
    bool NameLiveEvent(std::string&) override {
        calls_.Add("NameLiveEvent");
        return false;
    }
    void OpenConfirmation(int code) override { calls_.Add("Confirm" + std::to_string(code)); }
    void CloseConfirmation() override { calls_.Add("CloseConfirm"); }
    void TextNotice(const std::string&) override {}
    void SetNoticeArea(int width, int height) override { notice_area = {width, height}; }
    // The handler is kept so a test can call it to act as if the notice had been closed.
    void SetNoticeClosedHandler(NoticeClosedHandler handler) override {
        closed = std::move(handler);
    }
    std::pair<int, int> notice_area;
    NoticeClosedHandler closed;

  private:
    Calls& calls_;
};

// Settings are set before Make(); the panel then loads the skin below `dir` and shows.
struct PanelRig {
    // Declared first so the folder outlives the log and everything else the rig tears down.
    test::TempDir dir;
    Calls calls;
    std::unique_ptr<AppContext> ctx = std::make_unique<AppContext>();
    // Not owned: the objects belong to ctx->features and stay valid while the context keeps them.
    NotedLive* live = nullptr;
    NotedAudio* audio = nullptr;
    NotedRecording* recording = nullptr;
    std::unique_ptr<NotedDialogs> dialogs;
    std::unique_ptr<SkinPanel> panel;

    PanelRig() {
        // The log goes to the temporary folder at level 1 so that LogText() can read what the
        // panel wrote.
        LogConfig::SetPath(dir / "log.txt");
        LogConfig::SetLevel(1);
        ctx->paths.programFolder = dir.path();
        ctx->features = tavo::test::StandInFeatures();
        auto l = std::make_unique<NotedLive>(calls);
        live = l.get();
        ctx->features.live = std::move(l);
        auto a = std::make_unique<NotedAudio>(calls, ctx->runState);
        audio = a.get();
        ctx->features.audio = std::move(a);
        auto r = std::make_unique<NotedRecording>(calls);
        recording = r.get();
        ctx->features.recording = std::move(r);
        // Kept outside the context and handed to the panel and screens by reference; declared
        // before panel, so it outlives the panel.
        dialogs = std::make_unique<NotedDialogs>(calls);
    }
    ~PanelRig() {
        // The screens were made from the panel and dialogs, so they go first, then the panel,
        // while the context still exists.
        ctx->features.screens.reset();
        panel.reset();
        LogConfig::SetLevel(0);
    }
    // Without a source the built-in pictures are missing, so their plain stand-ins show.
    void Make(std::optional<ImageSource> source = std::nullopt) {
        // The panel must exist before the screens, which are made from it.
        panel = std::make_unique<SkinPanel>(*ctx, *dialogs);
        const QString none = QString::fromStdString(dir / "no-art/");
        panel->SetImageSource(source.value_or(ImageSource{none, none}));
        ctx->features.screens = MakeWindowScreens(*panel, *dialogs);
        ctx->features.screens->Create();
        panel->resize(240, 270);
        panel->show();
        // QVERIFY returns from this function on failure, so the rest is skipped if the window
        // never shows.
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        // Calls made while building and showing are dropped, so each test sees only what it
        // caused.
        calls.list.clear();
    }
    std::string LogText() const {
        std::ifstream in(dir / "log.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Centre of one slot on one screen, where a test can click.
    QPoint Centre(int screen, int slot) const { return panel->SlotRect(screen, slot).center(); }
};

// Stand-in colours of the built-in pictures (no art resources in the tests).
inline const QColor kNormal(0x20, 0x20, 0x20);
inline const QColor kActive(0x40, 0xC0, 0x40);

// Notes the region of every paint event the panel gets.
class PaintSpy : public QObject {
  public:
    explicit PaintSpy(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(e)->region());
        // Returns false so the event still reaches the panel and painting goes on.
        return false;
    }
    // Union of all regions painted since the spy was installed; clearing regions starts over.
    QRegion Union() const {
        QRegion r;
        for (const QRegion& x : regions) r += x;
        return r;
    }
    std::vector<QRegion> regions;
};

}  // namespace tavo::ui::test_panel
