/*
 * Keeps one non-blocking connection to the codec's control socket and runs one request and its
 * answer on it at a time. Call encodes the request into wire_ once, opens a socket only when none
 * is open, and passes a single deadline to Exchange. Exchange sends the whole encoding, then waits
 * for one message whose msg equals the request's. Every outcome except an answer closes the
 * socket. Call tries a second time only when a socket that was already open turned out to be gone.
 */
#include "web/control_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace tavo::web {

ControlLink::~ControlLink() {
    Close();
}

void ControlLink::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool ControlLink::Open(const std::string& className, int64_t deadlineMs) {
    // The codec of this user only.
    fd_ = platform::ConnectControlClient(className, deadlineMs);
    return fd_ >= 0;
}

ControlLink::Result ControlLink::Exchange(const platform::ControlMessage& request,
                                          int64_t deadlineMs, platform::ControlMessage* answer) {
    for (;;) {
        const ssize_t n = ::send(fd_, wire_.data(), wire_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Only a send of the whole encoding counts as sent; a short send with n >= 0 ends in
        // kFailed below.
        if (n == static_cast<ssize_t>(wire_.size()))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN))
            return Result::kPeerGone;
        if (n >= 0 || errno != EAGAIN || !platform::WaitControlClient(fd_, POLLOUT, deadlineMs))
            return Result::kFailed;
    }
    // The buffer is one byte larger than the largest valid message. With MSG_TRUNC, recv reports
    // the real length, so a longer message shows up as n > size and is refused.
    buffer_.resize(platform::kControlHeaderSize + platform::kControlMaxData + 1);
    for (;;) {
        if (!platform::WaitControlClient(fd_, POLLIN, deadlineMs))
            return Result::kFailed;
        const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return Result::kPeerGone;
        if (n < 0 || static_cast<size_t>(n) > buffer_.size())
            return Result::kFailed;
        std::optional<platform::ControlMessage> m =
            platform::DecodeControlMessage(buffer_.data(), static_cast<size_t>(n));
        // A message for another request, such as a late answer to an earlier one, is refused, and
        // Call then closes the socket.
        if (!m || m->msg != request.msg)
            return Result::kFailed;
        if (answer)
            *answer = std::move(*m);
        return Result::kAnswered;
    }
}

bool ControlLink::Call(const std::string& className, const platform::ControlMessage& request,
                       int timeoutMs, platform::ControlMessage* answer) {
    if (request.data.size() > platform::kControlMaxData)
        return false;
    // A negative timeout becomes zero, which puts the deadline at the present moment.
    const int64_t deadline = platform::ControlClockMs() + std::max(timeoutMs, 0);
    wire_ = platform::EncodeControlMessage(request);
    // A kept connection may have been closed by the codec (its idle limit, a restart): one
    // more try on a fresh one. A fresh one that fails is a codec that does not answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = fd_ < 0;
        if (fresh && !Open(className, deadline))
            return false;
        const Result r = Exchange(request, deadline, answer);
        if (r == Result::kAnswered)
            return true;
        Close();
        // A gone peer on a socket that was just opened ends the call. On a socket kept from
        // before, the loop opens a fresh one for the second attempt.
        if (r == Result::kFailed || fresh)
            return false;
    }
    return false;
}

}  // namespace tavo::web
