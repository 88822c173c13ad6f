// Placing, taking and ending the call.
#include <chrono>
#include <thread>

#include "core/log.h"
#include "sip/agent_private.h"

namespace tavo::sip {

int NacipAgent::Call() {
    // Initialise runs on every call; with a user set and no registration yet, StartRegistration's
    // result is returned instead of an invite.
    if (Initialise() != 0)
        return -1;
    if (registrationState_ == RegistrationState::kRegistered)
        return SendInvite();
    if (!config_.user.empty())
        return StartRegistration();
    // Without a user name, the invite goes out unregistered.
    return SendInvite();
}

int NacipAgent::SendInvite() {
    std::string body;
    SipEndpoint* endpoint = nullptr;
    {
        // The call leaves from, and its SDP names, the address facing the callee.
        ReLock lock;
        endpoint = EndpointFacing(target_.host);
        if (!endpoint)
            return -1;
        UseEndpoint(endpoint);
    }
    Log("invite to:%s from:%s", toUri_.c_str(), callFrom_.c_str());
    // Setting -1 clears any payload type from an earlier call before the offer body is built.
    sdp_.sendPayloadType = -1;
    body = sdp_.BuildBody(true, config_.formats);
    ReLock lock;
    // Any earlier session is ended before session_ receives the new one.
    EndSession();
    mbuf* description = TextBuffer(body);
    CallTag* tag = NewCallTag();
    const std::string contact = ContactUri(*endpoint);
    const int err = sipsess_connect(
        &session_, endpoint->sessionSocket, toUri_.c_str(), nullptr, callFrom_.c_str(),
        contact.c_str(), nullptr, 0, "application/sdp", description, AuthHandler, this, false,
        nullptr, AnswerHandler, ProgressHandler, EstablishedHandler, nullptr, nullptr,
        ClosedHandler, tag, "%s%s", kInviteSubject, kInviteAllow);
    // The body buffer is released right after sipsess_connect, whether it succeeded or failed.
    mem_deref(description);
    if (err != 0) {
        // On failure, session_ and the call tag are cleared, so HangUp finds no session.
        session_ = nullptr;
        callTag_.reset();
        Log("nacip build invite failed,error: %d", err);
        return -1;
    }
    // A zero serial is only logged; the invite still counts as sent and inCall_ is set.
    callId_ = tag->serial;
    if (callId_ == 0)
        Log("send invite error: cid");
    sessionOutgoing_ = true;
    sessionEstablished_ = false;
    inCall_ = true;
    return 0;
}

int NacipAgent::TakeCall(std::string& remoteAddress) {
    ReLock lock;
    Log("Taking call, tid= %d", transactionId_);
    // Only an incoming session can be answered; an outgoing invite of our own gives -1.
    if (!session_ || sessionOutgoing_) {
        Log("Taking call, error1= %d", -1);
        return -1;
    }
    const std::string body = sdp_.BuildBody(false, config_.formats);
    mbuf* description = TextBuffer(body);
    const int err = sipsess_answer(session_, 200, "OK", description, "%s", kInviteAllow);
    mem_deref(description);
    Log("Taking call, error2= %d", err);
    if (err != 0) {
        Log("Taking call, error1= %d", err);
        // A failed answer rejects the call with 400 and ends the session.
        sipsess_reject(session_, 400, "Bad Request", nullptr);
        EndSession();
        return -1;
    }
    sessionEstablished_ = true;
    remoteAddress = sdp_.remoteAddress();
    config_.remoteMediaAddress = remoteAddress;
    config_.remoteMediaPort = sdp_.remotePort();
    // Success returns the remote media port; failure returns -1.
    return sdp_.remotePort();
}

void NacipAgent::PauseRound() {
    // When a pause_ callback is set, it takes the place of the plain kPollMs sleep.
    if (pause_)
        pause_(kPollMs);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
}

void NacipAgent::HangUp() {
    bool byePending = false;
    {
        ReLock lock;
        if (!session_) {
            Log("call terminate error: %d,cid=%d,did=%d", -1, callId_, dialogId_);
            return;
        }
        // A call the far end has ended already gets no BYE to wait for.
        byePending = sessionEstablished_ && !sessionClosed_;
        awaitingByeAnswer_ = byePending;
        byeAnswered_ = false;
        EndSession();
        // -1 marks that there is no dialog.
        dialogId_ = -1;
    }
    int grace = kClosingGraceRounds;
    // Waits at most 40 rounds for the BYE answer, and holds the lock only while checking, not
    // while pausing.
    for (int round = 0; byePending && round < 40; ++round) {
        // Once stopWaiting_ reports true, kClosingGraceRounds more rounds are still waited; with a
        // grace of 2, the third such round returns.
        if (stopWaiting_ && stopWaiting_() && grace-- <= 0) {
            Log("BYE answer not waited for: closing");
            return;
        }
        PauseRound();
        ReLock lock;
        if (byeAnswered_) {
            Log("EXOSIP_BYE_ANSWERED");
            return;
        }
        Log("No event");
    }
}

}  // namespace tavo::sip
