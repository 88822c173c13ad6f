#pragma once
// The SIP user agent of an N/ACIP call: one account, one call at a time, SIP over UDP.
// Without a set local address it listens on every local address, IPv4 and IPv6, each with a
// stack of its own, so that everything a call sends leaves from the address facing its peer.
// The library runs on the runtime's thread and reports what arrives as queued events; the
// controller takes them with Poll every 50 ms, and every other operation runs on the main
// thread under the library's lock.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log_repeats.h"
#include "sip/nacip_config.h"
#include "sip/re_runtime.h"
#include "sip/sdp.h"
#include "sip/sip_events.h"

struct sip;
struct sip_msg;
struct sip_lsnr;
struct sipsess;
struct sipsess_sock;
struct sipreg;
struct dnsc;

namespace tavo::sip {

struct CallTag;
struct SipEndpoint;

// What the server text names: the callee user, the host and the SIP port.
struct SipTarget {
    std::string calleeUser;
    std::string host;
    int port = 5060;
    bool explicitPort = false;
};
// Splits a server text: "user@host[:port]", "host[:port]" (the default server's user when one
// is set, else "anonymous"), "[v6]:port".
SipTarget ParseSipServerText(const std::string& serverText, const std::string& defaultServer);
// "sip:%s@%s:%d" with an explicit port, else "sip:%s@%s"; "sip:%s:%d" / "sip:%s" for the
// registrar. An IPv6 host is written in brackets.
std::string ToUriFor(const SipTarget& target);
std::string RegistrarUriFor(const SipTarget& target);

enum class RegistrationState { kNone = 0, kRegistering = 1, kRegistered = 2 };

class NacipAgent {
  public:
    // Logs "Nacip made", or "Please setup\nserver first." and gives nothing for an empty
    // server text.
    static std::unique_ptr<NacipAgent> Create(NacipConfig& config, ReRuntime& runtime);
    ~NacipAgent();
    NacipAgent(const NacipAgent&) = delete;
    NacipAgent& operator=(const NacipAgent&) = delete;

    int Initialise();
    int Register();
    int Call();
    // Handles the queued events the agent settles by itself and returns the first one for the
    // controller, without waiting: type in the low 16 bits, status in the high ones; 0xFFFF in
    // the low half when there was none. callerName gets the caller of an INVITE, or the reason
    // phrase of an answer that refused our call.
    uint32_t Poll(std::string& callerName);
    // Answers the ringing INVITE with 200 and the SDP answer; returns the remote media port
    // (negative on failure) and the remote media address.
    int TakeCall(std::string& remoteAddress);
    void HangUp();
    void ConnectOff();
    // Asked in every round of the BYE and un-REGISTER waits: true (the program is closing) cuts
    // the wait to a short grace, in which a prompt answer is still taken; after it the request
    // has gone out and its answer is not waited for.
    void SetStopWaiting(std::function<bool()> stop) { stopWaiting_ = std::move(stop); }
    // One round's pause of those waits (kept at its length); by default the thread sleeps.
    // The codec pauses through its loop, so the window stays painted.
    void SetPause(std::function<void(int ms)> pause) { pause_ = std::move(pause); }
    static constexpr int kClosingGraceRounds = 10;  // of 50 ms
    int SetDestination();
    // The keep-alive towards the registrar that holds the binding open through NAT routers.
    static constexpr int kKeepAliveMs = 75000;
    void SetKeepAliveInterval(int ms) { keepAliveMs_ = ms; }

    // The SIP port it listens on (on the address facing the server text's host), the port on
    // one local address (0 when it does not listen there), and the session description of the
    // call.
    int listenPort() const { return listenPort_; }
    int ListenPortOn(const std::string& address) const;
    const SdpSession& sdp() const { return sdp_; }

    // Requests waiting for the poll at most; more are refused with 503.
    static constexpr size_t kQueueLimit = 64;
    // The handler arguments of calls still held (one while a call runs, none after it).
    size_t callTagsHeld() const;

    // Library handlers (the runtime's thread, under the lock).
    struct Queued {
        int type = kEvNone;
        int status = 0;
        int serial = 0;                   // the call it belongs to, 0 for none
        const ::sip_msg* msg = nullptr;   // referenced while queued
        std::string text;                 // host of a registration answer; a refusal's reason
        SipEndpoint* endpoint = nullptr;  // where a request arrived
    };
    void Enqueue(Queued event);
    bool OnRequest(SipEndpoint& endpoint, const ::sip_msg* msg);
    void Refuse(SipEndpoint& endpoint, const ::sip_msg* msg);
    void OnRegisterAnswer(int err, const ::sip_msg* msg);
    void OnSessionAnswer(int serial, const ::sip_msg* msg);
    void OnSessionProgress(int serial, const ::sip_msg* msg);
    void OnSessionEstablished(int serial, const ::sip_msg* msg);
    void OnSessionClosed(int serial, int err, const ::sip_msg* msg);
    void OnTrace(bool tx, const uint8_t* packet, size_t length);
    int Credentials(char** user, char** password);

  private:
    NacipAgent(NacipConfig& config, ReRuntime& runtime);

    int StartRegistration();
    int SendInvite();
    CallTag* NewCallTag();
    void Unregister();
    void FindPublicAddress();
    std::string GuessLocalAddress() const;
    std::string ContactUri(const SipEndpoint& endpoint) const;
    bool OpenEndpoint(const std::string& address);
    SipEndpoint* EndpointOn(const std::string& address) const;
    SipEndpoint* EndpointFacing(const std::string& host) const;
    // The call's endpoint, and the addresses its SDP, From and Contact carry.
    void UseEndpoint(SipEndpoint* endpoint);
    void CloseStack();
    void DropQueue();
    void EndSession();
    // Poll's part per event; returns what Poll reports.
    int HandleEvent(Queued& event, std::string& callerName);
    int HandleInvite(Queued& event, std::string& callerName);
    int HandleAnswered(Queued& event);
    void SendKeepAlive();

    NacipConfig& config_;
    ReRuntime& runtime_;
    SipTarget target_;
    std::string serverText_;
    std::string userAgent_;
    std::string accountFrom_;
    std::string registrarUri_;
    std::string toUri_;
    std::string callFrom_;
    std::string localIp_;
    std::string mappedAddress_;  // the public address STUN found, empty when none
    RegistrationState registrationState_ = RegistrationState::kNone;
    bool registerSent_ = false;
    bool inCall_ = false;
    bool initialised_ = false;
    bool stunDone_ = false;
    int listenPort_ = 0;
    int callId_ = -1;
    int dialogId_ = -1;
    int transactionId_ = -1;
    int nextId_ = 1;
    bool unregistering_ = false;
    bool unregisterAnswered_ = false;
    bool awaitingByeAnswer_ = false;  // a BYE of ours is out (read by the trace)
    bool byeAnswered_ = false;
    int failedRegisterRetries_ = 0;
    bool retryRegistration_ = false;  // set by the poll, done after it left the lock
    bool stunPending_ = false;        // the public address, looked up after the lock
    std::string registrarHost_;       // where the last registration was answered from
    int registrarPort_ = 0;
    int keepAliveMs_ = kKeepAliveMs;
    std::function<bool()> stopWaiting_;
    std::function<void(int ms)> pause_;
    void PauseRound();
    uint32_t lastKeepAlive_ = 0;
    SdpSession sdp_;

    // Library objects (touched under the lock only).
    ::dnsc* dns_ = nullptr;
    std::vector<std::unique_ptr<SipEndpoint>> endpoints_;
    SipEndpoint* callEndpoint_ = nullptr;      // carries the current call
    SipEndpoint* registerEndpoint_ = nullptr;  // faces the registrar
    ::sipsess* session_ = nullptr;
    bool sessionOutgoing_ = false;
    bool sessionEstablished_ = false;
    bool answerArrived_ = false;  // the 200 of our INVITE came (seen on the library's thread)
    bool sessionClosed_ = false;  // the library ended the call (seen on its thread)
    ::sipreg* registration_ = nullptr;
    int sessionSerial_ = 0;
    std::string pendingInviteCallId_;   // a queued new INVITE, to drop its retransmissions
    std::unique_ptr<CallTag> callTag_;  // of session_; freed with it
    std::deque<Queued> queue_;
    // OPTIONS answers are logged once a minute per sender: a scanner does not fill the log.
    RepeatedLines optionsLog_;
};

}  // namespace tavo::sip
