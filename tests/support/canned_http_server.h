/*
 * Serves canned HTTP responses so a client can be tested against a live socket. The constructor
 * binds a loopback listening socket on a port the kernel picks and starts the server thread. Run
 * then accepts and serves one connection at a time until the destructor sets stop_ and joins.
 * Serve reads one request head, appends it to requests_ under mutex_, chooses a response by the
 * request target and sends it. Requests() copies that list under the same mutex.
 */
#pragma once
// A small HTTP server on 127.0.0.1 for tests: one thread, canned responses, the request heads
// kept. Every wait is bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavo::test {

constexpr int kHttpWaitMs = 2000;  // bound of every wait of the test server

// An HTTP server on 127.0.0.1 with one thread: every connection gets the response routed by the
// request target (or the default one), and the request heads are kept.
class CannedServer {
  public:
    // If any socket step fails, the test gets a failure, port_ stays 0 and no thread is started.
    explicit CannedServer(std::string response, std::map<std::string, std::string> routes = {})
        : response_(std::move(response)), routes_(std::move(routes)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Leaving sin_port at 0 lets the kernel choose a free port, which getsockname reads back
        // into addr.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "test server: no listening socket";
            return;
        }
        port_ = ntohs(addr.sin_port);
        // The thread starts only after fd_ and port_ are set, so Run never sees a half-made
        // socket.
        thread_ = std::thread([this] { Run(); });
    }
    // Run sees stop_ within its 50 ms poll, but a connection being served can hold the join for up
    // to kHttpWaitMs on each wait.
    ~CannedServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    uint16_t port() const { return port_; }
    // Returns a copy, so the caller reads it without holding the lock while the server thread
    // keeps appending.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    // True only when the descriptor is ready within kHttpWaitMs; a timeout or a poll error gives
    // false.
    static bool WaitFor(int fd, short events) {
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, kHttpWaitMs) == 1;
    }
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short poll keeps stop_ checked about every 50 ms; a failed accept is simply
            // retried.
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0)
                continue;
            // Connections are served one after another, so a second client waits in the backlog of
            // 8.
            Serve(conn);
            ::close(conn);
        }
    }
    void Serve(int conn) {
        std::string head;
        char buf[4096];
        // Reading stops at the blank line that ends the head or at 64 KiB; body bytes received in
        // the same recv stay in head.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            if (!WaitFor(conn, POLLIN))
                return;
            const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            head.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(head);
        }
        // For "GET /status HTTP/1.1", targetStart is 4 and the next space is at 11, so target is
        // "/status".
        const size_t targetStart = head.find(' ') + 1;
        const std::string target =
            head.substr(targetStart, head.find(' ', targetStart) - targetStart);
        const auto route = routes_.find(target);
        // A target with no route gets the default response.
        const std::string& response = route == routes_.end() ? response_ : route->second;
        size_t sent = 0;
        while (sent < response.size() && WaitFor(conn, POLLOUT)) {
            const ssize_t n =
                ::send(conn, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;  // the client gave up on the body
            sent += static_cast<size_t>(n);
        }
        ::shutdown(conn, SHUT_WR);
    }

    std::string response_;
    std::map<std::string, std::string> routes_;
    int fd_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor writes it on one thread while Run reads it on another.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Mutable so that the const Requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace tavo::test
