#pragma once
// A bound UDP socket on loopback that stands for the far end of a codec's stream: it takes
// what arrives (no port-unreachable answers) and counts it when asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tavo::test {

class UdpSink {
  public:
    UdpSink() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~UdpSink() { ::close(fd_); }
    UdpSink(const UdpSink&) = delete;
    UdpSink& operator=(const UdpSink&) = delete;
    int port() const { return port_; }
    // Datagrams that arrive within `wait`.
    int Count(std::chrono::milliseconds wait) {
        int n = 0;
        const auto end = std::chrono::steady_clock::now() + wait;
        char buf[2048];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                while (::recv(fd_, buf, sizeof buf, 0) > 0) ++n;
        }
        return n;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tavo::test
