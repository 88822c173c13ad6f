#pragma once
// Two hosts on one machine for the link tests: the namespace the test runs in is the near host,
// FarSide makes a second one, and veth pairs are the cables between them. Also a plain UDP
// capture that tells for every datagram where it came from, over which link and with which TTL.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netns/netns.h"

namespace tavo::test {

// Writes a value below /proc/sys/net/ as seen from the calling thread's namespace.
inline bool SetNetSysctl(const std::string& name, const std::string& value) {
    const std::string path = "/proc/sys/net/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return ok;
}

// Packets per interface of the calling thread's namespace.
struct LinkCounters {
    uint64_t rxPackets = 0;
    uint64_t txPackets = 0;
};

inline std::map<std::string, LinkCounters> ReadLinkCounters() {
    std::map<std::string, LinkCounters> out;
    std::ifstream in("/proc/thread-self/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        std::istringstream fields(line.substr(colon + 1));
        uint64_t v[10] = {};
        for (uint64_t& f : v) fields >> f;
        // Receive: bytes packets errs drop fifo frame compressed multicast; then transmit.
        out[name] = LinkCounters{v[1], v[9]};
    }
    return out;
}

// A second network namespace: the far host. The test thread visits it with Run(); sockets it
// opens and processes it starts there stay there.
class FarSide {
  public:
    FarSide() {
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0 || ::unshare(CLONE_NEWNET) != 0)
            return;
        // The open descriptor keeps the namespace alive after the thread leaves it.
        far_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ok_ = far_ >= 0 && test::Ip("link set lo up");
        if (::setns(home_, CLONE_NEWNET) != 0)
            std::abort();  // a test thread stranded in the wrong namespace would mislead
    }
    ~FarSide() {
        if (far_ >= 0)
            ::close(far_);
        if (home_ >= 0)
            ::close(home_);
    }
    FarSide(const FarSide&) = delete;
    FarSide& operator=(const FarSide&) = delete;

    bool ok() const { return ok_; }

    // The namespace as `ip link set DEV netns` takes it (a path to the open descriptor).
    std::string Path() const {
        return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(far_);
    }

    template <class Fn>
    void Run(Fn&& fn) {
        if (::setns(far_, CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "cannot enter the far host's namespace";
            return;
        }
        fn();
        if (::setns(home_, CLONE_NEWNET) != 0)
            std::abort();
    }

    bool Ip(const std::string& args) {
        bool result = false;
        Run([&] { result = test::Ip(args); });
        return result;
    }

  private:
    int home_ = -1;
    int far_ = -1;
    bool ok_ = false;
};

// Both hosts route whatever arrives on any link: the paths are deliberately asymmetric.
inline bool AllowAsymmetricPaths(FarSide& far) {
    bool ok = SetNetSysctl("ipv4/conf/all/rp_filter", "0") &&
              SetNetSysctl("ipv4/conf/default/rp_filter", "0");
    far.Run([&] {
        ok = ok && SetNetSysctl("ipv4/conf/all/rp_filter", "0") &&
             SetNetSysctl("ipv4/conf/default/rp_filter", "0");
    });
    return ok;
}

// Cable i: near end a<i> with 10.10.<i+1>.1/24, far end b<i> with 10.10.<i+1>.2/24, both up.
inline bool AddLink(FarSide& far, int i) {
    const std::string n = std::to_string(i);
    const std::string net = "10.10." + std::to_string(i + 1) + ".";
    return Ip("link add a" + n + " type veth peer name b" + n + " netns " + far.Path()) &&
           Ip("addr add " + net + "1/24 dev a" + n) && Ip("link set a" + n + " up") &&
           far.Ip("addr add " + net + "2/24 dev b" + n) && far.Ip("link set b" + n + " up");
}

inline std::string V4Text(const in_addr& a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// One datagram as the capture saw it.
struct Captured {
    std::string from;
    int ifindex = 0;  // the link it came in on
    int ttl = -1;
    std::vector<uint8_t> bytes;

    uint16_t Sequence() const {
        return bytes.size() >= 4 ? static_cast<uint16_t>(bytes[2] << 8 | bytes[3]) : 0;
    }
    uint32_t Ssrc() const {
        uint32_t s = 0;
        if (bytes.size() >= 12)
            std::memcpy(&s, &bytes[8], 4);
        return s;
    }
};

// A plain IPv4 UDP socket of the calling thread's namespace, bound to address:port.
class UdpCapture {
  public:
    UdpCapture(const std::string& address, int port, bool shared = false) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        const int on = 1;
        if (shared)
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~UdpCapture() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UdpCapture(const UdpCapture&) = delete;
    UdpCapture& operator=(const UdpCapture&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Any-source membership of group on the interface that carries localAddress.
    bool Join(const std::string& group, const std::string& localAddress) {
        ip_mreq req{};
        ::inet_pton(AF_INET, group.c_str(), &req.imr_multiaddr);
        ::inet_pton(AF_INET, localAddress.c_str(), &req.imr_interface);
        return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) == 0;
    }

    // Datagrams until `count` have arrived or the time is up.
    std::vector<Captured> Receive(size_t count, std::chrono::milliseconds timeout) {
        std::vector<Captured> out;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            Captured c;
            c.bytes.resize(2048);
            sockaddr_in from{};
            alignas(cmsghdr) char control[256];
            iovec iov{c.bytes.data(), c.bytes.size()};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
            if (n < 0)
                continue;
            c.bytes.resize(static_cast<size_t>(n));
            c.from = V4Text(from.sin_addr);
            for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
                if (cm->cmsg_level != IPPROTO_IP)
                    continue;
                if (cm->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(cm), sizeof info);
                    c.ifindex = info.ipi_ifindex;
                } else if (cm->cmsg_type == IP_TTL) {
                    int ttl = 0;
                    std::memcpy(&ttl, CMSG_DATA(cm), sizeof ttl);
                    c.ttl = ttl;
                }
            }
            out.push_back(std::move(c));
        }
        return out;
    }

  private:
    int fd_ = -1;
};

}  // namespace tavo::test
