/*
 * Turns mouse and key input into panel actions. A left press on a non-empty slot of the shown
 * screen captures that slot. A button runs its press callback at once with the opposite of its lit
 * state, and a knob starts a drag whose movement becomes gain or volume steps. Click areas, click
 * texts and the menu icon act on release. Keys are mapped from Qt to virtual-key codes, then
 * through the info or live key tables into the same actions. Guarded actions go through AskGuard;
 * a later confirm key runs them through RunGuarded.
 */
#include <QKeyEvent>
#include <QMouseEvent>
#include <cmath>

#include "app/app_context.h"
#include "app/commands.h"
#include "core/log.h"
#include "ui/model/dialog_service.h"
#include "ui/panel/skin_panel.h"

namespace tavo::ui {

namespace {

QPoint SkinPoint(const QPointF& p) {
    // Hit tests work on whole skin pixels at every scale factor.
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

// A Qt key as the virtual-key code the key tables use.
int VirtualKey(const QKeyEvent& e) {
    const int key = e.key();
    const bool keypad = (e.modifiers() & Qt::KeypadModifier) != 0;
    // Digits pass the keypad flag on to VirtualKeyOf; letters always pass false.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return VirtualKeyOf('0' + (key - Qt::Key_0), keypad);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return VirtualKeyOf('A' + (key - Qt::Key_A), false);
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return vk::kReturn;
        case Qt::Key_Space:
            return vk::kSpace;
        case Qt::Key_Left:
            return vk::kLeft;
        case Qt::Key_Right:
            return vk::kRight;
        case Qt::Key_Up:
            return vk::kUp;
        case Qt::Key_Down:
            return vk::kDown;
        default:
            // 0 means a key the tables do not handle, and keyPressEvent hands it back to QWidget.
            return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------- mouse and keys

void SkinPanel::Press(QPoint at) {
    // A press is dropped before the screens are created, while the guard drops presses, or while
    // another press is still captured.
    if (!created_ || current_ < 0 || guard_.DropsPresses() || captured_ >= 0)
        return;
    press_at_ = at;
    const auto& widgets = screens_[static_cast<size_t>(current_)].widgets;
    for (size_t i = 0; i < widgets.size(); ++i) {
        const Slot& s = widgets[i];
        if (s.kind == SlotKind::kEmpty || !s.rect.contains(at))
            continue;
        // Any non-empty slot that is hit is captured, so its release is the one acted on. When
        // rectangles overlap, the first slot in order wins.
        captured_ = static_cast<int>(i);
        if (s.kind == SlotKind::kButton && s.press) {
            const auto press = s.press;
            press(!s.lit);
        } else if (s.kind == SlotKind::kKnob) {
            knob_drag_ = true;
            drag_.Start();
        }
        return;
    }
}

void SkinPanel::Move(QPoint at) {
    if (!knob_drag_ || captured_ < 0 || current_ != 0)
        return;
    const Slot& s = At(0, captured_);
    // The drag is measured from the press point, and a move that gives 0 steps changes nothing.
    const int steps = drag_.Move(at.x() - press_at_.x(), at.y() - press_at_.y());
    if (steps == 0)
        return;
    // Index 0 is the gain knob; any other index is the volume knob.
    if (s.index == 0)
        GainSteps(steps);
    else
        VolumeSteps(steps);
}

void SkinPanel::Release(QPoint at) {
    // A release with nothing captured only clears the drag state.
    if (captured_ < 0 || current_ < 0) {
        captured_ = -1;
        knob_drag_ = false;
        return;
    }
    const Slot& s = At(current_, captured_);
    const SlotKind kind = s.kind;
    const auto action = s.release;
    // Capture is cleared before the action runs, so the slot is free again whatever the action
    // does.
    captured_ = -1;
    knob_drag_ = false;
    if (!action)
        return;
    if (kind == SlotKind::kMenuIcon) {
        // The live screen's menu stays shut while connected, unless this is a server view.
        if (current_ == 0 && Connected() && !ctx_.settings.ServerView)
            return;
        emit menuRequested(at);
        return;
    }
    // Buttons already acted on press, so here only click areas and click texts run their action.
    if (kind == SlotKind::kClickArea || kind == SlotKind::kClickText)
        action();
}

void SkinPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Press(SkinPoint(event->position()));
}

void SkinPanel::mouseMoveEvent(QMouseEvent* event) {
    Move(SkinPoint(event->position()));
}

void SkinPanel::mouseReleaseEvent(QMouseEvent* event) {
    // Releases are dropped too while the guard drops presses.
    if (event->button() == Qt::LeftButton && !guard_.DropsPresses())
        Release(SkinPoint(event->position()));
}

void SkinPanel::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Alt combinations belong to the menus, and Ctrl+Q is the accelerator that does nothing.
    const bool menu_key =
        (mods & Qt::AltModifier) || ((mods & Qt::ControlModifier) && event->key() == Qt::Key_Q);
    const int key = menu_key ? 0 : VirtualKey(*event);
    if (key == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    Log("WM_KEYDOWN");
    Key(key);
}

void SkinPanel::Key(int virtual_key) {
    if (!created_ || current_ < 0)
        return;
    // Page 1 handles only going live and switching pages; every other key is ignored there.
    if (current_ == 1) {
        switch (InfoKeyAction(virtual_key)) {
            case InfoKey::kShowLive:
                ctx_.loop.Post(WM_COMMAND, kCmdGoLive);
                break;
            case InfoKey::kSwitchPage:
                SwitchPage();
                break;
            default:
                break;
        }
        return;
    }
    const Settings& s = ctx_.settings;
    LiveKeyOptions options;
    options.record_button = s.RecordFormat != 0;
    options.audio_io_change = s.AllowAudioIoChange != 0;
    options.volume_knob = s.OutputVolumeKnob != 0;
    options.gain_display = s.DigitalGainKnob != 0;
    const LiveKey action = LiveKeyAction(virtual_key, options);
    const int code = GuardCode(action);
    switch (action) {
        case LiveKey::kConfirm:
            // Confirm does something only while a confirmation is pending. The pending code is
            // taken from the guard, the notice is closed, and then the action runs.
            if (guard_.Pending() != guard::kNone) {
                const int confirmed = guard_.Confirm();
                CloseGuard();
                RunGuarded(confirmed);
            }
            break;
        case LiveKey::kRecord:
            if (At(0, live::kRecord).press)
                At(0, live::kRecord).press(!At(0, live::kRecord).lit);
            break;
        case LiveKey::kPlay:
            At(0, live::kPlay).press(!At(0, live::kPlay).lit);
            break;
        case LiveKey::kTransmit:
        case LiveKey::kStationChooser:
        case LiveKey::kClipChoice:
        case LiveKey::kConnect:
        case LiveKey::kAudioIo:
            // A false result means a confirmation was opened or the press was ignored, so the
            // action waits for the confirm key or is dropped.
            if (AskGuard(code))
                RunGuarded(code);
            break;
        case LiveKey::kVolumeDown:
            VolumeSteps(-1);
            break;
        case LiveKey::kVolumeUp:
            VolumeSteps(1);
            break;
        case LiveKey::kGainUp:
            Log("GainUp");
            GainSteps(1);
            break;
        case LiveKey::kGainDown:
            Log("GainDown");
            GainSteps(-1);
            break;
        case LiveKey::kNone:
            break;
    }
}

// ---------------------------------------------------------------- button guard

bool SkinPanel::Guarded() const {
    // The guard applies only when the setting is on and the panel is connected while transmitting
    // or playing.
    return ctx_.settings.ButtonGuard != 0 && Connected() &&
           (Transmitting() || ctx_.features.recording->IsPlaying());
}

bool SkinPanel::AskGuard(int code) {
    if (bypass_guard_ || code == guard::kNone)
        return true;
    switch (guard_.Request(code, Guarded())) {
        case ButtonGuard::Decision::kRun:
            return true;
        case ButtonGuard::Decision::kAsk:
            dialogs_.OpenConfirmation(code);
            // The notice closes by itself after kTimeoutMs through GuardExpired, unless it is
            // confirmed first.
            ctx_.loop.SetTimer(guard::kTimerId, guard::kTimeoutMs,
                               [this](uint32_t) { GuardExpired(); });
            return false;
        case ButtonGuard::Decision::kIgnore:
            return false;
    }
    return false;
}

void SkinPanel::CloseGuard() {
    ctx_.loop.KillTimer(guard::kTimerId);
    dialogs_.CloseConfirmation();
    // No press stays captured behind the notice.
    Release(QPoint(0, 0));
}

void SkinPanel::GuardExpired() {
    guard_.Expire();
    CloseGuard();
}

void SkinPanel::RunGuarded(int code) {
    // The confirmed (or unguarded) action runs without asking again.
    bypass_guard_ = true;
    switch (code) {
        case guard::kConnect:
            At(0, live::kConnect).press(!At(0, live::kConnect).lit);
            break;
        case guard::kTransmit:
            At(0, live::kTransmit).press(!At(0, live::kTransmit).lit);
            break;
        case guard::kStationChooser:
            StationChooser();
            break;
        case guard::kClipChoice:
            ClipChoice();
            break;
        case guard::kAudioIo:
            AudioIoChooser();
            break;
        default:
            break;
    }
    bypass_guard_ = false;
}

}  // namespace tavo::ui
