/*
 * Sends status records to the collector over a non-blocking SOCK_SEQPACKET Unix socket held in
 * fd_. Send encodes the record as a WM_COPYDATA control message, drops a cached connection that
 * the collector has closed, connects on demand through Connect and sends once without waiting.
 */
#include "monitor/collector_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "platform/control_socket.h"
#include "platform/messages.h"

namespace tavo::monitor {

CollectorLink::Result CollectorLink::Connect() {
    const std::string path = platform::ControlSocketPath(kCollectorClassName);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit in sun_path together with its terminating zero; a path that does not fit
    // is reported as no collector.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return Result::kNoCollector;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Result::kNoCollector;
    int r;
    do {
        r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        // EAGAIN: a collector that does not accept fast enough; this record is lost.
        const bool busy = errno == EAGAIN;
        close(fd);
        return busy ? Result::kBusy : Result::kNoCollector;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the credentials of the listening side. The connection is kept only when
    // its user id equals this process's effective user id.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        close(fd);
        return Result::kOtherUser;
    }
    fd_ = fd;
    return Result::kSent;
}

bool CollectorLink::Drain() {
    uint8_t scratch[256];
    for (;;) {
        // MSG_TRUNC makes each recv take a whole datagram of any size. A return of 0 means the
        // peer closed, which gives false. EAGAIN means the queue is empty and the link is still
        // open, which gives true. Any other error gives false.
        ssize_t n = recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

CollectorLink::Result CollectorLink::Send(uint32_t ssrc, const StatusRecordBytes& record) {
    platform::ControlMessage m;
    m.msg = WM_COPYDATA;
    m.wParam = ssrc;
    m.lParam = kCopyDataId;
    m.data.assign(reinterpret_cast<const char*>(record.data()), record.size());
    const std::vector<uint8_t> wire = platform::EncodeControlMessage(m);
    // A cached connection may have been closed by a collector that went away: one new try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd_ >= 0 && !Drain())
            Close();
        if (fd_ < 0) {
            const Result r = Connect();
            if (r != Result::kSent)
                return r;
        }
        ssize_t n;
        do {
            n = send(fd_, wire.data(), wire.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(wire.size()))
            return Result::kSent;
        // A full queue keeps the connection open and reports busy. A short send or any other error
        // closes the link and goes round again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Result::kBusy;
        Close();
    }
    // This is reached only when the send on the fresh connection also failed.
    return Result::kNoCollector;
}

void CollectorLink::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

}  // namespace tavo::monitor
