/*
 * Runs one HTTP request over a non-blocking socket that the message loop drives. Start connects
 * and arms both a readiness watch and the time-out timer. Step advances the connect check, the
 * send and the read on each wake-up, and Finish ends the request once. Every outcome, an immediate
 * connect failure included, reaches Done from the loop.
 */
#include "streaming/title_request.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavo::streaming {

void TitleUpdate::Start(const ServerAddress& address, int port, std::string request,
                        uint32_t timeoutMs, Done done) {
    Cancel();
    request_ = std::move(request);
    sent_ = 0;
    received_ = 0;
    connected_ = false;
    done_ = std::move(done);
    fd_ = ConnectNonBlocking(address, port);
    if (fd_ < 0) {
        const std::string why = std::string("no connection: ") + std::strerror(errno);
        // Reported from the loop, as every other outcome.
        loop_.SetTimer(timerId_, 0, [this, why](uint32_t) { Finish(false, why); });
        return;
    }
    loop_.WatchFd(fd_, POLLOUT | POLLIN, [this](int, short) { Step(); });
    loop_.SetTimer(timerId_, timeoutMs, [this](uint32_t) { Finish(false, "no answer in time"); });
}

void TitleUpdate::Cancel() {
    loop_.KillTimer(timerId_);
    if (fd_ >= 0) {
        loop_.UnwatchFd(fd_);
        ::close(fd_);
    }
    fd_ = -1;
    done_ = nullptr;
}

void TitleUpdate::Finish(bool ok, const std::string& text) {
    // done_ is moved out first because Cancel clears it. The callback then runs with the socket
    // and timer already gone, so it may Start a new request.
    Done done = std::move(done_);
    Cancel();
    if (done)
        done(ok, text);
}

void TitleUpdate::Step() {
    if (fd_ < 0)
        return;
    if (!connected_) {
        int soError = 0;
        socklen_t len = sizeof soError;
        // The first wake-up of a non-blocking connect comes when its outcome is known, and
        // SO_ERROR holds that outcome.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            Finish(false, std::string("no connection: ") + std::strerror(soError));
            return;
        }
        connected_ = true;
    }
    if (sent_ < request_.size()) {
        const ssize_t n = ::send(fd_, request_.data() + sent_, request_.size() - sent_,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                Finish(false, std::string("not sent: ") + std::strerror(errno));
            return;
        }
        sent_ += static_cast<size_t>(n);
        if (sent_ == request_.size())
            loop_.WatchFd(fd_, POLLIN, [this](int, short) { Step(); });
        return;
    }
    const ssize_t n =
        ::recv(fd_, buffer_.get() + received_, kMaxAnswerBytes - received_, MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            Finish(false, std::string("no answer: ") + std::strerror(errno));
        return;
    }
    if (n == 0) {
        Finish(false, "connection closed");
        return;
    }
    received_ += static_cast<size_t>(n);
    // The answer is parsed again from the start of the buffer after each read until it is whole;
    // only a complete 200 counts as ok.
    const ServerAnswer a = ParseHttpAnswer(std::string_view(buffer_.get(), received_));
    if (a.state == ServerAnswer::State::kNeedMore)
        return;
    Finish(a.state == ServerAnswer::State::kComplete && a.status == 200, a.text);
}

}  // namespace tavo::streaming
