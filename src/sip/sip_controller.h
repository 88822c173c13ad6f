#pragma once
// The SIP session controller: it makes the agent for the applied station, polls it every
// 50 ms, keeps the SIP state shown to the user and starts and stops the call's audio stream.
// Main thread only.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sip/nacip_agent.h"
#include "sip/nacip_config.h"
#include "sip/re_runtime.h"

namespace tavo::sip {

enum SipState : int {
    kSipOffline = 0,
    kSipRegistering = 2,
    kSipRegistered = 3,
    kSipRinging = 4,
    kSipCalling = 5,
    kSipStreaming = 10,
};

// What the controller asks of the rest of the codec.
class SipControllerHooks {
  public:
    virtual ~SipControllerHooks() = default;
    // Timer 65: the controller poll every 50 ms while the agent runs.
    virtual void StartPollTimer(std::function<void()> poll) = 0;
    virtual void StopPollTimer() = 0;
    // The waiting loops handle the window's messages themselves: one message, if any.
    virtual void DispatchOneMessage() = 0;
    // The pause between two rounds of a waiting loop; the codec goes on with its messages and
    // timers (the 50 ms poll among them) meanwhile.
    virtual void Wait(int ms) = 0;
    // A pause of the agent's BYE and un-REGISTER waits: nothing of the codec runs meanwhile
    // (those waits must not be re-entered), only the window is drawn. By default a sleep.
    virtual void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // The program is closing: every waiting loop ends at once, as a failure, and the agent
    // sends its BYE or un-REGISTER without waiting for the answer.
    virtual bool CloseRequested() const { return false; }
    virtual void RefreshDisplay() = 0;
    virtual void StepConnecting() = 0;   // once per register wait
    virtual void BlinkConnection() = 0;  // once per calling round
    virtual void ShowTextNotice(const std::string& text) = 0;
    virtual void ShowMessageBox(const std::string& caption, const std::string& text) = 0;
    // The call's RTP stream from the local RTP port to the far end, in the formats of the
    // configuration and the selections of the session.
    virtual bool StartStream(const std::string& address, int remotePort) = 0;
    virtual void StopStream() = 0;
    virtual void UnlightTransmit() = 0;
    // The station is on air (transmitting); GoOffAir stops a playing file and switches
    // transmit off.
    virtual bool OnAir() const = 0;
    virtual void GoOffAir() = 0;
    // A taken call is confirmed: the encoder takes the configuration's send format, the audio
    // chain restarts, the QoS flow is set up again and the connected flag is set; the receive
    // store then learns the caller anew.
    virtual void TakeOverCallFormat() = 0;
    virtual void SipDisplayChanged() = 0;
};

// The call-failure text for a status; empty for statuses without one.
const char* CallFailureText(int status);
// What a refused call shows: the text of the status, else "Call failed: " with the status and
// the far end's reason phrase as plain text.
std::string CallFailedText(int status, const std::string& reason);

class SipController {
  public:
    // The runtime is shared by every controller of the process (one agent each).
    SipController(NacipConfig& config, SipControllerHooks& hooks, ReRuntime& runtime);
    ~SipController();

    // Keywords of the server text, read when a SIP station connects.
    void ReadServerKeywords(const std::string& serverText);

    int Register();  // "SIP register"
    void Exit();     // "SIP exit"
    int Call();      // "SIP call"
    int TakeCall();  // "SIP take call"
    void HangUp();   // "SIP hangup"
    void Poll();     // the 50 ms poll
    // Connect on for a SIP station (the configuration is filled): register and wait for it.
    // 0 when registered, 1 when not.
    int ConnectStation();
    // Transmit on for a SIP station while no stream runs: take the ringing call or place one.
    // False when the call or the take failed.
    bool TransmitOn();
    // The destination changed (external command "D"): in state 3 the call address is rebuilt.
    void DestinationChanged();

    int state() const { return state_; }
    // Offline because the registrar refused the registration (until the next SIP register).
    bool registrationFailed() const { return state_ == kSipOffline && failures_ > 0; }
    const std::string& peerName() const { return peerName_; }
    bool autoAnswer() const { return autoAnswer_; }
    bool waitForCall() const { return waitForCall_; }
    std::string StatusText() const;
    NacipAgent* agent() { return agent_.get(); }
    const NacipAgent* agent() const { return agent_.get(); }

  private:
    // One event of the agent handled; false when there was none.
    bool PollOnce();
    void HandleEvent(int type, int status, const std::string& name);
    void EndCallFromFarEnd();

    NacipConfig& config_;
    SipControllerHooks& hooks_;
    ReRuntime& runtime_;
    std::unique_ptr<NacipAgent> agent_;
    int state_ = kSipOffline;
    int failures_ = 0;
    std::string peerName_;
    bool autoAnswer_ = false;
    bool waitForCall_ = false;
    std::string takenAddress_;
    int takenPort_ = 0;
    bool timerRunning_ = false;
};

}  // namespace tavo::sip
