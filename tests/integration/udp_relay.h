#pragma once
// A deterministic UDP relay between a calling codec and a listening one, on loopback. The
// caller sends to the relay's caller-side port; the relay forwards from its listener-side port
// to the listener, and the listener's answers (sent back to that port) go to the caller from
// the caller-side port, so each codec sees one fixed peer address. Per direction a seeded
// generator decides, datagram by datagram, whether it is dropped, duplicated and how long each
// copy is held back; copies held back differently overtake each other (reordering).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

namespace tavo::test {

class UdpRelay {
  public:
    enum Direction { kToListener = 0, kToCaller = 1 };

    struct Faults {
        double drop = 0;       // probability that a datagram is not forwarded
        double duplicate = 0;  // probability that a forwarded datagram goes out twice
        int maxDelayMs = 0;    // each copy is held back uniformly 0..maxDelayMs
    };

    struct Counts {
        uint64_t received = 0;
        uint64_t dropped = 0;
        uint64_t duplicated = 0;
        uint64_t forwarded = 0;  // datagrams sent, duplicates included
    };

    // callerSidePort: where the caller sends to. listenerSidePort: the relay's own port towards
    // the listener. listenerPort: where the listener listens.
    UdpRelay(int callerSidePort, int listenerSidePort, int listenerPort)
        : callerSidePort_(callerSidePort),
          listenerSidePort_(listenerSidePort),
          listenerPort_(listenerPort) {
        dirs_[kToListener].rng.seed(0x5eed0001u);
        dirs_[kToCaller].rng.seed(0x5eed0002u);
    }
    ~UdpRelay() { Stop(); }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    bool Start() {
        callerSock_ = Bind(callerSidePort_);
        listenerSock_ = Bind(listenerSidePort_);
        if (callerSock_ < 0 || listenerSock_ < 0)
            return false;
        running_ = true;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop() {
        if (running_.exchange(false) && thread_.joinable())
            thread_.join();
        for (int* fd : {&callerSock_, &listenerSock_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    void SetFaults(Direction d, const Faults& faults) {
        std::lock_guard<std::mutex> hold(lock_);
        dirs_[d].faults = faults;
    }

    Counts CountsOf(Direction d) const {
        std::lock_guard<std::mutex> hold(lock_);
        return dirs_[d].counts;
    }

    // Datagrams of d sent on after one with a higher RTP sequence number (bytes 2..3) had
    // already gone out: what the receiver has to put back in order.
    uint64_t Overtaken(Direction d) const {
        std::lock_guard<std::mutex> hold(lock_);
        return dirs_[d].overtaken;
    }

  private:
    using Clock = std::chrono::steady_clock;

    struct Pending {
        Clock::time_point due;
        uint64_t order;  // keeps equal due times in arrival order
        Direction direction;
        std::vector<uint8_t> bytes;
        bool operator>(const Pending& o) const {
            return due != o.due ? due > o.due : order > o.order;
        }
    };

    struct DirectionState {
        Faults faults;
        Counts counts;
        std::mt19937 rng;
        bool anySent = false;
        uint16_t highestSent = 0;
        uint64_t overtaken = 0;
    };

    static int Bind(int port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // Room for a burst held back by the delay.
        int size = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    static uint16_t SequenceOf(const uint8_t* b, size_t length) {
        return length >= 4 ? static_cast<uint16_t>((b[2] << 8) | b[3]) : 0;
    }

    void Run() {
        std::vector<uint8_t> buffer(65536);
        while (running_) {
            SendDue();
            int timeoutMs = 5;
            if (!pending_.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    pending_.top().due - Clock::now());
                timeoutMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 5));
            }
            pollfd fds[2] = {{callerSock_, POLLIN, 0}, {listenerSock_, POLLIN, 0}};
            if (::poll(fds, 2, timeoutMs) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & POLLIN) == 0)
                    continue;
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                const ssize_t n = ::recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromLen);
                if (n < 0)
                    continue;
                if (i == 0) {
                    caller_ = from;
                    haveCaller_ = true;
                    Accept(kToListener, buffer.data(), static_cast<size_t>(n));
                } else if (haveCaller_) {
                    Accept(kToCaller, buffer.data(), static_cast<size_t>(n));
                }
            }
        }
    }

    void Accept(Direction d, const uint8_t* bytes, size_t length) {
        std::lock_guard<std::mutex> hold(lock_);
        DirectionState& s = dirs_[d];
        ++s.counts.received;
        const auto now = Clock::now();
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        std::uniform_int_distribution<int> delay(0, std::max(s.faults.maxDelayMs, 0) * 1000);
        // Every decision draws, whatever the settings, so a run's pattern depends on the seed
        // and the datagram's position only.
        const bool drop = chance(s.rng) < s.faults.drop;
        const bool twice = chance(s.rng) < s.faults.duplicate;
        const int delays[2] = {delay(s.rng), delay(s.rng)};
        if (drop) {
            ++s.counts.dropped;
            return;
        }
        const std::vector<uint8_t> copy(bytes, bytes + length);
        for (int k = 0; k < (twice ? 2 : 1); ++k)
            pending_.push(Pending{now + std::chrono::microseconds(delays[k]), order_++, d, copy});
        if (twice)
            ++s.counts.duplicated;
    }

    void SendDue() {
        const auto now = Clock::now();
        while (!pending_.empty() && pending_.top().due <= now) {
            const Pending& p = pending_.top();
            const sockaddr_in to = p.direction == kToListener ? Loopback(listenerPort_) : caller_;
            const int fd = p.direction == kToListener ? listenerSock_ : callerSock_;
            ::sendto(fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
            {
                std::lock_guard<std::mutex> hold(lock_);
                DirectionState& s = dirs_[p.direction];
                ++s.counts.forwarded;
                const uint16_t seq = SequenceOf(p.bytes.data(), p.bytes.size());
                if (s.anySent && static_cast<int16_t>(seq - s.highestSent) < 0)
                    ++s.overtaken;
                if (!s.anySent || static_cast<int16_t>(seq - s.highestSent) > 0)
                    s.highestSent = seq;
                s.anySent = true;
            }
            pending_.pop();
        }
    }

    const int callerSidePort_;
    const int listenerSidePort_;
    const int listenerPort_;
    int callerSock_ = -1;
    int listenerSock_ = -1;
    std::atomic<bool> running_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    DirectionState dirs_[2];
    // Only the relay's thread touches these.
    sockaddr_in caller_{};
    bool haveCaller_ = false;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
    uint64_t order_ = 0;
};

}  // namespace tavo::test
