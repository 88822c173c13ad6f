// Starting and stopping the agent's SIP stack: initialise, the listening transport, the
// public address, connect off.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "net/stun.h"
#include "sip/agent_private.h"

namespace tavo::sip {

namespace {

// The IPv4 address this machine sends from towards ip (no datagram is sent).
bool SourceAddressTowards(uint32_t ip, std::string& out) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSipDefaultPort);
    to.sin_addr.s_addr = htonl(ip);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
            local.sin_addr.s_addr != 0) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
            out = text;
            ok = true;
        }
    }
    ::close(fd);
    return ok;
}

std::string Ipv4Text(uint32_t ip) {
    return Format("%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

}  // namespace

NacipAgent::~NacipAgent() {
    ConnectOff();
}

std::string NacipAgent::GuessLocalAddress() const {
    std::string address;
    uint32_t ip = 0;
    if (net::ResolveIpv4(target_.host, ip) && SourceAddressTowards(ip, address))
        return address;
    // No usable peer address (a keyword, an unknown name): the interface of the default
    // route, found towards a documentation address.
    if (SourceAddressTowards(0xC0000201u, address))
        return address;
    return "127.0.0.1";
}

std::string NacipAgent::ContactUri() const {
    const std::string& address = contactAddress_.empty() ? localIp_ : contactAddress_;
    return config_.user.empty()
               ? Format("sip:%s:%d", address.c_str(), listenPort_)
               : Format("sip:%s@%s:%d", config_.user.c_str(), address.c_str(), listenPort_);
}

CallTag* NacipAgent::NewCallTag() {
    auto tag = std::make_unique<CallTag>();
    tag->agent = this;
    tag->serial = ++sessionSerial_;
    answerArrived_ = false;
    tags_.push_back(std::move(tag));
    return tags_.back().get();
}

bool NacipAgent::OpenTransport(const std::string& localIp) {
    sa laddr{};
    if (sa_set_str(&laddr, localIp.c_str(), kSipDefaultPort) != 0) {
        Log("could not initialize transport layer,error:%d , probably already there", EINVAL);
        return false;
    }
    // Peers expect an N/ACIP codec on 5060; when another program holds it the system picks.
    int err = sip_transp_add(stack_, SIP_TRANSP_UDP, &laddr);
    if (err == EADDRINUSE) {
        Log("SIP port %d is in use", kSipDefaultPort);
        sa_set_port(&laddr, 0);
        err = sip_transp_add(stack_, SIP_TRANSP_UDP, &laddr);
    }
    if (err != 0) {
        Log("could not initialize transport layer,error:%d , probably already there", err);
        return false;
    }
    sa bound{};
    if (sip_transp_laddr(stack_, &bound, SIP_TRANSP_UDP, nullptr) == 0)
        listenPort_ = sa_port(&bound);
    Log("SIP listening on UDP port %d", listenPort_);
    return true;
}

int NacipAgent::Initialise() {
    if (initialised_)
        return 0;
    Log("nacip connect");
    inCall_ = false;
    config_.remoteMediaAddress = target_.host;
    if (!runtime_.Start()) {
        Log("Can not initialize exosip");
        return -1;
    }
    localIp_ = !config_.localIp.empty() && config_.localIp != "0.0.0.0" ? config_.localIp
                                                                        : GuessLocalAddress();
    if (sdp_.localAddress.empty())
        sdp_.localAddress = localIp_;
    contactAddress_.clear();
    // Without an account nothing registers: the public address is looked up now and the
    // Contact carries it.
    if (config_.user.empty()) {
        FindPublicAddress();
        contactAddress_ = sdp_.localAddress;
    }
    callFrom_ = Format("sip:%s", sdp_.localAddress.c_str());
    toUri_ = ToUriFor(target_);
    accountFrom_ = Format("sip:%s@%s", config_.user.c_str(), target_.host.c_str());
    registrarUri_ = RegistrarUriFor(target_);

    ReLock lock;
    // Name look-ups for hosts that are not address literals.
    sa servers[4];
    uint32_t serverCount = 4;
    char domain[64] = {};
    if (dns_srv_get(domain, sizeof domain, servers, &serverCount) == 0 && serverCount > 0)
        dnsc_alloc(&dns_, nullptr, servers, serverCount);
    if (sip_alloc(&stack_, dns_, 32, 32, 32, userAgent_.c_str(), nullptr, this) != 0) {
        Log("Can not initialize exosip");
        CloseStack();
        return -1;
    }
    if (!OpenTransport(localIp_)) {
        CloseStack();
        return -1;
    }
    // Our listener sees requests before the session layer: it queues what the controller
    // decides on (new INVITEs, re-INVITEs, OPTIONS, UPDATE).
    sip_listen(&listener_, stack_, true, RequestHandler, this);
    if (sipsess_listen(&sessionSocket_, stack_, 32, ConnHandler, this) != 0) {
        Log("could not initialize transport layer,error:%d , probably already there", ENOMEM);
        CloseStack();
        return -1;
    }
    sip_set_trace_handler(stack_, TraceHandler);
    callId_ = dialogId_ = transactionId_ = -1;
    initialised_ = true;
    Log("localip=%s,srcport=%d", localIp_.c_str(), listenPort_);
    Log("nacip inited");
    return 0;
}

void NacipAgent::FindPublicAddress() {
    if (stunDone_)
        return;
    stunDone_ = true;
    sdp_.localPort = 5004;
    net::StunAddress server;
    if (!config_.stunServer.empty() && net::ParseStunServer(config_.stunServer, server)) {
        Log("Stunserver:%s ,Stun addr:0X%X , port:%d", config_.stunServer.c_str(), server.ip,
            server.port);
        bool preservePort = false;
        bool hairpin = false;
        const net::NatType type = net::DetectNatType(server, preservePort, hairpin);
        Log("NATtype,presPort=%d,hairpin=%d", preservePort ? 1 : 0, hairpin ? 1 : 0);
        switch (type) {
            case net::NatType::kUnknown:
            case net::NatType::kBlocked:
            case net::NatType::kFailure:
                Log("Nat detection failure");
                break;
            case net::NatType::kOpen:
                Log("No Nat detected");
                break;
            default: {
                Log("Nat detected, masquerading");
                net::StunBinding binding;
                if (net::OpenStunBinding(server, static_cast<uint16_t>(config_.localRtpPort),
                                         binding)) {
                    const std::string mappedHost = Ipv4Text(binding.mapped.ip);
                    Log("mapped.addr is %s,mapped.port=%d", mappedHost.c_str(),
                        binding.mapped.port);
                    Log("changed.addr is %s,changed.port=%d", Ipv4Text(binding.changed.ip).c_str(),
                        binding.changed.port);
                    sdp_.localAddress = mappedHost;
                    sdp_.localPort = binding.mapped.port;
                    return;
                }
                break;
            }
        }
    }
    // The media go out from the local RTP port; announce that one.
    sdp_.localPort = config_.localRtpPort;
}

void NacipAgent::Unregister() {
    if (!registration_)
        return;
    // Only a binding the registrar holds is released with a REGISTER of its own.
    unregistering_ = sipreg_registered(registration_);
    unregisterAnswered_ = false;
    // Releasing a registered binding sends the REGISTER with expiry 0; its answer is seen by
    // the trace.
    mem_deref(registration_);
    registration_ = nullptr;
    registrationState_ = RegistrationState::kNone;
    Log("Unregister");
}

void NacipAgent::EndSession() {
    if (session_) {
        mem_deref(session_);
        session_ = nullptr;
    }
    sessionEstablished_ = false;
    sessionOutgoing_ = false;
    inCall_ = false;
}

void NacipAgent::DropQueue() {
    for (Queued& q : queue_) mem_deref(const_cast<sip_msg*>(q.msg));
    queue_.clear();
    pendingInviteCallId_.clear();
}

void NacipAgent::CloseStack() {
    DropQueue();
    EndSession();
    if (registration_) {
        mem_deref(registration_);
        registration_ = nullptr;
    }
    if (listener_) {
        mem_deref(listener_);
        listener_ = nullptr;
    }
    if (sessionSocket_) {
        mem_deref(sessionSocket_);
        sessionSocket_ = nullptr;
    }
    if (stack_) {
        sip_close(stack_, true);
        mem_deref(stack_);
        stack_ = nullptr;
    }
    if (dns_) {
        mem_deref(dns_);
        dns_ = nullptr;
    }
    registrationState_ = RegistrationState::kNone;
    registerSent_ = false;
}

void NacipAgent::ConnectOff() {
    if (!initialised_)
        return;
    Log("Begin of Connect Off");
    bool byePending = false;
    {
        ReLock lock;
        if (session_) {
            Log("cid=%d,did=%d", callId_, dialogId_);
            byePending = sessionEstablished_;
            awaitingByeAnswer_ = byePending;
            byeAnswered_ = false;
            EndSession();
        }
        if (!byePending)
            Unregister();
    }
    for (int round = 0; round < 60 && (byePending || unregistering_); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        ReLock lock;
        if (byePending && byeAnswered_) {
            Log("EXOSIP_BYE_ANSWERED");
            byePending = false;
            Unregister();
        }
        if (unregistering_ && unregisterAnswered_) {
            Log("EXOSIP_REGISTRATION_TERMINATED");
            unregistering_ = false;
        }
    }
    Log("End of Connect Off");
    {
        ReLock lock;
        CloseStack();
    }
    unregistering_ = false;
    initialised_ = false;
}

}  // namespace tavo::sip
