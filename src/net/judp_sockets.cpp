// JUDPAudio: resolution, opening and closing the sockets, the fan-out send, the marking, and
// the store operations the playout calls.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "core/clock.h"
#include "core/log.h"
#include "core/station_kind.h"
#include "net/judp_audio.h"
#include "net/judp_private.h"

namespace tavo::net {

namespace {

// DSCP classes standing in for the traffic types of a flow.
constexpr int kDscpAf41 = 34;  // audio/video
constexpr int kDscpEf = 46;    // voice
// Socket priorities of the same classes (no privilege needed up to 6).
constexpr int kPriorityVideo = 5;
// SetUpQos picks between these by config_.qos: 1 gives AF41 with socket priority 5, and any other
// non-zero value gives EF with priority 6; 0 sets nothing.
constexpr int kPriorityVoice = 6;
// Per-packet header overhead of the rate computation, in bits.
constexpr int kHeaderBitsPerPacket = 688;

// Resolves text; the first IPv6 result, else the last one. False when nothing resolves.
bool ResolveText(const char* text, sockaddr_storage& out) {
    addrinfo* res = nullptr;
    if (::getaddrinfo(text, nullptr, nullptr, &res) != 0 || res == nullptr)
        return false;
    const addrinfo* ai = res;
    // Walks the result list and stops at the first AF_INET6 entry or at the last entry. For
    // example, the list v4, v6, v4 yields the v6 entry, and v4, v4 yields the second v4.
    while (ai->ai_family != AF_INET6 && ai->ai_next != nullptr) {
        Log("aifo family=%d, try next", ai->ai_family);
        ai = ai->ai_next;
    }
    std::memset(&out, 0, sizeof out);
    // The entry must fit in a sockaddr_storage and be IPv4 or IPv6. Otherwise out stays zeroed and
    // false is returned.
    const bool ok = ai->ai_addr != nullptr && ai->ai_addrlen <= sizeof out &&
                    (ai->ai_family == AF_INET || ai->ai_family == AF_INET6);
    if (ok)
        std::memcpy(&out, ai->ai_addr, ai->ai_addrlen);
    ::freeaddrinfo(res);
    return ok;
}

// Gives the IPv4 address, or the first four bytes of an IPv6 address, in network byte order.
// Resolve uses it only for its source log line.
uint32_t FirstWord(const sockaddr_storage& ss) {
    uint32_t w = 0;
    if (ss.ss_family == AF_INET6)
        std::memcpy(&w, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, 4);
    else
        w = reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr.s_addr;
    return w;
}

void CloseSocket(int& fd) {
    if (fd < 0)
        return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // Marking the descriptor -1 makes a second call a no-op. Stop depends on this because it
    // closes udpsock6 in two loops. The pair loops also stop at udpsock < 0.
    fd = -1;
}

// ICMP errors (port unreachable) are reported to unconnected sockets only with this option;
// they are the sign that the peer's port is closed.
void ReportErrors(int fd, bool v6) {
    // The setsockopt result is ignored. Without the option, POLLERR never reaches
    // HandleSocketError for refused ports.
    const int on = 1;
    if (v6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    else
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
}

}  // namespace

JUDPAudio::JUDPAudio(const UdpAudioConfig& config, const InterfaceList& interfaces,
                     platform::MessageLoop& loop, TransportHooks& hooks, ReceivedStream& stream,
                     MetadataPort* metadata, SnmpObjects* snmp)
    : config_(config),
      interfaces_(interfaces),
      loop_(loop),
      hooks_(hooks),
      stream_(stream),
      metadata_(metadata),
      snmp_(snmp) {
    // Host and source are cut to 63 characters before anything resolves them.
    if (config_.host.size() > 63)
        config_.host.resize(63);
    if (config_.source.size() > 63)
        config_.source.resize(63);
}

JUDPAudio::~JUDPAudio() {
    // Stop waits about one second at most. If the thread is still alive after that, running_ is
    // cleared again and the join below waits without limit, so ReceiveLoop never runs on a
    // destroyed object.
    if (udpsocks_[0].udpsock >= 0 || thread_.joinable())
        Stop();
    // A thread that outlived the bounded wait still has to end before the object goes.
    if (thread_.joinable()) {
        running_.store(false);
        thread_.join();
    }
}

bool JUDPAudio::StartThread() {
    // The peer count is cleared even when the start is refused below.
    peerCount_.store(0);
    if (udpsocks_[0].udpsock >= 0 || running_.load()) {
        Log("DGD_ALREADYSTARTED");
        return false;
    }
    // It stays -1 until SetUpQos succeeds in marking the sockets.
    qosDscp_ = -1;
    // A thread that did not end in time at the last stop: it has been told to, so it ends.
    if (thread_.joinable())
        thread_.join();
    Log("StartThread,servername=%s,port=%d", config_.host.c_str(), config_.remotePort);
    sendingEnabled_.store(true);
    lineEventSignalled_ = false;
    // 2 is a group member (receive), 1 a group source, and 0 unicast. Resolve may still turn 0
    // into 1 when the destination address is a group.
    multicastMode_ = IsMulticastReceiveKind(config_.protocol)  ? 2
                     : IsMulticastSourceKind(config_.protocol) ? 1
                                                               : 0;
    if (!Resolve()) {
        // Stop frees the SNMP objects and closes any sockets, so a failed start leaves nothing
        // open.
        Stop();
        Log("DGE_START_NOSERVER");
        return false;
    }
    ResetReceiveSlots();
    if (IsMulticastReceiveKind(config_.protocol) && snmp_ != nullptr)
        snmp_->Create();
    // OpenSockets calls Stop itself on failure, so nothing is left to undo here.
    if (!OpenSockets())
        return false;

    // Cleared before the thread exists, so StopThread never sees a stale true from the previous
    // run.
    threadEnded_.store(false);
    // Set here rather than by the thread: a send right after the start must not be refused,
    // and a stop before the thread runs must not be undone by it.
    running_.store(true);
    try {
        // Thread creation can throw std::system_error. In that case running_ is cleared first so
        // Send refuses, and Stop closes the sockets.
        thread_ = std::thread([this] { ReceiveLoop(); });
    } catch (const std::system_error&) {
        running_.store(false);
        Log("DGE_START_CREATETHREAD");
        Stop();
        return false;
    }
    Log("DGD_STARTOK");
    return true;
}

bool JUDPAudio::Resolve() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sockaddr_storage dest{};
    const char* name = config_.host.c_str();
    // With a host configured, only a group member is a server, and it stays silent until its
    // stream's format is matched.
    if (!config_.host.empty()) {
        isServer_.store(multicastMode_ == 2);
        // A group member only listens until its stream's format is matched.
        if (multicastMode_ == 2)
            sendingEnabled_.store(false);
    } else {
        // No destination: this side waits for a caller.
        sendingEnabled_.store(false);
        isServer_.store(true);
        // A listener has no destination, so localhost fills peer 0 until HandleDatagram replaces
        // it with the caller it learns.
        name = "localhost";
    }
    if (!ResolveText(name, dest)) {
        sendingEnabled_.store(false);
        return false;
    }
    // Peer 0 is the configured destination. Send fans out to every active peer, and the receive
    // side checks senders against these entries.
    Peer& p0 = peers_[0];
    p0 = Peer{};
    if (dest.ss_family == AF_INET6) {
        p0.v6 = *reinterpret_cast<const sockaddr_in6*>(&dest);
        p0.v6.sin6_port = htons(static_cast<uint16_t>(config_.remotePort));
        p0.v6.sin6_flowinfo = htonl(1);
        judp::LogAddress("ipv6 dest", reinterpret_cast<const sockaddr*>(&p0.v6));
        destinationIsIpv6_.store(true);
    } else {
        p0.v4 = *reinterpret_cast<const sockaddr_in*>(&dest);
        p0.v4.sin_port = htons(static_cast<uint16_t>(config_.remotePort));
        Log("ip=%X", p0.v4.sin_addr.s_addr);
        destinationIsIpv6_.store(false);
    }
    // A listener's entry is active too, but sendingEnabled_ is false for it, so Send returns
    // before using it.
    p0.active = true;

    // A source, when resolved, turns the group joins into source-specific joins.
    haveMulticastSource_ = false;
    if (!config_.source.empty()) {
        if (!ResolveText(config_.source.c_str(), multicastSource_)) {
            sendingEnabled_.store(false);
            return false;
        }
        haveMulticastSource_ = true;
        Log("source ip=%X", FirstWord(multicastSource_));
    }

    if (!isServer_.load()) {
        const uint8_t first = destinationIsIpv6_.load()
                                  ? p0.v6.sin6_addr.s6_addr[0]
                                  : reinterpret_cast<const uint8_t*>(&p0.v4.sin_addr)[0];
        const bool multicast =
            destinationIsIpv6_.load() ? first == 0xFF : first >= 224 && first <= 239;
        if (multicast) {
            // Mode 1 makes OpenSockets set the multicast TTL or hop limit.
            multicastMode_ = 1;
            Log("Set multicast Source On");
        }
    }
    return true;
}

bool JUDPAudio::OpenSockets() {
    // One socket pair is opened per interface entry, up to kMaxSocketPairs. For example, 3
    // interfaces with a limit of 2 open 2 pairs.
    const int pairs = interfaces_.count < kMaxSocketPairs ? interfaces_.count : kMaxSocketPairs;
    for (int i = 0; i < pairs; ++i) {
        const InterfaceEntry& entry = interfaces_.entries[i];
        SocketPair& pair = udpsocks_[i];

        const int s6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A missing IPv6 socket is not fatal; the pair then carries IPv4 only.
        if (s6 < 0) {
            Log("DGE_START_CREATE v6 %d", errno);
        } else {
            // The IPv4 socket holds the same port: this one must not take IPv4 traffic.
            const int on = 1;
            ::setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            pair.udpsock6 = s6;
        }
        const int s4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s4 < 0) {
            Log("DGE_START_CREATE %d", errno);
            // This pair's udpsock is still -1 here, so Stop's first loop ends before it. Stop's
            // trailing loop is what closes the IPv6 socket just stored.
            Stop();
            return false;
        }
        pair.udpsock = s4;

        Log("Servername=%s,port=%d", config_.host.c_str(), config_.remotePort);
        Log("open a datagram socket OK");
        // The size before the change is read only for the log.
        int size = 0;
        socklen_t sizeLen = sizeof size;
        ::getsockopt(s4, SOL_SOCKET, SO_RCVBUF, &size, &sizeLen);
        Log("SO_RCVBUF size=%d", size);
        const int want = kSocketReceiveBuffer;
        if (::setsockopt(s4, SOL_SOCKET, SO_RCVBUF, &want, sizeof want) == 0)
            Log("set SO_RCVBUF ok");
        else
            Log("setsockopt error,SO_RCVBUF=%d", errno);
        if (pair.udpsock6 >= 0) {
            if (::setsockopt(pair.udpsock6, SOL_SOCKET, SO_RCVBUF, &want, sizeof want) == 0)
                Log("set V6 SO_RCVBUF ok");
            else
                Log("setsockopt V6 error,SO_RCVBUF=%d", errno);
        }
        // A group member lets other sockets bind the same port.
        if (multicastMode_ == 2) {
            const int on = 1;
            ::setsockopt(s4, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (pair.udpsock6 >= 0)
                ::setsockopt(pair.udpsock6, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            // Only the groups joined on this socket: another group on the same port (the
            // primary watched while the backup plays) must not mix into the stream.
            const int off = 0;
            ::setsockopt(s4, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
            if (pair.udpsock6 >= 0)
                ::setsockopt(pair.udpsock6, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof off);
        }
        ReportErrors(s4, false);
        if (pair.udpsock6 >= 0)
            ReportErrors(pair.udpsock6, true);

        // Rewritten for each pair, so after the loop it holds the last pair's address, which
        // ReceiveLoop logs.
        source_sin_ = sockaddr_in{};
        source_sin_.sin_family = AF_INET;
        source_sin_.sin_port = htons(static_cast<uint16_t>(config_.localPort));
        // A socket bound to a unicast address never sees group traffic here; the interface
        // of a group member is chosen by the join instead.
        if (multicastMode_ != 2)
            source_sin_.sin_addr = entry.v4;
        // A bind failure is reported as a local-port line event and true is returned. StartThread
        // then starts the thread with the sockets stored so far, and SetUpQos below is not
        // reached.
        if (::bind(s4, reinterpret_cast<const sockaddr*>(&source_sin_), sizeof source_sin_) != 0) {
            Log("DGE_START_BIND ipv4 error %d", errno);
            LineEvent(kLineEventLocalPort);
            return true;
        }

        // Only a group source sets how far its group traffic travels, using config_.ttl.
        if (multicastMode_ == 1) {
            const int ttl = config_.ttl;
            if (destinationIsIpv6_.load()) {
                if (pair.udpsock6 >= 0 && ::setsockopt(pair.udpsock6, IPPROTO_IPV6,
                                                       IPV6_MULTICAST_HOPS, &ttl, sizeof ttl) == 0)
                    Log("set IPV6_MULTICAST_HOPS ok");
                else
                    Log("setsockopt error,IPV6_MULTICAST_HOPS=%d", errno);
            } else {
                if (::setsockopt(s4, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0)
                    Log("set IP_MULTICAST_TTL ok");
                else
                    Log("setsockopt error,IP_MULTICAST_TTL=%d", errno);
                // Group traffic leaves by the routing table unless told otherwise.
                if (entry.v4.s_addr != 0)
                    ::setsockopt(s4, IPPROTO_IP, IP_MULTICAST_IF, &entry.v4, sizeof entry.v4);
            }
        }
        // Joins happen after the bind, on the bound socket.
        JoinGroups(i);
        Log("bind udpsocks[0].udpsock OK");

        if (pair.udpsock6 >= 0) {
            sourceSin6_ = sockaddr_in6{};
            sourceSin6_.sin6_family = AF_INET6;
            sourceSin6_.sin6_port = htons(static_cast<uint16_t>(config_.localPort));
            if (multicastMode_ != 2)
                sourceSin6_.sin6_addr = entry.v6;
            // An IPv6 bind failure is only logged; the socket stays in the pair and is polled.
            if (::bind(pair.udpsock6, reinterpret_cast<const sockaddr*>(&sourceSin6_),
                       sizeof sourceSin6_) != 0)
                Log("DGE_START_BIND ipv66 error %d", errno);
            Log("bind udpsocks[0].udpsock6 OK");
        }
    }
    // A listener marks its sockets when HandleDatagram learns a caller instead.
    if (!isServer_.load())
        SetUpQos();
    return true;
}

// IPv4 groups are joined on every pair with that pair's interface address. The source-specific
// form is used only when the source has the group's family; for example, an IPv4 group with an
// IPv6 source gets a plain join.
void JUDPAudio::JoinGroups(int i) {
    if (multicastMode_ != 2)
        return;
    const SocketPair& pair = udpsocks_[i];
    if (!destinationIsIpv6_.load()) {
        const in_addr group = peers_[0].v4.sin_addr;
        int rc = 0;
        if (haveMulticastSource_ && multicastSource_.ss_family == AF_INET) {
            ip_mreq_source req{};
            req.imr_multiaddr = group;
            req.imr_interface = interfaces_.entries[i].v4;
            req.imr_sourceaddr = reinterpret_cast<const sockaddr_in*>(&multicastSource_)->sin_addr;
            rc = ::setsockopt(pair.udpsock, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &req, sizeof req);
        } else {
            ip_mreq req{};
            req.imr_multiaddr = group;
            req.imr_interface = interfaces_.entries[i].v4;
            rc = ::setsockopt(pair.udpsock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req);
        }
        if (rc != 0)
            Log("setsockopt error,IP_ADD_MEMBERSHIP=%d", errno);
        return;
    }
    // An IPv6 group is joined once, on the first pair (interface chosen by the system).
    if (i != 0 || udpsocks_[0].udpsock6 < 0)
        return;
    Log("set ipv6 multicast");
    int rc = 0;
    if (haveMulticastSource_ && multicastSource_.ss_family == AF_INET6) {
        group_source_req req{};
        req.gsr_interface = 0;
        std::memcpy(&req.gsr_group, &peers_[0].v6, sizeof peers_[0].v6);
        std::memcpy(&req.gsr_source, &multicastSource_, sizeof(sockaddr_in6));
        rc = ::setsockopt(udpsocks_[0].udpsock6, IPPROTO_IPV6, MCAST_JOIN_SOURCE_GROUP, &req,
                          sizeof req);
    } else {
        ipv6_mreq req{};
        req.ipv6mr_multiaddr = peers_[0].v6.sin6_addr;
        req.ipv6mr_interface = 0;
        rc = ::setsockopt(udpsocks_[0].udpsock6, IPPROTO_IPV6, IPV6_JOIN_GROUP, &req, sizeof req);
    }
    if (rc != 0)
        Log("setsockopt error,IPV6_JOIN_GROUP=%d", errno);
}

// Undoes JoinGroups with the same choices: the same pair, interface and source form.
void JUDPAudio::LeaveGroups(int i) {
    if (multicastMode_ != 2)
        return;
    const SocketPair& pair = udpsocks_[i];
    // Errors do not matter: closing the socket leaves the group anyway.
    if (destinationIsIpv6_.load()) {
        if (i != 0 || pair.udpsock6 < 0)
            return;
        if (haveMulticastSource_ && multicastSource_.ss_family == AF_INET6) {
            group_source_req req{};
            std::memcpy(&req.gsr_group, &peers_[0].v6, sizeof peers_[0].v6);
            std::memcpy(&req.gsr_source, &multicastSource_, sizeof(sockaddr_in6));
            ::setsockopt(pair.udpsock6, IPPROTO_IPV6, MCAST_LEAVE_SOURCE_GROUP, &req, sizeof req);
        } else {
            ipv6_mreq req{};
            req.ipv6mr_multiaddr = peers_[0].v6.sin6_addr;
            ::setsockopt(pair.udpsock6, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &req, sizeof req);
        }
        return;
    }
    if (haveMulticastSource_ && multicastSource_.ss_family == AF_INET) {
        ip_mreq_source req{};
        req.imr_multiaddr = peers_[0].v4.sin_addr;
        req.imr_interface = interfaces_.entries[i].v4;
        req.imr_sourceaddr = reinterpret_cast<const sockaddr_in*>(&multicastSource_)->sin_addr;
        ::setsockopt(pair.udpsock, IPPROTO_IP, IP_DROP_SOURCE_MEMBERSHIP, &req, sizeof req);
    } else {
        ip_mreq req{};
        req.imr_multiaddr = peers_[0].v4.sin_addr;
        req.imr_interface = interfaces_.entries[i].v4;
        ::setsockopt(pair.udpsock, IPPROTO_IP, IP_DROP_MEMBERSHIP, &req, sizeof req);
    }
}

void JUDPAudio::Stop() {
    Log("JUDPAudio::Stop");
    // Cleared first, so the receive side and Send see no peers while the sockets close.
    peerCount_.store(0);
    if (snmp_ != nullptr)
        snmp_->Free();
    for (int i = 0; i < kMaxSocketPairs && udpsocks_[i].udpsock >= 0; ++i) {
        LeaveGroups(i);
        qosDscp_ = -1;
        // Called on every pair. Once the thread has been joined, later calls return at once. A
        // thread that timed out is waited for again on each pair.
        StopThread();
        {
            // A send on another thread holds the lock for its whole fan-out.
            std::lock_guard<std::recursive_mutex> guard(lock_);
            CloseSocket(udpsocks_[i].udpsock);
            CloseSocket(udpsocks_[i].udpsock6);
        }
        Log("Socks %d closed", i);
    }
    // An IPv6 socket whose IPv4 partner could not be created.
    for (SocketPair& pair : udpsocks_) CloseSocket(pair.udpsock6);
}

// Waits ten times 100 ms, about one second, for ReceiveLoop to signal its end. On a timeout the
// thread stays joinable, and StartThread or the destructor joins it later.
void JUDPAudio::StopThread() {
    Log("Exiting thread");
    if (!thread_.joinable())
        return;
    // ReceiveLoop checks this flag between passes, and each pass polls for at most a few
    // milliseconds.
    running_.store(false);
    for (int poll = 0; poll < 10; ++poll) {
        std::unique_lock<std::mutex> lk(endMutex_);
        if (endCv_.wait_for(lk, std::chrono::milliseconds(100),
                            [this] { return threadEnded_.load(); })) {
            lk.unlock();
            thread_.join();
            Log("Exited thread");
            return;
        }
    }
    Log("DGD_THREADSTILLACTIVE");
    Log("Exited thread");
}

void JUDPAudio::Send(const uint8_t* bytes, size_t length) {
    // The tick is recorded even for a send that is refused below.
    lastSendTick_.store(TickCount());
    if (!running_.load()) {
        Log("DGE_SEND_NOTLOGIN");
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!sendingEnabled_.load())
        return;
    // Every open pair sends to every active peer. For example, 2 interfaces and 2 active peers
    // give 4 datagrams per call.
    for (int i = 0; i < kMaxSocketPairs && udpsocks_[i].udpsock >= 0; ++i) {
        for (int p = 0; p < kMaxPeers; ++p) {
            if (!peers_[p].active)
                continue;
            ssize_t sent;
            // A non-zero IPv6 port marks an IPv6 peer, since a reset Peer{} has both ports zero.
            if (peers_[p].v6.sin6_port != 0) {
                LogAt(3, "sending ipv6");
                sent =
                    ::sendto(udpsocks_[i].udpsock6, bytes, length, 0,
                             reinterpret_cast<const sockaddr*>(&peers_[p].v6), sizeof peers_[p].v6);
            } else {
                sent =
                    ::sendto(udpsocks_[i].udpsock, bytes, length, 0,
                             reinterpret_cast<const sockaddr*>(&peers_[p].v4), sizeof peers_[p].v4);
            }
            if (sent < 0) {
                const int err = errno;
                LogAt(2, "DGE_SEND_SENDTO %d", err);
                // The IP_RECVERR option can make sendto report a refused port. The lock is
                // recursive, so PortUnreachable and LineEvent can take it again here.
                if (err == ECONNREFUSED)
                    PortUnreachable();
            } else {
                datagramsSent_.fetch_add(1);
            }
        }
    }
}

void JUDPAudio::SetUpQos() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (udpsocks_[0].udpsock < 0 || config_.qos == 0)
        return;
    int netBitRate = 0;
    if (config_.packetsPerSecond > 0) {
        // For example, a 64000 bit/s codec at 50 packets per second gives 64000/50 + 688 = 1968
        // bits per packet, times 50 = 98400 bit/s.
        const int bitsPerPacket =
            config_.codecBitsPerSecond / config_.packetsPerSecond + kHeaderBitsPerPacket;
        netBitRate = bitsPerPacket * config_.packetsPerSecond;
    }
    Log("FrameRateOut=%d", config_.packetsPerSecond);
    Log("netbitrate=%d", netBitRate);

    const int dscp = config_.qos == 1 ? kDscpAf41 : kDscpEf;
    const int priority = config_.qos == 1 ? kPriorityVideo : kPriorityVoice;
    // DSCP fills the upper six bits of the TOS byte, so EF 46 becomes 184 and AF41 34 becomes 136.
    const int tos = dscp << 2;
    int failure = 0;
    for (int i = 0; i < kMaxSocketPairs && udpsocks_[i].udpsock >= 0; ++i) {
        const int s4 = udpsocks_[i].udpsock;
        const int s6 = udpsocks_[i].udpsock6;
        // Only the last errno is kept. Any TOS or traffic-class failure leaves qosDscp_ at -1 and
        // skips pacing; priority failures are ignored.
        if (::setsockopt(s4, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0)
            failure = errno;
        ::setsockopt(s4, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
        if (s6 >= 0) {
            if (::setsockopt(s6, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos) != 0)
                failure = errno;
            ::setsockopt(s6, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
        }
    }
    if (failure != 0) {
        Log("set DSCP error:%d", failure);
        qosDscp_ = -1;
        return;
    }
    qosDscp_ = dscp;
    Log("flow id=%d", dscp);

    if (config_.flowControl != 0) {
        // The pacing rate is in bytes per second.
        const uint32_t bytesPerSecond = static_cast<uint32_t>(netBitRate) / 8;
        int err = 0;
        for (int i = 0; i < kMaxSocketPairs && udpsocks_[i].udpsock >= 0 && err == 0; ++i) {
            // Pacing goes only on the destination's family of socket, and the loop stops at the
            // first error.
            const int fd = destinationIsIpv6_.load() ? udpsocks_[i].udpsock6 : udpsocks_[i].udpsock;
            if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_MAX_PACING_RATE, &bytesPerSecond,
                                        sizeof bytesPerSecond) != 0)
                err = errno;
        }
        if (err == 0)
            Log("FLow set at %d bps", netBitRate);
        else
            Log("set flow error:%d", err);
    }
}

PeerMinimums JUDPAudio::Minimums() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The lock keeps the receive thread from updating the peers while the minimum is taken.
    return MinimumOverPeers(peers_, kMaxPeers);
}

// Counts leading open pairs only, matching how every pair loop stops at the first closed socket.
int JUDPAudio::SocketPairCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int n = 0;
    while (n < kMaxSocketPairs && udpsocks_[n].udpsock >= 0) ++n;
    return n;
}

// The index is checked before the lock. An IPv6 entry is recognised, as in Send, by its non-zero
// port.
std::string JUDPAudio::PeerAddressText(int index) const {
    if (index < 0 || index >= kMaxPeers)
        return {};
    std::lock_guard<std::recursive_mutex> guard(lock_);
    char text[INET6_ADDRSTRLEN] = {};
    const Peer& p = peers_[index];
    if (p.v6.sin6_port != 0)
        inet_ntop(AF_INET6, &p.v6.sin6_addr, text, sizeof text);
    else
        inet_ntop(AF_INET, &p.v4.sin_addr, text, sizeof text);
    return text;
}

int JUDPAudio::TakeNext(uint8_t* dest) {
    // The receive thread writes into store slots under this same lock, so the playout never takes
    // a slot being filled.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return store_.TakeNext(dest);
}

void JUDPAudio::ResetReceiveSlots() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    store_.Reset();
}

// WakePlayout reads this flag to decide whether an arriving datagram posts a playout wake-up.
void JUDPAudio::SetBuffering(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    buffering_.store(on);
}

// While set, WakePlayout also posts a wake-up for arriving datagrams when buffering is off.
void JUDPAudio::SetWarn(bool on) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    warn_.store(on);
}

void JUDPAudio::AddPlaceholder() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    store_.AddPlaceholder();
}

}  // namespace tavo::net
