/*
 * Carries out the Transmit and Connect switches on top of AudioControl and NetworkControl, and
 * keeps the buttons' lit state and the connected, transmitting and backup flags. GoLive is the
 * path by which every connect here is made. It is refused while a connect is pending. Otherwise it
 * connects to the primary or the backup, raises the audio link, starts capture, and falls back to
 * Disconnect on any failure. SwitchServer, LinkLost, ConnectOff and Reconnect are all built from
 * Disconnect and GoLive, and most actions end by marking displayChanges so that the window
 * redraws. For SIP stations, transmit also goes through the SIP controller, and a disconnect also
 * switches transmit off.
 */
#include "app/live_control.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "app/commands.h"
#include "core/log.h"
#include "core/station_kind.h"

namespace tavo {

namespace {

// struct tm has no milliseconds, so they are taken from the same system_clock reading modulo 1000.
StationTime LocalTimeNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    // Uses localtime_r, the reentrant POSIX form that fills the caller's tm and uses no shared
    // static buffer.
    localtime_r(&t, &tm);
    StationTime st;
    st.year = static_cast<uint16_t>(tm.tm_year + 1900);
    st.month = static_cast<uint16_t>(tm.tm_mon + 1);
    // tm_wday counts from Sunday as 0.
    st.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    st.day = static_cast<uint16_t>(tm.tm_mday);
    st.hour = static_cast<uint16_t>(tm.tm_hour);
    st.minute = static_cast<uint16_t>(tm.tm_min);
    st.second = static_cast<uint16_t>(tm.tm_sec);
    st.milliseconds =
        static_cast<uint16_t>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return st;
}

}  // namespace

bool LiveSwitches::StartAudioDevices() {
    // Capture is started only when it is not already running. The result is whether capture runs
    // afterwards, so a start that failed returns false.
    if (!audio_.IsCapturing())
        audio_.StartCapture();
    return audio_.IsCapturing();
}

void LiveSwitches::TransmitOn() {
    // Without audio devices, transmit stays off and About is enabled again.
    if (!StartAudioDevices()) {
        SetAboutEnabled(true);
        return;
    }
    const int kind = ctx_.settings.Protocol;
    // Only non-SIP kinds set liveTransmitting_. For SIP, streaming follows whether the call's
    // stream runs.
    if (!IsKind(kind, StationKind::Sip))
        liveTransmitting_ = true;
    // The SSRC is derived before streaming is switched on below.
    network_.DeriveSsrc();
    transmitting_ = true;
    // A SIP call's stream goes out while the call runs.
    audio_.SetStreaming(liveTransmitting_ || (IsSipKind(kind) && network_.sip().StreamRunning()));
    buttons_.transmitLit = true;
    SetAboutEnabled(false);
    Log("transmit on");
    // If the SIP controller refuses, TransmitOff undoes everything set above.
    if (IsSipKind(kind) && !network_.sip().TransmitOn())
        TransmitOff();
    ctx_.displayChanges.Mark();
}

void LiveSwitches::SetAboutEnabled(bool enabled) {
    buttons_.aboutEnabled = enabled;
    if (ctx_.window)
        ctx_.window->EnableAbout(enabled);
}

void LiveSwitches::UnlightTransmit() {
    buttons_.transmitLit = false;
    transmitting_ = false;
    liveTransmitting_ = false;
    ctx_.displayChanges.Mark();
}

void LiveSwitches::TransmitOff() {
    transmitting_ = false;
    liveTransmitting_ = false;
    audio_.SetStreaming(false);
    buttons_.transmitLit = false;
    SetAboutEnabled(true);
    Log("transmit off");
    // Capture and playout keep running while the codec is still connected.
    if (!connected_)
        audio_.StopCaptureAndPlayout();
    if (IsSipKind(ctx_.settings.Protocol))
        network_.sip().TransmitOff();
    ctx_.displayChanges.Mark();
}

bool LiveSwitches::GoLive(bool backup) {
    // A streaming connect that waits for its server keeps going; this one is refused.
    if (network_.ConnectPending()) {
        Log("connect refused: a connect is waiting for the server");
        return false;
    }
    onBackup_ = backup;
    // Connect returns 0 on success. The link is marked up before the audio check; if audio then
    // fails, Disconnect below marks it down again.
    const bool linked = network_.Connect(backup) == 0;
    audio_.SetLinkUp(linked);
    const bool audioOk = linked && StartAudioDevices();
    if (linked && audioOk) {
        connected_ = true;
        buttons_.connectLit = true;
        Settings& s = ctx_.settings;
        // LastUsed is stamped only on a successful connect with a valid selection.
        if (s.SelectedStation >= 0 && s.SelectedStation < s.StationCount)
            s.Stations[static_cast<size_t>(s.SelectedStation)].LastUsed = LocalTimeNow();
        return true;
    }
    buttons_.connectLit = false;
    // Disconnect also clears onBackup_, so a failed attempt on the backup leaves onBackup false.
    Disconnect();
    return false;
}

bool LiveSwitches::SwitchServer(bool backup) {
    Disconnect();
    // The playout starts again with the new stream: a playout left running across the switch
    // never finds its way back into buffering for the next one.
    if (!transmitting_ || IsReceiveOnlyKind(ctx_.settings.Protocol))
        audio_.StopCaptureAndPlayout();
    return GoLive(backup);
}

void LiveSwitches::LinkLost() {
    Disconnect();
    ctx_.displayChanges.Mark();
}

void LiveSwitches::IndicatorClick(int which) {
    // Indicator 2 only shows the fifo notice. 1 switches to the backup, and any other value
    // switches to the primary. The log counts indicators from 1, so indicator 2 is logged as 3.
    if (which == 2) {
        Log("fifo state: indicator %d", which + 1);
        const std::string notice = ctx_.features.recording->FifoNotice();
        if (ctx_.window && !notice.empty())
            ctx_.window->TextNotice(notice);
        return;
    }
    SwitchServer(which == 1);
    ctx_.displayChanges.Mark();
}

void LiveSwitches::ConnectOn() {
    if (network_.ConnectPending()) {
        Log("connect refused: a connect is waiting for the server");
        return;
    }
    // The monitor is told before connecting; its UserSwitchedConnection cancels any planned stream
    // reconnect and informs the failover.
    ctx_.features.monitor->UserSwitchedConnection();
    // The external status is posted with wParam 0 here; ConnectOff posts it with -1.
    ctx_.loop.Post(WM_APP_EXTERNAL_STATUS, 0, 0);
    if (ctx_.features.screens)
        ctx_.features.screens->StepConnecting();
    if (!GoLive(false)) {
        SetAboutEnabled(true);
        Log("connect failed");
        ctx_.displayChanges.Mark();
        return;
    }
    Log("connected");
    ctx_.displayChanges.Mark();
}

void LiveSwitches::Disconnect() {
    onBackup_ = false;
    // For SIP, a disconnect also ends transmit, through TransmitOff.
    if (IsSipKind(ctx_.settings.Protocol))
        TransmitOff();
    network_.Disconnect();
    audio_.SetLinkUp(false);
    connected_ = false;
    buttons_.connectLit = false;
}

void LiveSwitches::ConnectOff() {
    ctx_.features.monitor->UserSwitchedConnection();
    Disconnect();
    // When transmit is still on, capture and playout keep running. Otherwise they stop after a 100
    // ms pause.
    if (!transmitting_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        audio_.StopCaptureAndPlayout();
    }
    ctx_.loop.Post(WM_APP_EXTERNAL_STATUS, static_cast<uintptr_t>(-1), 0);
    Log("connect off");
    ctx_.displayChanges.Mark();
}

void LiveSwitches::Reconnect() {
    // Both halves report a user switch to the monitor, so a planned stream reconnect is cancelled
    // and the backoff starts again.
    ConnectOff();
    ConnectOn();
}

}  // namespace tavo
