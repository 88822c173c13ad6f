/*
 * Turns the settings of an SRT station into the link's configuration, finds a free local UDP port,
 * and reads the link's statistics into status facts and a one-line summary. SrtSummary builds on
 * SrtFactsOf, which names the state through StateText. Each statistic is an atomic read on its
 * own, so one set of facts may mix figures taken at slightly different moments.
 */
#include "app/srt_room.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/text.h"

namespace tavo {
namespace {

// Waiting reads as listening or calling by the link's mode; Off and any value outside the switch
// give "off".
const char* StateText(const srt::SrtLink& link) {
    switch (static_cast<srt::LinkState>(link.statistics().state.load())) {
        case srt::LinkState::Connected:
            return "connected";
        case srt::LinkState::Waiting:
            return link.config().target.mode == srt::SrtMode::Listener ? "listening" : "calling";
        case srt::LinkState::Off:
            break;
    }
    return "off";
}

}  // namespace

// Returns true only when both the server text and the passphrase pass; on false, problem holds the
// message to show.
bool SrtLinkConfigFrom(const Settings& s, bool backup, srt::SrtLinkConfig& config,
                       std::string& problem) {
    // Reset first, so no value of an earlier link remains.
    config = srt::SrtLinkConfig{};
    if (!srt::ParseSrtServer(backup ? s.Failover : s.Server, config.target, problem))
        return false;
    // Overwrites problem; an empty text means the passphrase is usable.
    problem = srt::PassphraseProblem(s.Password);
    if (!problem.empty())
        return false;
    config.passphrase = s.Password;
    config.streamId = s.User;
    config.latencyMs = srt::SrtLatencyMs(s.Jitter10ms);
    config.serviceName = s.Description;
    config.providerName = "Tavo Studio";
    return true;
}

// Binding to port 0 lets the kernel pick a free port, read back with getsockname; the socket is
// closed before returning, so the port is only known to be free at that moment.
int FreeLocalUdpPort() {
    // The IPv6 socket takes IPv4 too, so a port free here is free on both.
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Any failure, from socket, bind or getsockname, returns 0.
    if (fd < 0)
        return 0;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin6_port);
    ::close(fd);
    return port;
}

monitor::SrtFacts SrtFactsOf(const srt::SrtLink* link) {
    monitor::SrtFacts f;
    // A null link gives default facts with present left false.
    if (!link)
        return f;
    const srt::SrtStatistics& s = link->statistics();
    f.present = true;
    f.state = StateText(*link);
    f.peer = link->PeerText();
    f.rttMs10 = s.rttMs10.load();
    f.retransmitted = s.retransmitted.load();
    f.lost = s.lost.load();
    f.dropped = s.dropped.load();
    f.sendKbps = s.sendKbps.load();
    f.receiveKbps = s.receiveKbps.load();
    f.latencyMs = s.latencyMs.load();
    f.refused = s.refused.load();
    return f;
}

std::string SrtSummary(const srt::SrtLink& link) {
    const monitor::SrtFacts f = SrtFactsOf(&link);
    // rttMs10 is in tenths of a millisecond: 12 prints as "1.2 ms"; the counters are widened to
    // long long to match %lld.
    return Format(
        "srt %s %s %s | rtt %d.%d ms retransmitted %lld lost %lld dropped %lld | "
        "%d/%d kbps",
        srt::ModeName(link.config().target.mode), f.state.c_str(), f.peer.c_str(), f.rttMs10 / 10,
        f.rttMs10 % 10, static_cast<long long>(f.retransmitted), static_cast<long long>(f.lost),
        static_cast<long long>(f.dropped), f.sendKbps, f.receiveKbps);
}

}  // namespace tavo
