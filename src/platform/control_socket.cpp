/*
 * Runs a per-user control channel over a Unix SEQPACKET socket. The path helpers pick a private
 * folder and turn a class name into a socket file name. One datagram carries one message: a fixed
 * 28-byte little-endian header, then the data, with a strict decoder on the receiving side. The
 * client calls connect, send one message and wait for one reply, all under a single monotonic
 * deadline. ControlServer binds that path, registers its listening and client descriptors with a
 * MessageLoop, answers each datagram through the OnMessage handler, and uses one loop timer both
 * to evict idle clients and to resume accepting after a descriptor shortage.
 */
#include "platform/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace tavo::platform {
namespace {

constexpr uint32_t kMagic = 0x4D435654;  // "TVCM" in file order
// Receive buffers hold one byte more than this, so a datagram just over the limit still arrives
// whole and is then refused by the decoder's length check.
constexpr size_t kMaxDatagram = kControlHeaderSize + kControlMaxData;
// Enough for the few programs that talk to one instance; more are refused, not queued.
constexpr size_t kMaxClients = 16;
constexpr int kBacklog = 16;
// Caps the accepts done in one readiness callback, so a flood of connections cannot hold the loop;
// connections left waiting keep the socket readable for the next pass.
constexpr size_t kAcceptsPerWake = 16;
// How long the listening socket is left alone after accept ran out of descriptors.
constexpr int64_t kAcceptPauseMs = 1000;
// Period of the shared server timer. Idle checks and accept resumption are only as precise as
// this, so a client may outlive the idle limit by up to about a second.
constexpr uint32_t kTickMs = 1000;

// Appends the low `bytes` bytes of v, least significant first; e.g. v=0x0102 with bytes=2 appends
// 0x02 then 0x01.
void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Inverse of PutLe; it reads exactly `bytes` bytes, so callers must check the length first.
uint64_t GetLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A folder only this user can put files into.
bool IsPrivateFolder(const std::string& path, bool followLinks, mode_t forbidden) {
    struct stat st {};
    // stat follows a link for the environment folder, while lstat is used for /tmp so that a
    // symbolic link itself fails the directory test.
    int r = followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    return r == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & forbidden) == 0;
}

// "$XDG_RUNTIME_DIR" when it is this user's and not writable by others, else "/tmp/tavo-<uid>"
// (made 0700 when `create`). Empty when neither is safe.
std::string ControlFolder(bool create) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path qualifies. This folder may be readable by others but not writable
    // (022), whereas the /tmp fallback may carry no group or other bits at all (077).
    if (xdg && xdg[0] == '/' && IsPrivateFolder(xdg, true, 022))
        return xdg;
    std::string folder = "/tmp/tavo-" + std::to_string(geteuid());
    // EEXIST is accepted so a folder from an earlier run is reused; whether it is really ours is
    // checked next.
    if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        Log("control folder %s: mkdir failed %d", folder.c_str(), errno);
        return "";
    }
    // A folder planted by someone else (or a link) under the shared /tmp is never used.
    if (!IsPrivateFolder(folder, false, 077)) {
        struct stat st {};
        if (lstat(folder.c_str(), &st) == 0)
            Log("control folder %s is not private; not used", folder.c_str());
        return "";
    }
    return folder;
}

std::string SocketPathIn(const std::string& folder, const std::string& className) {
    if (folder.empty() || className.empty())
        return "";
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    for (size_t i = 0; i < className.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(className[i]);
        // A '.' counts as plain except as the first byte, so no file name starts with a dot; e.g.
        // ".x" becomes "%2Ex" and "a b" becomes "a%20b".
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-' || (c == '.' && i > 0);
        if (plain) {
            name.push_back(static_cast<char>(c));
        } else {
            name.push_back('%');
            name.push_back(kHex[c >> 4]);
            name.push_back(kHex[c & 15]);
        }
    }
    // sun_path must hold the path plus its terminating NUL.
    const size_t maxPath = sizeof(sockaddr_un{}.sun_path) - 1;
    const std::string suffix = ".sock";
    if (folder.size() + 1 + name.size() + suffix.size() > maxPath) {
        // Too long for a socket address: a shortened name made unique by a hash of the class.
        uint64_t hash = 1469598103934665603ull;  // FNV-1a
        for (unsigned char c : className) hash = (hash ^ c) * 1099511628211ull;
        // The tail is '~' plus 16 hex digits of the hash. Escaped names never contain '~', so a
        // shortened name cannot equal an unshortened one.
        std::string tail = "~";
        for (int i = 15; i >= 0; --i) tail.push_back(kHex[(hash >> (4 * i)) & 15]);
        size_t fixed = folder.size() + 1 + tail.size() + suffix.size();
        if (fixed > maxPath)
            return "";
        // Keeps as much of the escaped prefix as fits. The cut may fall inside a %XX escape;
        // uniqueness comes from the hash tail.
        name = name.substr(0, maxPath - fixed) + tail;
    }
    return folder + "/" + name + suffix;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // Rejects paths that would fill all of sun_path, so the copy below always includes the NUL.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // Any getsockopt failure counts as another user.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

int NewSocket() {
    // SEQPACKET keeps message boundaries: each send is one whole message and each recvmsg returns
    // one.
    return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

// Connects without blocking past the deadline. A server with a full backlog answers EAGAIN,
// which is retried. Returns the fd, or -1.
int ConnectBefore(const std::string& path, int64_t deadlineMs) {
    sockaddr_un addr{};
    if (!FillAddress(path, addr))
        return -1;
    int fd = NewSocket();
    if (fd < 0)
        return -1;
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        if (errno == EINTR)
            continue;
        // Any other error, e.g. ENOENT with no socket file or ECONNREFUSED from a stale one, ends
        // at once; only EAGAIN is retried, every 2 ms.
        if (errno != EAGAIN || NowMs() >= deadlineMs)
            break;
        poll(nullptr, 0, 2);
    }
    close(fd);
    return -1;
}

// Waits for `events` on fd until the deadline.
bool WaitFor(int fd, short events, int64_t deadlineMs) {
    for (;;) {
        // Negative time left is clamped to 0, so one last non-blocking check still happens at the
        // deadline.
        int64_t left = deadlineMs - NowMs();
        if (left < 0)
            left = 0;
        pollfd p{fd, events, 0};
        // Each poll waits at most 60 s, so the count fits an int; a timeout with time still left
        // loops back for the rest.
        int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60000)));
        if (r > 0)
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 && left > 0)
            continue;
        return false;
    }
}

// One datagram: its length, 0 at the end, or -1 with errno (EMSGSIZE when it is longer than
// any valid message).
ssize_t ReceiveDatagram(int fd, std::vector<uint8_t>& buffer) {
    buffer.resize(kMaxDatagram + 1);
    iovec iov{buffer.data(), buffer.size()};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    ssize_t n;
    do {
        n = recvmsg(fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // Only a datagram longer than the buffer sets this, that is one more than a byte over the
    // largest valid size.
    if (n > 0 && (mh.msg_flags & MSG_TRUNC)) {
        errno = EMSGSIZE;  // not EAGAIN: the caller must not wait for more
        return -1;
    }
    return n;
}

}  // namespace

std::string ControlSocketPath(const std::string& className) {
    // Passes create=false, so a client never makes the /tmp folder and gets an empty path when it
    // does not exist.
    return SocketPathIn(ControlFolder(false), className);
}

std::vector<uint8_t> EncodeControlMessage(const ControlMessage& m) {
    std::vector<uint8_t> out;
    out.reserve(kControlHeaderSize + m.data.size());
    // The field order fixes the offsets DecodeControlMessage reads: magic 0, msg 4, wParam 8,
    // lParam 16, length 24, data 28.
    PutLe(out, kMagic, 4);
    PutLe(out, m.msg, 4);
    PutLe(out, static_cast<uint64_t>(m.wParam), 8);
    PutLe(out, static_cast<uint64_t>(m.lParam), 8);
    PutLe(out, m.data.size(), 4);
    out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}

std::optional<ControlMessage> DecodeControlMessage(const uint8_t* p, size_t n) {
    if (!p || n < kControlHeaderSize)
        return std::nullopt;
    if (GetLe(p, 4) != kMagic)
        return std::nullopt;
    uint64_t length = GetLe(p + 24, 4);
    // n is at least the header size here, so the subtraction cannot wrap; e.g. n=30 passes with
    // length 2 and fails with length 3.
    if (length > kControlMaxData || n - kControlHeaderSize != length)
        return std::nullopt;
    ControlMessage m;
    m.msg = static_cast<uint32_t>(GetLe(p + 4, 4));
    // wParam and lParam travel as raw 64-bit patterns, so negative values survive the unsigned
    // casts.
    m.wParam = static_cast<int64_t>(GetLe(p + 8, 8));
    m.lParam = static_cast<int64_t>(GetLe(p + 16, 8));
    m.data.assign(reinterpret_cast<const char*>(p + kControlHeaderSize), length);
    return m;
}

bool ControlEndpointExists(const std::string& className) {
    sockaddr_un addr{};
    if (!FillAddress(ControlSocketPath(className), addr))
        return false;
    int fd = NewSocket();
    if (fd < 0)
        return false;
    int r;
    do {
        r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    // EAGAIN: a live server whose backlog is full.
    bool live = r == 0 || errno == EAGAIN;
    close(fd);
    return live;
}

int64_t ControlClockMs() {
    return NowMs();
}

int ConnectControlClient(const std::string& className, int64_t deadlineMs) {
    const int fd = ConnectBefore(ControlSocketPath(className), deadlineMs);
    if (fd < 0)
        return -1;
    // The socket file could belong to another user's server, so the peer's uid is checked before
    // any data is sent.
    if (!PeerIsSameUser(fd)) {
        Log("control socket %s: server is another user", className.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

bool WaitControlClient(int fd, short events, int64_t deadlineMs) {
    return WaitFor(fd, events, deadlineMs);
}

bool SendControlMessage(const std::string& className, const ControlMessage& m, int timeoutMs,
                        ControlMessage* reply) {
    if (m.data.size() > kControlMaxData)
        return false;
    // A negative timeout gives one immediate try. This single deadline covers connect, send and
    // the reply wait together.
    const int64_t deadline = NowMs() + std::max(timeoutMs, 0);
    int fd = ConnectControlClient(className, deadline);
    if (fd < 0)
        return false;
    bool ok = false;
    std::vector<uint8_t> wire = EncodeControlMessage(m);
    std::vector<uint8_t> buffer;
    {
        for (;;) {
            // MSG_NOSIGNAL keeps a vanished server from raising SIGPIPE. Any count short of the
            // whole message is treated as failure.
            ssize_t n = send(fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n == static_cast<ssize_t>(wire.size())) {
                ok = true;
                break;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n >= 0 || errno != EAGAIN || !WaitFor(fd, POLLOUT, deadline))
                break;
        }
        // Entered only after a complete send. It repeats only on EAGAIN and ends after one
        // datagram, whether or not that datagram decodes.
        while (ok) {
            ok = WaitFor(fd, POLLIN, deadline);
            if (!ok)
                break;
            ssize_t n = ReceiveDatagram(fd, buffer);
            if (n < 0 && errno == EAGAIN)
                continue;
            std::optional<ControlMessage> answer;
            // n == 0 means the server hung up without a reply. A negative n, including EMSGSIZE,
            // leaves answer empty; both count as failure.
            if (n > 0)
                answer = DecodeControlMessage(buffer.data(), static_cast<size_t>(n));
            ok = answer.has_value();
            if (ok && reply)
                *reply = std::move(*answer);
            break;
        }
    }
    close(fd);
    return ok;
}

ControlServer::~ControlServer() {
    Close();
}

bool ControlServer::Listen(const std::string& className, MessageLoop& loop, OnMessage onMessage) {
    // A second Listen first tears down the previous socket, clients and timer.
    Close();
    std::string path = SocketPathIn(ControlFolder(true), className);
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) {
        Log("control socket for %s: no safe path", className.c_str());
        return false;
    }
    int fd = NewSocket();
    if (fd < 0) {
        Log("control socket %s: socket failed %d", path.c_str(), errno);
        return false;
    }
    // Take the name over. Another instance doing the same at the same moment may bind in
    // between; one more try settles that race in our favour.
    bool bound = false;
    for (int attempt = 0; attempt < 2 && !bound; ++attempt) {
        // unlink first removes a stale file left by a dead instance, which would otherwise make
        // bind fail with EADDRINUSE.
        unlink(path.c_str());
        bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    struct stat st {};
    // The folder is private, so the short time before chmod exposes nothing.
    if (!bound || chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 ||
        listen(fd, kBacklog) != 0) {
        Log("control socket %s: bind/listen failed %d", path.c_str(), errno);
        if (bound)
            unlink(path.c_str());
        close(fd);
        return false;
    }
    loop_ = &loop;
    onMessage_ = std::move(onMessage);
    path_ = path;
    listenFd_ = fd;
    // Two servers in one loop cannot hold the same listening descriptor number, so their timer ids
    // differ.
    timerId_ = kControlTimerBase + static_cast<uint32_t>(fd);
    if (spareFd_ < 0)
        spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    shortageLogged_ = false;
    boundDev_ = st.st_dev;
    boundIno_ = st.st_ino;
    // Allocated once. ReceiveDatagram resizes it to this same size, so messages cause no
    // reallocation.
    buffer_.resize(kMaxDatagram + 1);
    loop.WatchFd(fd, POLLIN, [this](int, short) { OnListenReady(); });
    LogAt(2, "control socket %s", path.c_str());
    return true;
}

void ControlServer::OnListenReady() {
    // Stops early when a callback closed the server or a shortage paused accepting.
    for (size_t i = 0; i < kAcceptsPerWake && listenFd_ >= 0 && !acceptPaused_; ++i) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The waiting connection stays, so the socket stays readable: watching it now
                // would spin the loop.
                PauseAccepting(errno);
            } else if (errno == EAGAIN) {
                shortageLogged_ = false;  // every waiting connection taken: a shortage is over
            } else if (errno != EINTR && errno != ECONNABORTED) {
                Log("control socket accept failed %d", errno);
            }
            return;
        }
        if (!PeerIsSameUser(fd)) {
            Log("control socket: connection of another user refused");
            close(fd);
            continue;
        }
        // MakeRoom is tried only when all places are taken. If every client has data waiting, the
        // newcomer is refused instead.
        if (clients_.size() >= kMaxClients && !MakeRoom()) {
            LogAt(2, "control socket: too many clients");
            close(fd);
            continue;
        }
        // A new client counts as just heard, so it gets the full idle limit before its first
        // message.
        clients_.push_back(Client{fd, NowMs()});
        loop_->WatchFd(fd, POLLIN, [this](int cfd, short revents) { OnClientReady(cfd, revents); });
        StartTimer();
    }
}

// All places are taken: the client silent longest leaves, unless it has a message waiting.
bool ControlServer::MakeRoom() {
    const Client* oldest = nullptr;
    for (const Client& c : clients_) {
        // A zero-timeout poll tests each client for unread data without reading it.
        pollfd p{c.fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1)
            continue;  // about to be served
        if (!oldest || c.lastHeardMs < oldest->lastHeardMs)
            oldest = &c;
    }
    if (!oldest)
        return false;
    LogAt(2, "control socket: silent client closed for a new one");
    // DropClient erases from clients_, so oldest must not be used after this call.
    DropClient(oldest->fd);
    return true;
}

void ControlServer::PauseAccepting(int error) {
    if (!shortageLogged_) {
        // The log opens its file for every line: the spare descriptor makes room for it.
        if (spareFd_ >= 0)
            close(spareFd_);
        Log("control socket: accept failed %d (out of descriptors); not accepting for a second",
            error);
        // If this fails while descriptors are still short, spareFd_ stays -1 and a later shortage
        // has nothing to free.
        spareFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        shortageLogged_ = true;
    }
    // OnTick resumes accepting at its first tick at or after resumeAtMs_, so a pause lasts from
    // one to about two seconds.
    acceptPaused_ = true;
    resumeAtMs_ = NowMs() + kAcceptPauseMs;
    loop_->UnwatchFd(listenFd_);
    // The timer must run even with no clients, since it is what resumes accepting.
    StartTimer();
}

void ControlServer::StartTimer() {
    // A running timer is left alone, so new clients do not keep restarting its phase.
    if (loop_ && !loop_->HasTimer(timerId_))
        loop_->SetTimer(timerId_, kTickMs, [this](uint32_t) { OnTick(); });
}

void ControlServer::OnTick() {
    const int64_t now = NowMs();
    // Walks backwards because DropClient erases entries. E.g. with a 5000 ms limit, a client last
    // heard at 1000 is dropped by a tick after 6000.
    for (size_t i = clients_.size(); i-- > 0;) {
        if (now - clients_[i].lastHeardMs > idleLimitMs_) {
            LogAt(2, "control socket: idle client closed");
            DropClient(clients_[i].fd);
        }
    }
    if (acceptPaused_ && now >= resumeAtMs_ && listenFd_ >= 0) {
        acceptPaused_ = false;
        loop_->WatchFd(listenFd_, POLLIN, [this](int, short) { OnListenReady(); });
    }
    // The timer stops once nothing needs it; StartTimer restarts it for the next client or pause.
    if (clients_.empty() && !acceptPaused_)
        loop_->KillTimer(timerId_);
}

void ControlServer::OnClientReady(int fd, short revents) {
    // Readiness without POLLIN is a hang-up or error with no data left to read.
    if (!(revents & POLLIN)) {
        DropClient(fd);  // hang-up or error without data
        return;
    }
    ssize_t n = ReceiveDatagram(fd, buffer_);
    // A spurious wakeup leaves the client and its idle time untouched.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    for (Client& c : clients_)
        if (c.fd == fd)
            c.lastHeardMs = NowMs();
    // n == 0 is an orderly hang-up. A negative n here includes EMSGSIZE from an oversized
    // datagram.
    if (n <= 0) {
        if (n < 0)
            LogAt(2, "control socket: bad datagram dropped");
        DropClient(fd);
        return;
    }
    std::optional<ControlMessage> m = DecodeControlMessage(buffer_.data(), static_cast<size_t>(n));
    if (!m) {
        LogAt(2, "control socket: bad message of %zd bytes dropped", n);
        DropClient(fd);
        return;
    }
    // A copy: the handler may close this server or listen again, replacing onMessage_.
    OnMessage handler = onMessage_;
    // Without a handler, the reply is an all-default message: msg 0, zero parameters, no data.
    ControlMessage reply = handler ? handler(*m) : ControlMessage{};
    // The handler may have closed the server (or the client went away in a nested loop).
    if (std::none_of(clients_.begin(), clients_.end(),
                     [fd](const Client& c) { return c.fd == fd; }))
        return;
    // Checked before encoding, since the encoder writes any length and clients' decoders would
    // refuse it.
    if (reply.data.size() > kControlMaxData) {
        Log("control socket: reply too long (%zu bytes)", reply.data.size());
        DropClient(fd);
        return;
    }
    std::vector<uint8_t> wire = EncodeControlMessage(reply);
    ssize_t sent;
    do {
        sent = send(fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    // A client that does not take its replies is not waited for.
    if (sent != static_cast<ssize_t>(wire.size()))
        DropClient(fd);
}

void ControlServer::DropClient(int fd) {
    // Unknown descriptors are ignored, so dropping the same client twice does nothing.
    auto it = std::find_if(clients_.begin(), clients_.end(),
                           [fd](const Client& c) { return c.fd == fd; });
    if (it == clients_.end())
        return;
    clients_.erase(it);
    // Unwatched before close, so the loop never keeps a callback for a descriptor number that may
    // be reused.
    if (loop_)
        loop_->UnwatchFd(fd);
    close(fd);
}

void ControlServer::Close() {
    while (!clients_.empty()) DropClient(clients_.back().fd);
    if (loop_)
        loop_->KillTimer(timerId_);
    acceptPaused_ = false;
    if (listenFd_ >= 0) {
        if (loop_)
            loop_->UnwatchFd(listenFd_);
        close(listenFd_);
        listenFd_ = -1;
        struct stat st {};
        // Unlinks only while the path still names the file bound in Listen; a file bound there
        // later by another instance has a different inode.
        if (lstat(path_.c_str(), &st) == 0 && st.st_dev == boundDev_ && st.st_ino == boundIno_) {
            unlink(path_.c_str());
        }
    }
    if (spareFd_ >= 0) {
        close(spareFd_);
        spareFd_ = -1;
    }
    loop_ = nullptr;
    path_.clear();
}

}  // namespace tavo::platform
