/*
 * Runs the SIP side of a station: registering an account, placing and answering calls, and turning
 * the agent's events into states and host hooks. Register builds a fresh agent and starts the poll
 * timer once. ConnectStation and Call then loop over dispatch, wait and Poll until state_ moves.
 * Poll drains the agent's queue through PollOnce into HandleEvent, which sets state_ and starts or
 * stops the stream through the hooks. Several checks compare states with < and >=, so they depend
 * on the order of the state constants.
 */
#include "sip/sip_controller.h"

#include "core/log.h"
#include "core/text.h"

namespace tavo::sip {

namespace {

// The register wait is at most 50 rounds of 200 ms (about 10 s); the call wait is 51 rounds of 400
// ms (about 20.4 s of waiting).
constexpr int kRegisterRounds = 50;
constexpr int kRegisterRoundMs = 200;
constexpr int kCallRounds = 51;
constexpr int kCallRoundMs = 400;

// The far end's reason phrase as a line of plain text: no control characters, bounded, never
// cut inside a character.
std::string PlainReason(const std::string& reason) {
    // The bound counts bytes, not characters; control characters are dropped before they count
    // toward it.
    constexpr size_t kMaxReason = 100;
    std::string text;
    for (const char c : reason) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            continue;
        text += c;
        if (text.size() == kMaxReason)
            break;
    }
    // A last character that the bound cut short goes.
    size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    // Example: if the text ends in E2 82, the first two bytes of a three-byte character, start
    // stops on 82, lead is E2, length is 3, and only 2 bytes remain, so both are removed.
    if (start > 0) {
        const auto lead = static_cast<unsigned char>(text[start - 1]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (text.size() - (start - 1) < length)
            text.resize(start - 1);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

// Example: 500 with reason "Server Error" gives "Call failed: 500 Server Error"; with an empty
// reason the trailing space is trimmed, giving "Call failed: 500".
std::string CallFailedText(int status, const std::string& reason) {
    const char* known = CallFailureText(status);
    if (*known)
        return known;
    std::string text = Format("Call failed: %d %s", status, PlainReason(reason).c_str());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// An empty string marks an unlisted status, so CallFailedText builds its own text from the code
// and reason.
const char* CallFailureText(int status) {
    switch (status) {
        case 400:
            return "Malformed response received";
        case 403:
            return "Call refused by SIP server";
        case 404:
            return "User not found";
        case 406:
        case 488:
        case 606:
            return "User refused the requested format";
        case 408:
        case 603:
            return "User cancelled the call";
        case 480:
            return "User not online";
        case 486:
            return "User busy";
        case 487:
            return "Call rejected";
        default:
            return "";
    }
}

// Only references are kept, so config, hooks and runtime must outlive the controller.
SipController::SipController(NacipConfig& config, SipControllerHooks& hooks, ReRuntime& runtime)
    : config_(config), hooks_(hooks), runtime_(runtime) {}

SipController::~SipController() {
    Exit();
}

// "autoanswer" must match the whole server text, ignoring case; "waitforcall" only needs to begin
// it.
void SipController::ReadServerKeywords(const std::string& serverText) {
    autoAnswer_ = EqualsNoCase(serverText, "autoanswer");
    waitForCall_ = StartsWithNoCase(serverText, "waitforcall");
}

std::string SipController::StatusText() const {
    switch (state_) {
        case kSipOffline:
            return "SIP offline";
        case kSipRegistering:
            return "SIP registering...";
        case kSipRegistered:
            return autoAnswer_ ? "SIP: registered Ok\nAuto answer any call" : "SIP registered Ok";
        case kSipRinging:
            return Format("SIP incoming call:\n%s", peerName_.c_str());
        case kSipStreaming:
            return Format("SIP streaming to:\n%s", peerName_.c_str());
        default:
            return "";
    }
}

// Returns 0 or -1; on -1 the state is back to offline. An existing agent is disconnected before it
// is replaced, so only one agent is ever active.
int SipController::Register() {
    Log("SIP register");
    failures_ = 0;
    state_ = kSipRegistering;
    if (agent_) {
        agent_->ConnectOff();
        agent_.reset();
    }
    agent_ = NacipAgent::Create(config_, runtime_);
    if (!agent_) {
        state_ = kSipOffline;
        return -1;
    }
    // These callbacks let the agent's own blocking waits end when the host closes and pause
    // through the host.
    agent_->SetStopWaiting([this] { return hooks_.CloseRequested(); });
    agent_->SetPause([this](int ms) { hooks_.Pause(ms); });
    if (!timerRunning_) {
        hooks_.StartPollTimer([this] { Poll(); });
        timerRunning_ = true;
    }
    if (agent_->Register() != 0) {
        state_ = kSipOffline;
        return -1;
    }
    // Without an account there is nothing to register: the agent is ready to call at once.
    if (config_.user.empty())
        state_ = kSipRegistered;
    return 0;
}

// Returns 0 once registered and 1 otherwise. A timeout ends silently.
int SipController::ConnectStation() {
    // A closing codec starts nothing it would have to wait for.
    if (hooks_.CloseRequested() || Register() != 0)
        return 1;
    int round = 0;
    for (; state_ == kSipRegistering && round < kRegisterRounds; ++round) {
        hooks_.DispatchOneMessage();
        if (hooks_.CloseRequested())
            break;
        hooks_.RefreshDisplay();
        hooks_.StepConnecting();
        Log("Waiting for register");
        hooks_.Wait(kRegisterRoundMs);
        Poll();
    }
    // A higher state, such as a call ringing during the wait, also counts as registered.
    if (state_ >= kSipRegistered)
        return 0;
    if (hooks_.CloseRequested()) {
        Log("Register wait ended: closing");
        return 1;
    }
    // Leaving the loop early without closing means a failure event set the state offline, so only
    // that case shows the message box.
    if (round < kRegisterRounds)
        hooks_.ShowMessageBox("Error", "Can not register.\nUsername or password wrong.");
    return 1;
}

// The early return makes a second Exit, such as the destructor's after an explicit one, do
// nothing.
void SipController::Exit() {
    if (!agent_ && !timerRunning_ && state_ == kSipOffline)
        return;
    Log("SIP exit");
    if (agent_) {
        agent_->ConnectOff();
        agent_.reset();
    }
    if (timerRunning_) {
        hooks_.StopPollTimer();
        timerRunning_ = false;
    }
    state_ = kSipOffline;
}

int SipController::Call() {
    if (state_ != kSipRegistered || !agent_ || hooks_.CloseRequested())
        return -1;
    Log("SIP call");
    state_ = kSipCalling;
    // The server text names the peer for StatusText while the call is in progress.
    peerName_ = config_.serverText;
    if (agent_->Call() != 0) {
        state_ = kSipRegistered;
        return -1;
    }
    for (int round = 0; round < kCallRounds && state_ == kSipCalling; ++round) {
        // Polling before dispatching lets an already queued answer end the wait at once. The state
        // is checked after each step because Poll and dispatched messages can change it.
        Poll();
        hooks_.DispatchOneMessage();
        if (state_ != kSipCalling || hooks_.CloseRequested())
            break;
        hooks_.Wait(kCallRoundMs);
        if (state_ != kSipCalling || hooks_.CloseRequested())
            break;
        hooks_.BlinkConnection();
        Log("Calling...");
    }
    // Only kEvCallAnswered sets streaming here. Failure states return -1 without a second notice
    // because HandleEvent has already shown one.
    if (state_ == kSipStreaming)
        return 0;
    if (state_ == kSipCalling && hooks_.CloseRequested()) {
        // Not "No answer": nobody waited for one.
        Log("Call wait ended: closing");
        state_ = kSipRegistered;
    } else if (state_ == kSipCalling) {
        hooks_.ShowTextNotice("No answer");
        state_ = kSipRegistered;
    }
    return -1;
}

int SipController::TakeCall() {
    if (state_ != kSipRinging || !agent_)
        return -1;
    Log("SIP take call");
    std::string address;
    // A negative port means the agent could not take the call. Otherwise the address and port are
    // kept until the ACK event starts the stream, and the state stays ringing until then.
    const int port = agent_->TakeCall(address);
    if (port < 0) {
        HangUp();
        return -1;
    }
    takenAddress_ = address;
    takenPort_ = port;
    return 0;
}

void SipController::HangUp() {
    Log("SIP hangup");
    state_ = kSipRegistered;
    if (agent_)
        agent_->HangUp();
    hooks_.UnlightTransmit();
    hooks_.StopStream();
    hooks_.RefreshDisplay();
}

bool SipController::TransmitOn() {
    // With auto answer, the call was already taken when the INVITE arrived.
    if (state_ == kSipRinging && !autoAnswer_)
        return TakeCall() == 0;
    if (state_ == kSipRegistered) {
        // A station that waits for calls, or answers them by itself, places none.
        if (waitForCall_ || autoAnswer_) {
            hooks_.UnlightTransmit();
            return true;
        }
        return Call() == 0;
    }
    // True means nothing failed, including when no call action was needed.
    return true;
}

void SipController::DestinationChanged() {
    if (state_ == kSipRegistered && agent_)
        agent_->SetDestination();
}

void SipController::Poll() {
    // Every queued event is taken, so a burst of them never delays a call by a poll each.
    for (size_t i = 0; i <= NacipAgent::kQueueLimit; ++i)
        if (!PollOnce())
            break;
}

bool SipController::PollOnce() {
    // Nothing is polled while offline or without an agent.
    if (state_ < kSipRegistering || !agent_)
        return false;
    std::string name;
    const uint32_t packed = agent_->Poll(name);
    const int type = EventType(packed);
    if (type == kEvNone)
        return false;
    const int status = EventStatus(packed);
    Log("event=%d,statuscode=%d,name=%s", type, status, name.c_str());
    HandleEvent(type, status, name);
    switch (type) {
        case kEvCallAnswered:
        case kEvCallGlobalFailure:
        case kEvCallAck:
        case kEvCallCancelled:
        case kEvCallClosed:
            // This runs after HandleEvent so the display sees the new state.
            hooks_.SipDisplayChanged();
            break;
        default:
            break;
    }
    return true;
}

// Unlike HangUp, this also takes the station off air when it is on air.
void SipController::EndCallFromFarEnd() {
    state_ = kSipRegistered;
    if (agent_)
        agent_->HangUp();
    hooks_.UnlightTransmit();
    if (hooks_.OnAir())
        hooks_.GoOffAir();
    hooks_.StopStream();
}

void SipController::HandleEvent(int type, int status, const std::string& name) {
    switch (type) {
        case kEvRegistrationSuccess:
            failures_ = 0;
            // A registration refresh during a call leaves streaming untouched.
            if (state_ != kSipStreaming) {
                state_ = kSipRegistered;
                hooks_.RefreshDisplay();
            }
            break;
        case kEvRegistrationFailure:
            ++failures_;
            // The state goes offline after three failures in a row, or at once on 404; the agent
            // is kept.
            if (failures_ >= 3 || status == 404)
                state_ = kSipOffline;
            break;
        case kEvCallInvite:
            // An INVITE that arrives while ringing, calling or streaming is not taken up here.
            if (state_ != kSipRegistered)
                break;
            peerName_ = name;
            state_ = kSipRinging;
            hooks_.RefreshDisplay();
            if (autoAnswer_ && TakeCall() != 0)
                HangUp();
            break;
        case kEvCallAnswered:
            state_ = kSipStreaming;
            hooks_.StartStream(config_.remoteMediaAddress, config_.remoteMediaPort);
            break;
        case kEvCallRequestFailure:
        case kEvCallServerFailure:
            // The far end answered: the wait for the call ends now, whatever the code.
            state_ = kSipRegistered;
            hooks_.ShowTextNotice(CallFailedText(status, name));
            break;
        case kEvCallGlobalFailure:
            // Declines (603, 606) only arrive as global failures.
            hooks_.ShowTextNotice(CallFailedText(status, name));
            EndCallFromFarEnd();
            break;
        case kEvCallCancelled:
        case kEvCallClosed:
            EndCallFromFarEnd();
            break;
        case kEvCallAck:
            // An ACK with no port stored by TakeCall does not start a stream.
            if (takenPort_ <= 0)
                break;
            state_ = kSipStreaming;
            hooks_.StartStream(takenAddress_, takenPort_);
            hooks_.TakeOverCallFormat();
            break;
        default:
            break;
    }
}

}  // namespace tavo::sip
