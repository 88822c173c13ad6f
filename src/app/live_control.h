#pragma once
// The live screen's switch actions (transmit, connect, reconnect) as controller code: the
// start-up, the external commands and the window all call them; the lit state of each button
// is kept here for the window to draw.
#include "app/app_context.h"
#include "app/audio_control.h"
#include "app/network_control.h"

namespace tavo {

class LiveSwitches : public LiveControl {
  public:
    LiveSwitches(AppContext& ctx, AudioControl& audio, NetworkControl& network)
        : ctx_(ctx), audio_(audio), network_(network) {
        // The switches outlive the network control (they are released last).
        network_.sip().SetLive(this);
        network_.stream().SetConnectingStep([this] {
            if (ctx_.features.screens)
                ctx_.features.screens->StepConnecting();
        });
    }

    void TransmitOn() override;
    void TransmitOff() override;
    void ConnectOn() override;
    void ConnectOff() override;
    void Reconnect() override;
    bool IsTransmitting() const override { return transmitting_; }
    bool IsConnected() const override { return connected_; }
    bool IsConnecting() const override { return network_.ConnectPending(); }
    LiveButtons Buttons() const override { return buttons_; }
    // The primary's and the backup's indicators switch the connection to that server; the
    // fifo's shows why the fallback ring does not record.
    void IndicatorClick(int which) override;

    // Connecting on the primary (backup false) or the backup server: the connect step and
    // the audio devices. True when both succeeded.
    bool GoLive(bool backup);
    // Failover and restore: disconnect, then connect to the backup or the primary server.
    bool SwitchServer(bool backup);
    // The link went away by itself (a streaming server lost): disconnected as a failed
    // connect leaves it; capture and transmit stay as they are.
    void LinkLost();
    // A SIP station that waits for its call: the Transmit switch is off again.
    void UnlightTransmit();
    bool onBackup() const { return onBackup_; }

  private:
    void Disconnect();
    bool StartAudioDevices();
    // "About" follows the transmit switch, in the window's menu too.
    void SetAboutEnabled(bool enabled);

    AppContext& ctx_;
    AudioControl& audio_;
    NetworkControl& network_;
    LiveButtons buttons_;
    bool connected_ = false;
    bool transmitting_ = false;
    bool liveTransmitting_ = false;
    bool onBackup_ = false;
};

}  // namespace tavo
