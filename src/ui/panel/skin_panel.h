#pragma once
// The skinned client area of the codec's window: the live and information screens, their
// widgets, meters and knobs, drawn from the skin. Everything is in skin pixels; Qt maps them to
// the screen, so layout, hit tests and drags are the same at every scale factor.
#include <QFont>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/info_pages.h"
#include "ui/model/keys.h"
#include "ui/model/knob.h"
#include "ui/model/meter.h"
#include "ui/model/skin.h"
#include "ui/panel/skin_images.h"

namespace tavo {
struct AppContext;
class Screens;
}  // namespace tavo

namespace tavo::ui {

class DialogService;

enum class SlotKind {
    kEmpty,
    kButton,     // acts on press, asking for the opposite of its lit state
    kClickArea,  // acts on release
    kClickText,  // its text; acts on release
    kText,
    kLed,
    kMeter,
    kKnob,  // press starts a drag; the drag steps its value
    kTime,
    kMenuIcon,  // acts on release
    kWipe,
};

// Slots of the live screen (31) and the information screen (27).
namespace live {
constexpr int kEventName = 0, kPlayName = 1, kPlay = 2, kTransmit = 3, kRecord = 4, kRecordName = 5,
              kMeter1L = 6, kMeter1R = 7, kMeter2L = 8, kMeter2R = 9, kConnect = 11, kRecTime = 12,
              kPlayTime = 13, kMaxTime = 14, kBattery = 15, kGainTxt = 16, kGainKnob = 17,
              kVolTxt = 18, kVolKnob = 19, kInputLed = 20, kWipe = 21, kMenuIcon = 22, kInfo = 23,
              kStatusText = 24, kFifoClick1 = 25, kFifoLed1 = 28, kSlotCount = 31;
}
namespace info {
constexpr int kADevice = 0, kAProject = 1, kAName = 2, kFirstRow = 3, kAText = 21, kMenuIcon = 25,
              kBack = 26, kSlotCount = 27;
}

// Looks of the Connect button.
enum class ConnectLook { kUnlit, kLit, kLeftHalf, kRightHalf };

class SkinPanel : public QWidget {
    Q_OBJECT
  public:
    SkinPanel(AppContext& ctx, DialogService& dialogs, QWidget* parent = nullptr);
    ~SkinPanel() override;

    // Built-in pictures from elsewhere than the resources (tests); before LoadSkin.
    void SetImageSource(const ImageSource& source) { source_ = source; }
    // The meters' clock in milliseconds (monotonic by default; benchmarks step it).
    void SetClock(std::function<int64_t()> now_ms) { clock_ = std::move(now_ms); }
    // Reads the skin for a client area of `client_w` x `client_h` below the program folder.
    void LoadSkin(int client_w, int client_h);
    // Allocates both screens and shows the live screen.
    void CreateScreens();
    void DestroyScreens();
    // The Go Live and About commands: 0 the live screen, 1 the information screen.
    void ShowScreen(int screen);
    int CurrentScreen() const { return current_; }
    void SetTitle(const std::string& title);

    // Display updates; each does nothing while the live screen is not current.
    void Levels(uintptr_t levels, intptr_t which);
    // WM_APP_LIVE_VALUE: the status text the monitor keeps (shown with `ServerView`).
    void LiveValue(intptr_t value);
    void StatusText(const std::string& text);
    void StepConnecting();
    void BlinkTransmit();
    void PlayLoadedFile();

    // Input, in skin pixels and virtual-key codes (the Qt events come here too).
    void Key(int virtual_key);
    void Press(QPoint at);
    void Move(QPoint at);
    void Release(QPoint at);
    // The confirmation's timer ran out: it ends unconfirmed.
    void GuardExpired();

    // What the tests and the window read.
    const SkinDescription& Skin() const { return skin_; }
    const SkinImages& Images() const { return images_; }
    QRect SlotRect(int screen, int slot) const;
    SlotKind Kind(int screen, int slot) const;
    bool Lit(int screen, int slot) const;
    // An indicator's picture: 0 none, 1 or 2.
    int Led(int screen, int slot) const;
    ConnectLook ConnectLookNow() const { return connect_look_; }
    const std::string& SlotText(int screen, int slot) const;
    const ButtonGuard& Guard() const { return guard_; }
    bool ProjectPageShown() const { return project_page_; }
    const MeterBar* Meter(int index) const;
    bool Hidden(int screen, int slot) const;
    int WipedRows() const { return wipe_rows_; }
    QRect MeterRect(int index) const;

    QSize sizeHint() const override;

  signals:
    // The menu icon asks for the pop-up menu at this point (panel coordinates).
    void menuRequested(const QPoint& at);
    // A screen became current: the window sets the check marks of Go Live and About.
    void screenShown(int screen);
    void titleChanged(const QString& title);
    // "About" follows the transmit switch.
    void aboutEnabledChanged(bool enabled);
    // The status-window button ("InfoKnob"): shown or hidden, the window resizes.
    void statusWindowRequested(bool show);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct Slot {
        SlotKind kind = SlotKind::kEmpty;
        QRect rect;
        int align = Qt::AlignHCenter;
        bool big_font = false;
        std::string text;
        bool hidden = false;
        bool lit = false;
        int led = 0;
        int bitmap1 = 0;
        int bitmap2 = 0;
        int index = -1;  // meter or knob number
        QRect painted;   // where it draws now
        std::function<void(bool)> press;
        std::function<void()> release;
    };
    struct Screen {
        int index = 0;
        int normal = 0;
        int active = 0;
        std::vector<Slot> widgets;
    };

    void BuildLive();
    void BuildInfo();
    void ActivateLive();
    void DeactivateLive();
    void ActivateInfo();
    void FillPage();
    void SwitchPage();

    Slot& At(int screen, int slot) {
        return screens_[static_cast<size_t>(screen)].widgets[static_cast<size_t>(slot)];
    }
    const Slot* Find(int screen, int slot) const;
    // Where a slot draws, and its repaint.
    void Reach(Slot& s) const;
    void ReachAll(int screen);
    void Redraw(int screen, int slot);
    // Asks for a repaint of a changed area in skin pixels.
    void Dirty(const QRect& r);
    void SetText(int screen, int slot, const std::string& text);
    void SetLit(int screen, int slot, bool lit);
    void SetLed(int slot, int state);
    void SetConnectLook(ConnectLook look);
    void PaintSlot(QPainter& p, const Screen& sc, const Slot& s, const QRect& dirty) const;
    void PaintLayer(QPainter& p, int bitmap, const QRect& clip) const;
    // Draws the switches, indicators, knobs and texts again where they changed, from the
    // features' snapshots: on every mark of the context's display changes.
    void Refresh();

    // Switch actions.
    void TransmitSwitch(bool on, bool clicked);
    void ConnectSwitch(bool on, bool clicked);
    void PlaySwitch(bool on);
    void RecordSwitch(bool on);
    void StatusWindowSwitch(bool on);
    void EventNameAction();
    void ClipChoice();
    void StationChooser();
    void AudioIoChooser();
    void FifoClick(int which);
    void GainSteps(int steps);
    void VolumeSteps(int steps);
    void RefreshGain();
    void RefreshVolume();
    void RefreshBattery();
    void RefreshMaxTime();
    // Time displays, play name and the Play button's wipe from the recording feature.
    void RefreshTimes();
    // The guard for a key or click of `code`; true when the action runs now.
    bool AskGuard(int code);
    void RunGuarded(int code);
    void CloseGuard();
    bool Guarded() const;
    bool Connected() const;
    bool Transmitting() const;

    AppContext& ctx_;
    DialogService& dialogs_;
    ImageSource source_;
    std::function<int64_t()> clock_;
    SkinDescription skin_;
    SkinImages images_;
    bool skin_loaded_ = false;
    QFont font14_, font20_, font16_, font26_;
    std::array<Screen, 2> screens_;
    bool created_ = false;
    int current_ = -1;
    bool project_page_ = false;

    // Input state.
    int captured_ = -1;
    QPoint press_at_;
    bool knob_drag_ = false;
    KnobDrag drag_;
    ButtonGuard guard_;
    bool bypass_guard_ = false;

    // Display state.
    std::array<std::optional<MeterBar>, 4> meters_;
    std::array<QRect, 4> meter_rects_;
    ConnectLook connect_look_ = ConnectLook::kUnlit;
    bool step_left_ = false;
    bool about_enabled_ = true;
    int battery_shown_ = -1;
    int rec_seconds_shown_ = -1;
    int wipe_rows_ = 0;  // rows of the lit Play button wiped back to the background
    int64_t battery_checked_ms_ = 0;
    // Processor load: measured from the first level message after the devices started.
    int64_t audio_started_ms_ = 0;
    uint64_t busy_at_start_us_ = 0;
};

// A text as it is drawn in a rectangle `width` skin pixels wide: when wider, in a narrower font
// (down to three quarters of its width), and what still does not fit ends in an ellipsis.
struct FittedText {
    QFont font;
    QString text;
};
FittedText FitText(const QFont& font, const QPaintDevice* device, const QString& text, int width);

// The display operations and dialogs of the window, for the application's features.
std::unique_ptr<Screens> MakeWindowScreens(SkinPanel& panel, DialogService& dialogs);

}  // namespace tavo::ui
