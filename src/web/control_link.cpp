#include "web/control_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace tavo::web {
namespace {

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` until the deadline; false on time-out or error.
bool WaitFor(int fd, short events, int64_t deadlineMs) {
    for (;;) {
        const int64_t left = std::max<int64_t>(deadlineMs - NowMs(), 0);
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
        if (r > 0)
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 && left > 0)
            continue;
        return false;
    }
}

}  // namespace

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
    const std::string path = platform::ControlSocketPath(className);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            break;
        // A full backlog answers EAGAIN: tried again until the deadline.
        if (errno == EINTR ||
            (errno == EAGAIN && NowMs() < deadlineMs && ::poll(nullptr, 0, 2) >= 0))
            continue;
        ::close(fd);
        return false;
    }
    // The codec of this user only.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

ControlLink::Result ControlLink::Exchange(const platform::ControlMessage& request,
                                          int64_t deadlineMs, platform::ControlMessage* answer) {
    for (;;) {
        const ssize_t n = ::send(fd_, wire_.data(), wire_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(wire_.size()))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN))
            return Result::kPeerGone;
        if (n >= 0 || errno != EAGAIN || !WaitFor(fd_, POLLOUT, deadlineMs))
            return Result::kFailed;
    }
    buffer_.resize(platform::kControlHeaderSize + platform::kControlMaxData + 1);
    for (;;) {
        if (!WaitFor(fd_, POLLIN, deadlineMs))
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
    const int64_t deadline = NowMs() + std::max(timeoutMs, 0);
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
        if (r == Result::kFailed || fresh)
            return false;
    }
    return false;
}

}  // namespace tavo::web
