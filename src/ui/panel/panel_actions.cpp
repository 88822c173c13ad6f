/*
 * Carries out what the panel's buttons, keys and dialogs ask for. Each action calls a feature held
 * in the shared application context (live, recording, monitor, screens or audio), then updates the
 * panel's lit buttons, texts or times to match. A click that turns transmit or connect off first
 * passes the button guard, which can open a confirmation and stop the action there. The confirmed
 * action comes back through RunGuarded with bypass_guard_ set, so it is not asked twice. Most
 * actions end with displayChanges.Mark() or a Refresh call, so the drawn state follows the
 * feature's state.
 */
#include "app/app_context.h"
#include "app/station_choice.h"
#include "core/station_kind.h"
#include "ui/model/dialog_service.h"
#include "ui/panel/skin_panel.h"

namespace tavo::ui {

// ---------------------------------------------------------------- actions

void SkinPanel::TransmitSwitch(bool on, bool clicked) {
    // Only a click that switches off is guarded: switching on, or a call made while bypass_guard_
    // is set, goes straight through. The first argument to ButtonClickGuardCode is false here and
    // true in ConnectSwitch.
    if (!on && clicked && !bypass_guard_) {
        const int code = ButtonClickGuardCode(false, on, ctx_.settings.ServerView != 0);
        // When the guard opens a confirmation or ignores the click, nothing changes now; a
        // confirmed action is run later by RunGuarded.
        if (code != guard::kNone && !AskGuard(code))
            return;
    }
    if (on)
        ctx_.features.live->TransmitOn();
    else
        ctx_.features.live->TransmitOff();
    ctx_.displayChanges.Mark();
}

void SkinPanel::ConnectSwitch(bool on, bool clicked) {
    if (!on && clicked && !bypass_guard_) {
        const int code = ButtonClickGuardCode(true, on, ctx_.settings.ServerView != 0);
        if (code != guard::kNone && !AskGuard(code))
            return;
    }
    if (on)
        ctx_.features.live->ConnectOn();
    else
        ctx_.features.live->ConnectOff();
    ctx_.displayChanges.Mark();
}

void SkinPanel::PlaySwitch(bool on) {
    Recording& rec = *ctx_.features.recording;
    rec.PlaySwitch(on);
    // The button is lit from what the recording reports rather than from on, so a play that did
    // not start leaves it dark.
    SetLit(0, live::kPlay, rec.IsPlaying());
    RefreshTimes();
}

void SkinPanel::RecordSwitch(bool on) {
    if (on) {
        // Switching on lights the button from the result RecordSwitch(true) returns, not from the
        // request.
        SetLit(0, live::kRecord, ctx_.features.recording->RecordSwitch(true));
    } else if (At(0, live::kRecord).lit) {
        SetLit(0, live::kRecord, false);
        ctx_.features.recording->RecordSwitch(false);
    }
    RefreshMaxTime();
}

void SkinPanel::StatusWindowSwitch(bool on) {
    ctx_.features.monitor->CreateStatusWindow(on);
    SetLit(0, live::kInfo, on);
    emit statusWindowRequested(on);
}

void SkinPanel::EventNameAction() {
    // While connected, the event name is left unchanged.
    if (Connected())
        return;
    if (HasStreamTitle(ctx_.settings.Protocol)) {
        // A copy is edited, so a cancelled dialog leaves the event name as it was; the title
        // change goes to streaming only on success.
        std::string name = ctx_.active.eventName;
        if (dialogs_.NameLiveEvent(name)) {
            ctx_.active.eventName = name;
            ctx_.features.streaming->TitleChanged();
        }
        ctx_.displayChanges.Mark();
        return;
    }
    StationChooser();
}

void SkinPanel::StationChooser() {
    tavo::ChooseStation(ctx_);
    // Page 1 is rebuilt and repainted now only when it is the page on screen.
    if (current_ == 1) {
        FillPage();
        update();
    }
    ctx_.displayChanges.Mark();
}

void SkinPanel::ClipChoice() {
    Recording& rec = *ctx_.features.recording;
    if (rec.ClipNames().empty()) {
        // No project with clips is open: a file or a project to play, asked by the recording.
        rec.ChooseToPlay();
    } else {
        // The chosen clip plays from its start: the play position follows below.
        const int clip = dialogs_.ChooseClip();
        // A negative index means no clip was chosen, so the recording is left as it is.
        if (clip >= 0)
            rec.ChooseClip(clip);
    }
    SetLit(0, live::kPlay, rec.IsPlaying());
    RefreshTimes();
    RefreshMaxTime();
}

void SkinPanel::AudioIoChooser() {
    ctx_.features.screens->AudioIoChooser();
    if (current_ == 1) {
        FillPage();
        update();
    }
}

void SkinPanel::FifoClick(int which) {
    ctx_.features.live->IndicatorClick(which);
}

void SkinPanel::GainSteps(int steps) {
    ctx_.features.audio->ApplyDigitalGain(steps);
    RefreshGain();
}

void SkinPanel::VolumeSteps(int steps) {
    ctx_.features.audio->ApplyOutputVolume(steps);
    RefreshVolume();
}

}  // namespace tavo::ui
