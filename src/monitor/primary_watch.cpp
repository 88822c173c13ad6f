/*
 * Listens to a multicast primary on a socket of its own and posts one message once the primary has
 * been heard long enough. Start parses the server text, resolves the numeric group and the
 * optional source, joins the group (source-specific when the source has the group's family), and
 * registers the socket with the message loop. OnReadable drains arrivals and feeds their tick
 * times to PrimaryHearing, which decides when to post. Start begins with Stop, so a second Start
 * replaces the first socket.
 */
#include "monitor/primary_watch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/clock.h"
#include "core/log.h"
#include "core/station_kind.h"
#include "net/connect_text.h"

namespace tavo::monitor {
namespace {

// A gap longer than this between two datagrams starts the run over.
constexpr uint32_t kMaxGapMs = 1000;
// At most this many datagrams per wake, so a busy group cannot hold the loop in one callback.
constexpr int kDrainPerWake = 64;

bool Resolve(const std::string& host, sockaddr_storage& out) {
    addrinfo hints{};
    // AI_NUMERICHOST does no name lookup: only literal addresses resolve.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    // Only the first result is used.
    std::memcpy(&out, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    return true;
}

}  // namespace

// Example with a period of 3000: datagrams every 500 from 0 return true at 3000. A gap from 2000
// to 3500 restarts the run at 3500, so it fires at 6500 instead. The signed differences keep this
// right across a tick wraparound.
bool PrimaryHearing::Datagram(uint32_t now) {
    ++count_;
    // A gap of exactly 1000 continues the run.
    if (!any_ || static_cast<int32_t>(now - last_) > static_cast<int32_t>(kMaxGapMs))
        runStart_ = now;
    any_ = true;
    last_ = now;
    // After one true result this object never fires again; Start replaces it. A period of 0 fires
    // on the first datagram.
    if (fired_ || static_cast<int32_t>(now - runStart_) < static_cast<int32_t>(periodMs_))
        return false;
    fired_ = true;
    return true;
}

bool PrimaryWatch::Start(const std::string& serverText, uint32_t periodMs, uint32_t msg,
                         uintptr_t wParam, intptr_t lParam) {
    Stop();
    net::ServerTarget target;
    sockaddr_storage group{};
    if (!net::ParseServerText(serverText, Stored(StationKind::MulticastReceive), target) ||
        target.host.empty() || !Resolve(target.host, group)) {
        Log("primary watch: no group in \"%s\"", serverText.c_str());
        return false;
    }
    const bool v6 = group.ss_family == AF_INET6;
    const bool isGroup =
        v6 ? IN6_IS_ADDR_MULTICAST(&reinterpret_cast<sockaddr_in6*>(&group)->sin6_addr)
           : IN_MULTICAST(ntohl(reinterpret_cast<sockaddr_in*>(&group)->sin_addr.s_addr));
    if (!isGroup || target.remotePort <= 0) {
        Log("primary watch: \"%s\" is not a group", serverText.c_str());
        return false;
    }
    sockaddr_storage source{};
    // A source of the other family or one that fails to resolve is dropped, and the join then
    // takes any source.
    const bool haveSource = !target.source.empty() && Resolve(target.source, source) &&
                            source.ss_family == group.ss_family;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log("primary watch: socket failed %d", errno);
        return false;
    }
    const int on = 1;
    const int off = 0;
    // Lets this socket share the port with the socket the backup plays on.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc = 0;
    if (v6) {
        auto* g = reinterpret_cast<sockaddr_in6*>(&group);
        g->sin6_port = htons(static_cast<uint16_t>(target.remotePort));
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof off);
        rc = bind(fd, reinterpret_cast<sockaddr*>(g), sizeof *g);
        if (rc == 0) {
            group_source_req req{};
            std::memcpy(&req.gsr_group, g, sizeof *g);
            if (haveSource) {
                std::memcpy(&req.gsr_source, &source, sizeof(sockaddr_in6));
                rc = setsockopt(fd, IPPROTO_IPV6, MCAST_JOIN_SOURCE_GROUP, &req, sizeof req);
            } else {
                // req begins with the same interface and group fields as a group_req, so it serves
                // as one. Interface 0 leaves the choice of interface to the kernel.
                rc = setsockopt(fd, IPPROTO_IPV6, MCAST_JOIN_GROUP, &req, sizeof(group_req));
            }
        }
    } else {
        auto* g = reinterpret_cast<sockaddr_in*>(&group);
        g->sin_port = htons(static_cast<uint16_t>(target.remotePort));
        // Only the groups joined here: the backup's socket on the same port must not hear them.
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
        // Bound to the group, so only datagrams sent to it arrive.
        rc = bind(fd, reinterpret_cast<sockaddr*>(g), sizeof *g);
        if (rc == 0 && haveSource) {
            ip_mreq_source req{};
            req.imr_multiaddr = g->sin_addr;
            req.imr_sourceaddr = reinterpret_cast<sockaddr_in*>(&source)->sin_addr;
            rc = setsockopt(fd, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &req, sizeof req);
        } else if (rc == 0) {
            ip_mreq req{};
            req.imr_multiaddr = g->sin_addr;
            rc = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req);
        }
    }
    // On a failed bind or join the socket is closed and fd_ stays -1 from the Stop above.
    if (rc != 0) {
        Log("primary watch: join of \"%s\" failed %d", serverText.c_str(), errno);
        close(fd);
        return false;
    }
    fd_ = fd;
    // A fresh PrimaryHearing resets the count and the fired state for this watch.
    hearing_ = PrimaryHearing(periodMs);
    msg_ = msg;
    wParam_ = wParam;
    lParam_ = lParam;
    // The callback captures this; Stop, which the destructor also calls, unregisters it before the
    // object goes away.
    loop_.WatchFd(fd_, POLLIN, [this](int, short) { OnReadable(); });
    Log("watching primary server %s", serverText.c_str());
    return true;
}

void PrimaryWatch::OnReadable() {
    uint8_t buffer[2048];
    for (int i = 0; i < kDrainPerWake && fd_ >= 0; ++i) {
        // The payload is discarded, since only the arrival time counts. Any error other than
        // EINTR, including no more data, ends the drain.
        ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (hearing_.Datagram(TickCount())) {
            Log("primary server heard again");
            // Posted once, since Datagram fires once. The socket keeps counting until Stop.
            loop_.Post(msg_, wParam_, lParam_);
        }
    }
}

void PrimaryWatch::Stop() {
    if (fd_ < 0)
        return;
    // Unregistered before closing, so the loop never polls a closed descriptor.
    loop_.UnwatchFd(fd_);
    close(fd_);
    fd_ = -1;
}

}  // namespace tavo::monitor
