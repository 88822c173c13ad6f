// Starting and stopping the agent's SIP stack: initialise, the listening transport, the
// public address, connect off.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "net/stun.h"
#include "sip/agent_private.h"

namespace tavo::sip {

namespace {

// The address this machine sends from towards `to` (no datagram is sent).
bool SourceAddressTowards(const sockaddr* to, socklen_t toSize, std::string& out) {
    const int fd = ::socket(to->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    if (::connect(fd, to, toSize) == 0) {
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        char text[INET6_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
            if (local.ss_family == AF_INET) {
                const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
                ok = v4->sin_addr.s_addr != 0 &&
                     ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr;
            } else if (local.ss_family == AF_INET6) {
                const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
                ok = !IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) &&
                     ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr;
            }
        }
        if (ok)
            out = text;
    }
    ::close(fd);
    return ok;
}

bool SourceAddressTowardsIpv4(uint32_t ip, std::string& out) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSipDefaultPort);
    to.sin_addr.s_addr = htonl(ip);
    return SourceAddressTowards(reinterpret_cast<sockaddr*>(&to), sizeof to, out);
}

// The local address facing host (an IPv4 name or address, or an IPv6 address); empty when
// there is no route.
std::string AddressFacing(const std::string& host) {
    std::string address;
    uint32_t ip = 0;
    sockaddr_in6 to6{};
    to6.sin6_family = AF_INET6;
    to6.sin6_port = htons(kSipDefaultPort);
    if (::inet_pton(AF_INET6, host.c_str(), &to6.sin6_addr) == 1) {
        if (SourceAddressTowards(reinterpret_cast<sockaddr*>(&to6), sizeof to6, address))
            return address;
    } else if (net::ResolveIpv4(host, ip) && SourceAddressTowardsIpv4(ip, address)) {
        return address;
    }
    return {};
}

// Every address of the interfaces that are up, IPv4 first. IPv6 link-local addresses are left
// out: a peer can not name them in a URI or SDP without a zone.
std::vector<std::string> LocalAddresses() {
    std::vector<std::string> v4, v6;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return v4;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP))
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text))
                v4.emplace_back(text);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr) || IN6_IS_ADDR_V4MAPPED(&a->sin6_addr))
                continue;
            if (::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text))
                v6.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    for (std::string& a : v6)
        if (std::find(v4.begin(), v4.end(), a) == v4.end())
            v4.push_back(std::move(a));
    v4.erase(std::unique(v4.begin(), v4.end()), v4.end());
    return v4;
}

std::string Ipv4Text(uint32_t ip) {
    return Format("%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

}  // namespace

NacipAgent::~NacipAgent() {
    ConnectOff();
}

std::string NacipAgent::GuessLocalAddress() const {
    std::string address = AddressFacing(target_.host);
    if (!address.empty())
        return address;
    // No usable peer address (a keyword, an unknown name): the interface of the default
    // route, found towards a documentation address.
    if (SourceAddressTowardsIpv4(0xC0000201u, address))
        return address;
    return "127.0.0.1";
}

std::string NacipAgent::ContactUri(const SipEndpoint& endpoint) const {
    // Without an account the Contact carries the public address when STUN found one.
    const std::string host = UriHost(
        config_.user.empty() && !mappedAddress_.empty() ? mappedAddress_ : endpoint.address);
    return config_.user.empty()
               ? Format("sip:%s:%d", host.c_str(), endpoint.port)
               : Format("sip:%s@%s:%d", config_.user.c_str(), host.c_str(), endpoint.port);
}

CallTag* NacipAgent::NewCallTag() {
    callTag_ = std::make_unique<CallTag>();
    callTag_->agent = this;
    callTag_->serial = ++sessionSerial_;
    answerArrived_ = false;
    sessionClosed_ = false;
    return callTag_.get();
}

size_t NacipAgent::callTagsHeld() const {
    ReLock lock;
    return callTag_ ? 1 : 0;
}

SipEndpoint* NacipAgent::EndpointOn(const std::string& address) const {
    for (const auto& e : endpoints_)
        if (e->address == address)
            return e.get();
    return nullptr;
}

int NacipAgent::ListenPortOn(const std::string& address) const {
    ReLock lock;
    const SipEndpoint* e = EndpointOn(address);
    return e ? e->port : 0;
}

SipEndpoint* NacipAgent::EndpointFacing(const std::string& host) const {
    if (SipEndpoint* e = EndpointOn(AddressFacing(host)))
        return e;
    if (SipEndpoint* e = EndpointOn(localIp_))
        return e;
    return endpoints_.empty() ? nullptr : endpoints_.front().get();
}

void NacipAgent::UseEndpoint(SipEndpoint* endpoint) {
    callEndpoint_ = endpoint;
    sdp_.localAddress = mappedAddress_.empty() ? endpoint->address : mappedAddress_;
    callFrom_ = Format("sip:%s", UriHost(sdp_.localAddress).c_str());
}

bool NacipAgent::OpenEndpoint(const std::string& address) {
    sa laddr{};
    if (sa_set_str(&laddr, address.c_str(), kSipDefaultPort) != 0) {
        Log("could not initialize transport layer,error:%d , probably already there", EINVAL);
        return false;
    }
    auto endpoint = std::make_unique<SipEndpoint>();
    endpoint->agent = this;
    endpoint->address = address;
    SipEndpoint* e = endpoint.get();
    if (sip_alloc(&e->stack, dns_, 32, 32, 32, userAgent_.c_str(), nullptr, e) != 0) {
        Log("Can not initialize exosip");
        return false;
    }
    // Peers expect an N/ACIP codec on 5060; when another program holds it the system picks.
    int err = sip_transp_add(e->stack, SIP_TRANSP_UDP, &laddr);
    if (err == EADDRINUSE) {
        Log("SIP port %d is in use", kSipDefaultPort);
        sa_set_port(&laddr, 0);
        err = sip_transp_add(e->stack, SIP_TRANSP_UDP, &laddr);
    }
    sa bound{};
    if (err == 0)
        err = sip_transp_laddr(e->stack, &bound, SIP_TRANSP_UDP, &laddr);
    // Our listener sees requests before the session layer: it answers OPTIONS and queues
    // what the controller decides on (new INVITEs, re-INVITEs, UPDATE).
    if (err == 0)
        err = sip_listen(&e->listener, e->stack, true, RequestHandler, e);
    if (err == 0)
        err = sipsess_listen(&e->sessionSocket, e->stack, 32, ConnHandler, e);
    if (err != 0) {
        Log("could not initialize transport layer,error:%d , probably already there", err);
        mem_deref(e->sessionSocket);
        mem_deref(e->listener);
        sip_close(e->stack, true);
        mem_deref(e->stack);
        return false;
    }
    sip_set_trace_handler(e->stack, TraceHandler);
    e->port = sa_port(&bound);
    Log("SIP listening on UDP port %d on %s", e->port, address.c_str());
    endpoints_.push_back(std::move(endpoint));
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
    mappedAddress_.clear();
    // Without an account nothing registers: the public address is looked up now and the
    // Contact carries it.
    if (config_.user.empty())
        FindPublicAddress();
    callFrom_ = Format("sip:%s", UriHost(sdp_.localAddress).c_str());
    toUri_ = ToUriFor(target_);
    accountFrom_ = Format("sip:%s@%s", config_.user.c_str(), UriHost(target_.host).c_str());
    registrarUri_ = RegistrarUriFor(target_);

    // A set local address is the only one listened on; else every local address is.
    std::vector<std::string> addresses;
    if (!config_.localIp.empty() && config_.localIp != "0.0.0.0")
        addresses.push_back(config_.localIp);
    else
        addresses = LocalAddresses();
    if (std::find(addresses.begin(), addresses.end(), localIp_) == addresses.end())
        addresses.insert(addresses.begin(), localIp_);

    ReLock lock;
    // Name look-ups for hosts that are not address literals.
    sa servers[4];
    uint32_t serverCount = 4;
    char domain[64] = {};
    if (dns_srv_get(domain, sizeof domain, servers, &serverCount) == 0 && serverCount > 0)
        dnsc_alloc(&dns_, nullptr, servers, serverCount);
    for (const std::string& address : addresses) OpenEndpoint(address);
    // The address facing the peer must listen; others that can not are left out.
    SipEndpoint* facing = EndpointOn(localIp_);
    if (!facing) {
        CloseStack();
        return -1;
    }
    listenPort_ = facing->port;
    callEndpoint_ = facing;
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
                    mappedAddress_ = mappedHost;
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
    // The library hands the call's tag to no handler once the session is released.
    callTag_.reset();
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
    for (auto& e : endpoints_) {
        mem_deref(e->listener);
        mem_deref(e->sessionSocket);
        sip_close(e->stack, true);
        mem_deref(e->stack);
    }
    endpoints_.clear();
    callEndpoint_ = registerEndpoint_ = nullptr;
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
            byePending = sessionEstablished_ && !sessionClosed_;
            awaitingByeAnswer_ = byePending;
            byeAnswered_ = false;
            EndSession();
        }
        if (!byePending)
            Unregister();
    }
    int grace = kClosingGraceRounds;
    for (int round = 0; round < 60 && (byePending || unregistering_); ++round) {
        if (stopWaiting_ && stopWaiting_() && grace-- <= 0) {
            // The registrar still learns that the binding ends; its answer is not waited for.
            Log("Connect off answers not waited for: closing");
            if (byePending) {
                ReLock lock;
                Unregister();
            }
            break;
        }
        PauseRound();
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
