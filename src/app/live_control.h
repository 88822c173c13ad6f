#pragma once
// The live screen's switch actions (transmit, connect, reconnect) as controller code: the
// start-up, the external commands and the window all call them; the lit state of each button
// is kept here for the window to draw.
#include "app/app_context.h"
#include "app/audio_control.h"
#include "app/network_control.h"

namespace tavo {

struct ButtonStates {
    bool transmitLit = false;
    bool connectLit = false;
    int connectingSteps = 0;  // the connecting indication, stepped once per attempt
    bool aboutEnabled = true;
    // Failover indicators: 1 unlit, 2 lit.
    int primary = 2;
    int backup = 1;
    int fifo = 1;
};

class LiveSwitches : public LiveControl {
  public:
    LiveSwitches(AppContext& ctx, AudioControl& audio, NetworkControl& network)
        : ctx_(ctx), audio_(audio), network_(network) {
        // The switches outlive the network control (they are released last).
        network_.sip().SetLive(this);
        network_.stream().SetConnectingStep([this] {
            ++buttons_.connectingSteps;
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
    const ButtonStates& buttons() const { return buttons_; }
    bool onBackup() const { return onBackup_; }

  private:
    void Disconnect();
    bool StartAudioDevices();
    // "About" follows the transmit switch, in the window's menu too.
    void SetAboutEnabled(bool enabled);

    AppContext& ctx_;
    AudioControl& audio_;
    NetworkControl& network_;
    ButtonStates buttons_;
    bool connected_ = false;
    bool transmitting_ = false;
    bool liveTransmitting_ = false;
    bool onBackup_ = false;
};

}  // namespace tavo
