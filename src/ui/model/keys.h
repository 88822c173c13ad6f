#pragma once
// Key tables of the two screens and the button guard. Keys are virtual-key codes: digits and
// upper-case letters as their characters, keypad digits 0x60..0x69, and the codes below.
namespace tavo::ui {

namespace vk {
constexpr int kReturn = 0x0D;
constexpr int kSpace = 0x20;
constexpr int kLeft = 0x25;
constexpr int kUp = 0x26;
constexpr int kRight = 0x27;
constexpr int kDown = 0x28;
constexpr int kNumpad0 = 0x60;
}  // namespace vk

// The virtual key of a character key: letters of either case become the upper-case code, and a
// digit typed on the keypad becomes its keypad code. Other codes pass unchanged.
int VirtualKeyOf(int character, bool keypad);

enum class LiveKey {
    kNone,
    kConfirm,
    kRecord,
    kTransmit,
    kStationChooser,
    kPlay,
    kClipChoice,
    kConnect,
    kAudioIo,
    kVolumeDown,
    kVolumeUp,
    kGainUp,
    kGainDown,
};

// What the live screen offers, as its keys depend on it.
struct LiveKeyOptions {
    bool record_button = true;     // `RecordFormat` is not 0
    bool audio_io_change = false;  // `AllowAudioIoChange`
    bool volume_knob = false;      // `OutputVolumeKnob`
    bool gain_display = false;     // `DigitalGainKnob`
};

// The telephone-keypad table: the digits lie as on a phone, so the numeric keypad (laid out the
// other way up) gives the same actions from the same places.
LiveKey LiveKeyAction(int virtual_key, const LiveKeyOptions& options);

// Guard code of a live key's action, or 0 when it is not guarded.
int GuardCode(LiveKey key);

enum class InfoKey { kNone, kShowLive, kSwitchPage };
InfoKey InfoKeyAction(int virtual_key);

// Guard codes of the actions a confirmation can hold.
namespace guard {
constexpr int kNone = 0;
constexpr int kConnect = 1;
constexpr int kTransmit = 2;
constexpr int kStationChooser = 4;
constexpr int kClipChoice = 5;
constexpr int kAudioIo = 7;
constexpr int kTimerId = 456;
constexpr int kTimeoutMs = 2000;
constexpr int kNoticeId = 156;
}  // namespace guard

// The button guard. It holds only what a person asks for with a key or a click; the switch-off
// actions themselves never wait, so a line closed by the far end or a remote "transmit off"
// always takes effect.
class ButtonGuard {
  public:
    enum class Decision {
        kRun,     // act now
        kAsk,     // open the confirmation notice and start its timer
        kIgnore,  // another confirmation is pending
    };

    // A key or click asks for the action of `code`. `guarded`: `ButtonGuard` is set, the link
    // is up, and the system transmits or plays a file.
    Decision Request(int code, bool guarded);
    // Enter: the code of the action to run now (0 for none); the notice closes.
    int Confirm();
    // The confirmation's timer ran out: the notice closes, a later Enter does nothing.
    void Expire() { pending_ = guard::kNone; }

    int Pending() const { return pending_; }
    // Mouse presses are dropped while a confirmation is pending.
    bool DropsPresses() const { return pending_ != guard::kNone; }

  private:
    int pending_ = guard::kNone;
};

// Code with which a click on the Connect or Transmit button asks the guard (with `ServerView`,
// when it would switch off), or 0 when the click acts at once.
int ButtonClickGuardCode(bool is_connect, bool requested_on, bool server_view);

}  // namespace tavo::ui
