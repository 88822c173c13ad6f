/*
 * Maps key presses to live-screen and information-screen actions and holds some actions behind a
 * confirmation. A key passes through VirtualKeyOf, LiveKeyAction and GuardCode; the resulting code
 * goes to ButtonGuard::Request, which may keep it pending until Confirm or Expire.
 * ButtonClickGuardCode gives the same codes for clicks on the Connect and Transmit buttons.
 */
#include "ui/model/keys.h"

namespace tavo::ui {

int VirtualKeyOf(int character, bool keypad) {
    // Lower-case letters become upper case, so the letter tests below need only upper-case codes.
    if (character >= 'a' && character <= 'z')
        return character - 'a' + 'A';
    // Only a digit flagged as keypad is converted: '4' from the keypad becomes 0x64, while '4'
    // from the main row stays 0x34.
    if (keypad && character >= '0' && character <= '9')
        return vk::kNumpad0 + (character - '0');
    return character;
}

LiveKey LiveKeyAction(int k, const LiveKeyOptions& o) {
    // Keypad digits pair with main-row digits mirrored top to bottom: '7' with keypad 1, '3' with
    // 9, '1' with 7 and '9' with 3, while 0 and 5 keep their own digit.
    const auto pad = [](int d) { return vk::kNumpad0 + d; };
    if (k == vk::kReturn)
        return LiveKey::kConfirm;
    // A disabled option returns kNone rather than falling through, so the key does nothing else.
    if (k == '7' || k == pad(1))
        return o.record_button ? LiveKey::kRecord : LiveKey::kNone;
    if (k == '3' || k == pad(9) || k == vk::kSpace || k == 'M')
        return LiveKey::kTransmit;
    if (k == '0' || k == pad(0) || k == 'S')
        return LiveKey::kStationChooser;
    if (k == '1' || k == pad(7) || k == 'P')
        return LiveKey::kPlay;
    if (k == '5' || k == pad(5) || k == 'L')
        return LiveKey::kClipChoice;
    if (k == '9' || k == pad(3) || k == 'C')
        return LiveKey::kConnect;
    if (k == 'A')
        return o.audio_io_change ? LiveKey::kAudioIo : LiveKey::kNone;
    if (k == vk::kLeft || k == vk::kRight) {
        if (!o.volume_knob)
            return LiveKey::kNone;
        return k == vk::kLeft ? LiveKey::kVolumeDown : LiveKey::kVolumeUp;
    }
    if (k == vk::kUp || k == vk::kDown) {
        if (!o.gain_display)
            return LiveKey::kNone;
        return k == vk::kUp ? LiveKey::kGainUp : LiveKey::kGainDown;
    }
    return LiveKey::kNone;
}

// Confirm, record, play, volume and gain actions map to kNone and so are never held by the guard.
int GuardCode(LiveKey key) {
    switch (key) {
        case LiveKey::kTransmit:
            return guard::kTransmit;
        case LiveKey::kStationChooser:
            return guard::kStationChooser;
        case LiveKey::kClipChoice:
            return guard::kClipChoice;
        case LiveKey::kConnect:
            return guard::kConnect;
        case LiveKey::kAudioIo:
            return guard::kAudioIo;
        default:
            return guard::kNone;
    }
}

InfoKey InfoKeyAction(int k) {
    if (k == vk::kReturn)
        return InfoKey::kShowLive;
    if (k == vk::kLeft || k == vk::kUp || k == vk::kRight || k == vk::kDown)
        return InfoKey::kSwitchPage;
    return InfoKey::kNone;
}

ButtonGuard::Decision ButtonGuard::Request(int code, bool guarded) {
    // An unguarded code runs even while a confirmation is pending.
    if (code == guard::kNone)
        return Decision::kRun;
    // Any guarded request made while one is pending is ignored, even one with the same code or one
    // that would not need asking.
    if (pending_ != guard::kNone)
        return Decision::kIgnore;
    if (!guarded)
        return Decision::kRun;
    pending_ = code;
    return Decision::kAsk;
}

int ButtonGuard::Confirm() {
    // The code is read and cleared in one step, so a second Enter gets 0.
    const int code = pending_;
    pending_ = guard::kNone;
    return code;
}

int ButtonClickGuardCode(bool is_connect, bool requested_on, bool server_view) {
    // Without server view, or when the click would switch on, it acts at once.
    if (!server_view || requested_on)
        return guard::kNone;
    return is_connect ? guard::kConnect : guard::kTransmit;
}

}  // namespace tavo::ui
