// What the library reports, queued on its thread, and the poll that hands one queued event at
// a time to the controller after doing the agent's part for it.
#include <cstring>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "sip/agent_private.h"

namespace tavo::sip {

namespace {

NacipAgent* AgentOf(void* arg) {
    return static_cast<NacipAgent*>(arg);
}

bool IsMethod(const sip_msg* msg, const char* method) {
    return pl_strcmp(&msg->met, method) == 0;
}

// Display name of the From header, else its user part, else "Unknown".
std::string CallerNameOf(const sip_msg* msg) {
    std::string name = PlText(msg->from.dname);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    if (name.empty())
        name = PlText(msg->from.uri.user);
    if (name.empty())
        name = "Unknown";
    return name.substr(0, 255);
}

}  // namespace

// Library handlers. They run on the runtime's thread with the library's lock held.

bool RequestHandler(const sip_msg* msg, void* arg) {
    auto* endpoint = static_cast<SipEndpoint*>(arg);
    return endpoint->agent->OnRequest(*endpoint, msg);
}

void ConnHandler(const sip_msg* msg, void* arg) {
    // New INVITEs are taken by RequestHandler first; one that slips through is refused.
    auto* endpoint = static_cast<SipEndpoint*>(arg);
    endpoint->agent->Refuse(*endpoint, msg);
}

void TraceHandler(bool tx, enum sip_transp, const sa*, const sa*, const uint8_t* pkt, size_t len,
                  void* arg) {
    static_cast<SipEndpoint*>(arg)->agent->OnTrace(tx, pkt, len);
}

int AuthHandler(char** user, char** password, const char*, void* arg) {
    return AgentOf(arg)->Credentials(user, password);
}

void RegisterHandler(int err, const sip_msg* msg, void* arg) {
    AgentOf(arg)->OnRegisterAnswer(err, msg);
}

int AnswerHandler(const sip_msg* msg, void* arg) {
    auto* tag = static_cast<CallTag*>(arg);
    tag->agent->OnSessionAnswer(tag->serial, msg);
    return 0;
}

void ProgressHandler(const sip_msg* msg, void* arg) {
    auto* tag = static_cast<CallTag*>(arg);
    tag->agent->OnSessionProgress(tag->serial, msg);
}

void EstablishedHandler(const sip_msg* msg, void* arg) {
    auto* tag = static_cast<CallTag*>(arg);
    tag->agent->OnSessionEstablished(tag->serial, msg);
}

void ClosedHandler(int err, const sip_msg* msg, void* arg) {
    auto* tag = static_cast<CallTag*>(arg);
    tag->agent->OnSessionClosed(tag->serial, err, msg);
}

void NacipAgent::Refuse(SipEndpoint& endpoint, const sip_msg* msg) {
    sip_treply(nullptr, endpoint.stack, msg, 486, "Busy Here");
}

void NacipAgent::Enqueue(Queued event) {
    // What only tells that the far end is busy with our INVITE can be left out when the queue
    // is full; answers and call ends never are.
    if (queue_.size() >= kQueueLimit &&
        (event.type == kEvCallRinging || event.type == kEvCallProceeding))
        return;
    if (event.msg)
        mem_ref(const_cast<sip_msg*>(event.msg));
    queue_.push_back(std::move(event));
}

bool NacipAgent::OnRequest(SipEndpoint& endpoint, const sip_msg* msg) {
    const bool hasToTag = pl_isset(&msg->to.tag);
    const bool inOurDialog = hasToTag && session_ && callEndpoint_ == &endpoint &&
                             sip_dialog_cmp(sipsess_dialog(session_), msg);
    const bool isInvite = IsMethod(msg, "INVITE");
    if (isInvite && hasToTag && !inOurDialog)
        return false;  // the session layer answers for dialogs it does not know
    if (IsMethod(msg, "OPTIONS")) {
        // Answered at once and without a transaction to keep: a scanner sending many costs
        // neither memory nor the poll's time.
        const int err = sip_reply(endpoint.stack, msg, 200, "OK");
        char source[64] = {};
        sa_ntop(&msg->src, source, sizeof source);
        optionsLog_.Line(source, Format(inOurDialog ? "Received call message, sent reply:%d"
                                                    : "Received message, sent reply:%d",
                                        err));
        return true;
    }
    if (!isInvite && !IsMethod(msg, "UPDATE"))
        return false;
    // Retransmissions of an INVITE that waits in the queue.
    const std::string callId = isInvite && !hasToTag ? PlText(msg->callid) : std::string();
    if (!callId.empty() && callId == pendingInviteCallId_)
        return true;
    if (queue_.size() >= kQueueLimit) {
        sip_reply(endpoint.stack, msg, 503, "Service Unavailable");
        return true;
    }
    Queued event;
    event.msg = msg;
    event.endpoint = &endpoint;
    if (isInvite) {
        event.type = hasToTag ? kEvCallReinvite : kEvCallInvite;
        event.serial = hasToTag ? sessionSerial_ : 0;
        if (!hasToTag)
            pendingInviteCallId_ = callId;
    } else {
        event.type = inOurDialog ? kEvCallMessageNew : kEvMessageNew;
        event.serial = inOurDialog ? sessionSerial_ : 0;
    }
    Enqueue(std::move(event));
    return true;
}

void NacipAgent::OnRegisterAnswer(int err, const sip_msg* msg) {
    if (!err && msg && msg->scode >= 200 && msg->scode < 300) {
        char host[64] = {};
        sa_ntop(&msg->src, host, sizeof host);
        registrarHost_ = host;
        registrarPort_ = sa_port(&msg->src);
        Enqueue({kEvRegistrationSuccess, msg->scode, 0, nullptr, host});
        return;
    }
    // Time-outs and transport errors carry no answer; they count as a timed-out request.
    Enqueue({kEvRegistrationFailure, msg ? msg->scode : 408, 0, nullptr, {}});
}

void NacipAgent::OnSessionAnswer(int serial, const sip_msg* msg) {
    if (serial == sessionSerial_)
        answerArrived_ = true;
    Enqueue({kEvCallAnswered, msg ? msg->scode : 200, serial, msg, {}});
}

void NacipAgent::OnSessionProgress(int serial, const sip_msg* msg) {
    const int code = msg ? msg->scode : 0;
    Enqueue({code == 180 ? kEvCallRinging : kEvCallProceeding, code, serial, nullptr, {}});
}

void NacipAgent::OnSessionEstablished(int serial, const sip_msg* msg) {
    // The ACK of a call we answered; our own calls were reported by their 200.
    if (msg && msg->req && IsMethod(msg, "ACK"))
        Enqueue({kEvCallAck, 0, serial, nullptr, {}});
}

void NacipAgent::OnSessionClosed(int serial, int err, const sip_msg* msg) {
    if (serial == sessionSerial_)
        sessionClosed_ = true;
    Queued event;
    event.serial = serial;
    if (msg && !msg->req && msg->scode >= 300) {
        // A final answer refusing our INVITE.
        event.status = msg->scode;
        event.type = msg->scode >= 600   ? kEvCallGlobalFailure
                     : msg->scode >= 500 ? kEvCallServerFailure
                                         : kEvCallRequestFailure;
        event.text = PlText(msg->reason).substr(0, 255);  // the reason phrase, for the notice
    } else if (serial == sessionSerial_ && !sessionEstablished_ && !sessionOutgoing_) {
        event.type = kEvCallCancelled;  // the caller gave up while it rang
    } else if (serial == sessionSerial_ && sessionOutgoing_ && !answerArrived_) {
        // No final answer at all: a time-out, or no way to reach the far end.
        event.type = kEvCallRequestFailure;
        event.status = err == ETIMEDOUT ? 408 : 503;
        event.text = err == ETIMEDOUT ? "Request Timeout" : "Service Unavailable";
    } else {
        event.type = kEvCallClosed;
    }
    Enqueue(std::move(event));
}

void NacipAgent::OnTrace(bool tx, const uint8_t* packet, size_t length) {
    // Only the answers the agent waits for are looked at.
    if (tx || !packet || length == 0 || (!awaitingByeAnswer_ && !unregistering_))
        return;
    mbuf* mb = mbuf_alloc(length);
    if (!mb)
        return;
    mbuf_write_mem(mb, packet, length);
    mb->pos = 0;
    sip_msg* msg = nullptr;
    if (sip_msg_decode(&msg, mb) == 0 && msg && !msg->req && msg->scode >= 200 &&
        msg->scode != 401 && msg->scode != 407) {
        if (pl_strcmp(&msg->cseq.met, "BYE") == 0 && awaitingByeAnswer_) {
            byeAnswered_ = true;
            awaitingByeAnswer_ = false;
        } else if (pl_strcmp(&msg->cseq.met, "REGISTER") == 0 && unregistering_)
            unregisterAnswered_ = true;
    }
    mem_deref(msg);
    mem_deref(mb);
}

uint32_t NacipAgent::Poll(std::string& callerName) {
    if (!initialised_)
        return PackEvent(kEvNone, 0);
    uint32_t result = PackEvent(kEvNone, 0);
    optionsLog_.Flush();
    SendKeepAlive();
    {
        // Events the agent settles by itself are all taken now; the first one for the
        // controller ends this poll (the controller polls again until none is left).
        ReLock lock;
        while (!queue_.empty()) {
            Queued event = std::move(queue_.front());
            queue_.pop_front();
            Log("event:%d", event.type);
            const int reported = HandleEvent(event, callerName);
            mem_deref(const_cast<sip_msg*>(event.msg));
            if (reported != kEvNone) {
                result = PackEvent(reported, event.status);
                break;
            }
        }
    }
    // Work that sends or waits is done outside the library's lock.
    if (retryRegistration_) {
        retryRegistration_ = false;
        StartRegistration();
    }
    if (stunPending_) {
        stunPending_ = false;
        FindPublicAddress();
    }
    return result;
}

void NacipAgent::SendKeepAlive() {
    if (registrationState_ != RegistrationState::kRegistered)
        return;
    const uint32_t now = TickCount();
    if (now - lastKeepAlive_ < static_cast<uint32_t>(keepAliveMs_))
        return;
    lastKeepAlive_ = now;
    ReLock lock;
    sa to{};
    if (registrarPort_ <= 0 || sa_set_str(&to, registrarHost_.c_str(), registrarPort_) != 0)
        return;
    // An empty line pair: registrars ignore it, the routers on the way keep the binding.
    mbuf* ping = TextBuffer("\r\n\r\n");
    if (ping && registerEndpoint_)
        sip_send(registerEndpoint_->stack, nullptr, SIP_TRANSP_UDP, &to, ping);
    mem_deref(ping);
}

int NacipAgent::HandleEvent(Queued& event, std::string& callerName) {
    // Events of a call that has since ended concern nobody.
    if (event.serial != 0 && event.serial != sessionSerial_)
        return kEvNone;
    switch (event.type) {
        case kEvRegistrationSuccess:
            if (registrationState_ == RegistrationState::kRegistering) {
                Log("host:%s", event.text.c_str());
                stunPending_ = true;
                Log("Registered Ok,Sending subscriptions");
            }
            if (registrationState_ != RegistrationState::kRegistered)
                lastKeepAlive_ = TickCount();
            registrationState_ = RegistrationState::kRegistered;
            failedRegisterRetries_ = 0;
            return event.type;
        case kEvRegistrationFailure:
            Log("regfailure,status code: %d", event.status);
            if (event.status == 404) {
                registrationState_ = RegistrationState::kNone;
            } else if (registrationState_ == RegistrationState::kRegistering &&
                       failedRegisterRetries_ < 2) {
                // Try again at once, as a refused registration is retried with the
                // credentials; the library's own back-off takes over after that.
                ++failedRegisterRetries_;
                retryRegistration_ = true;
            }
            return event.type;
        case kEvCallInvite:
            return HandleInvite(event, callerName);
        case kEvCallReinvite:
            sip_treply(nullptr, event.endpoint->stack, event.msg, 603, "Decline");
            return kEvNone;
        case kEvCallAnswered:
            return HandleAnswered(event);
        case kEvCallRequestFailure:
        case kEvCallServerFailure:
        case kEvCallGlobalFailure:
            if (event.type == kEvCallRequestFailure)
                Log("call failure,status code: %d", event.status);
            callerName = event.text;
            EndSession();
            return event.type;
        case kEvCallAck:
            dialogId_ = dialogId_ < 0 ? ++nextId_ : dialogId_;
            inCall_ = true;
            return event.type;
        case kEvCallMessageNew: {
            const int err = sip_treply(nullptr, event.endpoint->stack, event.msg, 200, "OK");
            Log("Received call message, sent reply:%d", err);
            return event.type;
        }
        case kEvMessageNew: {
            const int err = sip_treply(nullptr, event.endpoint->stack, event.msg, 200, "OK");
            Log("Received message, sent reply:%d", err);
            return event.type;
        }
        case kEvCallClosed:
        case kEvCallReleased:
        case kEvCallCancelled:
            EndSession();
            return event.type;
        default:
            return event.type;
    }
}

int NacipAgent::HandleInvite(Queued& event, std::string& callerName) {
    const sip_msg* msg = event.msg;
    ::sip* stack = event.endpoint->stack;
    pendingInviteCallId_.clear();
    // One call at a time: a second INVITE, also while one rings, is busy.
    if (inCall_ || session_) {
        sip_treply(nullptr, stack, msg, 486, "Busy Here");
        return kEvNone;
    }
    transactionId_ = ++nextId_;
    dialogId_ = ++nextId_;
    const std::string name = CallerNameOf(msg);
    SdpMessage offer;
    const std::string body = BodyText(msg);
    if (body.empty() || !ParseSdp(body, offer) || !sdp_.ReadOffer(offer, config_.formats)) {
        sip_treply(nullptr, stack, msg, 400, "Bad Request");
        transactionId_ = dialogId_ = -1;
        event.status = 400;
        return kEvCallRequestFailure;
    }
    // The answer names the address the INVITE arrived on: the one the caller reaches.
    UseEndpoint(event.endpoint);
    CallTag* tag = NewCallTag();
    const std::string contact = ContactUri(*event.endpoint);
    const int err = sipsess_accept(&session_, event.endpoint->sessionSocket, msg, 180, "Ringing",
                                   contact.c_str(), "application/sdp", nullptr, AuthHandler, this,
                                   false, nullptr, nullptr, EstablishedHandler, nullptr, nullptr,
                                   ClosedHandler, tag, "%s", kInviteAllow);
    if (err != 0) {
        session_ = nullptr;
        callTag_.reset();
        sip_treply(nullptr, stack, msg, 500, "Server Internal Error");
        transactionId_ = dialogId_ = -1;
        return kEvNone;
    }
    sessionOutgoing_ = false;
    sessionEstablished_ = false;
    callerName = name;
    return kEvCallInvite;
}

int NacipAgent::HandleAnswered(Queued& event) {
    sessionEstablished_ = true;
    dialogId_ = ++nextId_;
    SdpMessage answer;
    const std::string body = BodyText(event.msg);
    if (body.empty() || !ParseSdp(body, answer) ||
        !sdp_.ReadAnswer(answer, config_.formats, target_.host)) {
        // No usable answer: the call can not carry audio, so it ends here.
        EndSession();
        event.status = 400;
        return kEvCallRequestFailure;
    }
    config_.remoteMediaAddress = sdp_.remoteAddress();
    config_.remoteMediaPort = sdp_.remotePort();
    return kEvCallAnswered;
}

}  // namespace tavo::sip
