#pragma once
// Shared by the agent's files: the library's headers, the texts of the SIP headers we add and
// small conversions of the library's text pieces.
#include <string>

#include "sip/nacip_agent.h"
#include "sip/re_include.h"

namespace tavo::sip {

inline constexpr const char* kRegisterAllow =
    "Allow: INVITE, OPTIONS, ACK, BYE, CANCEL, INFO, NOTIFY, MESSSAGE, UPDATE\r\n";
inline constexpr const char* kInviteAllow =
    "Allow: INVITE, ACK, BYE, OPTIONS, CANCEL, INFO, UPDATE, REFER, NOTIFY, MESSAGE\r\n";
inline constexpr const char* kInviteSubject = "Subject: This is a N/ACIP call\r\n";
inline constexpr int kRegisterExpiry = 1800;
inline constexpr int kSipDefaultPort = 5060;
inline constexpr int kPollMs = 50;

inline std::string PlText(const pl& p) {
    return p.p && p.l ? std::string(p.p, p.l) : std::string();
}

// The body of a message as text (empty when it has none).
inline std::string BodyText(const sip_msg* msg) {
    if (!msg || !msg->mb)
        return {};
    return std::string(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
}

// A library buffer holding text, or nullptr.
inline mbuf* TextBuffer(const std::string& text) {
    mbuf* mb = mbuf_alloc(text.size() + 1);
    if (!mb)
        return nullptr;
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    mb->pos = 0;
    return mb;
}

// One local address the agent listens on: a stack of its own with one UDP transport, so that
// requests it sends leave from that address.
struct SipEndpoint {
    NacipAgent* agent = nullptr;
    std::string address;  // numeric, without brackets
    int port = 0;
    ::sip* stack = nullptr;
    ::sip_lsnr* listener = nullptr;
    ::sipsess_sock* sessionSocket = nullptr;
};

// "[v6]" for URIs, a v4 address or a name as it is.
inline std::string UriHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Handler argument of one call: the agent and the call's serial, so that events of a call that
// has ended are recognised.
struct CallTag {
    NacipAgent* agent = nullptr;
    int serial = 0;
};

// The library's handlers; arg is the agent, an endpoint (requests, trace) or a CallTag for the
// handlers of one call.
bool RequestHandler(const sip_msg* msg, void* arg);
void ConnHandler(const sip_msg* msg, void* arg);
void TraceHandler(bool tx, enum sip_transp tp, const sa* src, const sa* dst, const uint8_t* pkt,
                  size_t len, void* arg);
int AuthHandler(char** user, char** password, const char* realm, void* arg);
void RegisterHandler(int err, const sip_msg* msg, void* arg);
int AnswerHandler(const sip_msg* msg, void* arg);
void ProgressHandler(const sip_msg* msg, void* arg);
void EstablishedHandler(const sip_msg* msg, void* arg);
void ClosedHandler(int err, const sip_msg* msg, void* arg);

}  // namespace tavo::sip
