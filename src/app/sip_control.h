#pragma once
// N/ACIP calls as the live screen sees them: the call configuration filled from the settings
// and the applied station, the controller behind the connect and transmit switches, and the
// call's RTP stream on the network transport.
#include <functional>
#include <string>

#include "app/app_context.h"
#include "app/codec_control.h"
#include "net/transport.h"
#include "sip/sip_controller.h"

namespace tavo {

class AudioControl;
class LiveSwitches;

class SipControl : private sip::SipControllerHooks {
  public:
    // transportConfig gives the transport's settings for the current station.
    SipControl(AppContext& ctx, CodecsControl& codecs, net::Transport& transport,
               std::function<net::TransportConfig()> transportConfig);
    ~SipControl() override;

    void SetAudio(AudioControl* audio) { audio_ = audio; }
    void SetLive(LiveSwitches* live) { live_ = live; }

    // The connect step of a SIP station: 0 registered (or ready to call), 1 not.
    int Connect();
    // The link goes down: the call's stream stops, then the agent ends.
    void Disconnect();
    // Transmit on while no call stream runs: take the ringing call or place one. False when
    // that failed (transmit goes off again).
    bool TransmitOn();
    // Transmit off: an active or ringing call is hung up.
    void TransmitOff();
    // The external "D" command changed the destination.
    void DestinationChanged(const std::string& server);
    // The SIP pieces of the transport's settings while a call runs.
    void AddCallSettings(net::TransportConfig& config) const;

    std::string StatusText() const;
    // The call's RTP stream runs.
    bool StreamRunning() const;
    int state() const { return controller_.state(); }
    sip::SipController& controller() { return controller_; }
    const sip::NacipConfig& config() const { return config_; }
    // The format a call is offered in (the external connection items change it).
    sip::CallFormats& sendFormats() { return config_.formats; }

  private:
    void FillCallConfig();
    void FillSendFormats();

    // SipControllerHooks.
    void StartPollTimer(std::function<void()> poll) override;
    void StopPollTimer() override;
    void DispatchOneMessage() override;
    void Wait(int ms) override;
    void Pause(int ms) override;
    bool CloseRequested() const override;
    void RefreshDisplay() override { ctx_.displayChanges.Mark(); }
    void StepConnecting() override {
        if (ctx_.features.screens)
            ctx_.features.screens->StepConnecting();
    }
    void BlinkConnection() override {
        if (ctx_.features.screens)
            ctx_.features.screens->BlinkTransmit();
    }
    void ShowTextNotice(const std::string& text) override;
    void ShowMessageBox(const std::string& caption, const std::string& text) override;
    bool StartStream(const std::string& address, int remotePort) override;
    void StopStream() override;
    void UnlightTransmit() override;
    bool OnAir() const override;
    void GoOffAir() override;
    void TakeOverCallFormat() override;
    void SipDisplayChanged() override { ctx_.displayChanges.Mark(); }

    AppContext& ctx_;
    CodecsControl& codecs_;
    net::Transport& transport_;
    std::function<net::TransportConfig()> transportConfig_;
    AudioControl* audio_ = nullptr;
    LiveSwitches* live_ = nullptr;
    sip::NacipConfig config_;
    sip::ReRuntime runtime_;
    sip::SipController controller_;
    bool streamRunning_ = false;
};

}  // namespace tavo
