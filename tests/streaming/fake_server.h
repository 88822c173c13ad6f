#pragma once
// A stand-in streaming server on loopback: it accepts connections on a free port and runs a
// behaviour on each, in its own thread; the destructor ends everything within a bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavo::test {

class FakeServer {
  public:
    // The behaviour gets the accepted socket, what the client sent until its request ended
    // (a blank line), and the running flag to watch.
    using Behaviour =
        std::function<void(int fd, const std::string& request, const std::atomic<bool>& running)>;

    // port 0: a free one. port() is 0 when the port could not be taken.
    explicit FakeServer(Behaviour behaviour, int port = 0) : behaviour_(std::move(behaviour)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0) {
            socklen_t len = sizeof a;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeServer() {
        running_ = false;
        thread_.join();
        for (std::thread& t : clients_) t.join();
        ::close(fd_);
    }

    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    // The requests in the order they came (each up to its blank line).
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // Reads until a blank line (or the bound), for at most a second.
    static std::string ReadRequest(int fd, const std::atomic<bool>& running) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (running && got.size() < 65536 && std::chrono::steady_clock::now() < end &&
               got.find("\r\n\r\n") == std::string::npos && got.find("\n\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    static void SendText(int fd, const std::string& text) {
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // Waits while the server runs, reading (and dropping) what comes.
    static void Drain(int fd, const std::atomic<bool>& running) {
        while (running) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[4096];
            if (::recv(fd, buf, sizeof buf, 0) <= 0)
                return;
        }
    }

  private:
    void Serve() {
        while (running_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++accepted_;
            // Each connection in its own thread: a source stays connected while a title
            // update comes in on a second one.
            clients_.emplace_back([this, c] {
                const std::string req = ReadRequest(c, running_);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(req);
                }
                behaviour_(c, req, running_);
                ::close(c);
            });
        }
    }

    Behaviour behaviour_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> clients_;
    std::thread thread_;
};

}  // namespace tavo::test
