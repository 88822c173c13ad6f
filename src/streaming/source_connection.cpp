/*
 * Runs one source login as a state machine in step_, which PollLocked advances until a step would
 * wait. The steps are the lookup (on a detached thread, or skipped for a numeric address), a
 * non-blocking connect tried address by address, the login sent in pieces, and the parsed answer.
 * An HTTP server that rejects PUT gets one SOURCE retry on a new socket. Once live, Send copies
 * each block into a ring that Flush drains without blocking. One mutex guards all state, and the
 * private helpers expect it to be held by their public caller.
 */
#include "streaming/source_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tavo::streaming {

// Shared with the lookup thread, which may outlive the connection that started it.
struct LookupState {
    std::mutex mutex;
    bool done = false;
    std::vector<ServerAddress> result;
};

namespace {

bool NumericAddress(const std::string& host, ServerAddress& out) {
    out = ServerAddress{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.addr);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        out.length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.addr);
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        out.length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

void StartLookup(const std::string& host, std::shared_ptr<LookupState> state) {
    // The thread owns copies of the host and the shared state and is detached, so Open never
    // waits, and dropping lookup_ leaves the thread's state alive.
    std::thread([host, state] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::vector<ServerAddress> found;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
            for (addrinfo* ai = list; ai; ai = ai->ai_next) {
                // Only IPv4 and IPv6 entries that fit the storage are kept, in the resolver's
                // order, which is the order StartConnect tries them in.
                if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
                    ai->ai_addrlen > sizeof(sockaddr_storage))
                    continue;
                ServerAddress a;
                std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
                a.length = ai->ai_addrlen;
                found.push_back(a);
            }
            ::freeaddrinfo(list);
        }
        // A failed lookup still sets done, with an empty list that PollLocked reports as a failed
        // name lookup.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->result = std::move(found);
        state->done = true;
    }).detach();
}

bool WouldBlock(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

}  // namespace

int ConnectNonBlocking(const ServerAddress& a, int port) {
    ServerAddress target = a;
    if (target.addr.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&target.addr)->sin_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in6*>(&target.addr)->sin6_port =
            htons(static_cast<uint16_t>(port));
    // The socket is non-blocking, so connect returns EINPROGRESS instead of waiting; PollLocked
    // learns the outcome through poll and SO_ERROR.
    const int fd = ::socket(target.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.addr), target.length) == 0 ||
        errno == EINPROGRESS)
        return fd;
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
}

SourceConnection::SourceConnection() : answerBuffer_(new char[kMaxAnswerBytes]) {}

SourceConnection::~SourceConnection() {
    Close();
}

int SourceConnection::Open(const SourceParams& params, size_t queueBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Everything of the last connection is dropped before the new parameters are checked, so a
    // rejected Open leaves step_ at kFailed.
    CloseSocket();
    lookup_.reset();
    params_ = params;
    legacy_ = false;
    answer_.clear();
    addresses_.clear();
    addressIndex_ = 0;
    error_ = kShoutBusy;
    if (!ContentType(params.format))
        return Fail(kShoutUnsupported);
    if (params.protocol != kProtocolHttp && params.protocol != kProtocolIcy)
        return Fail(kShoutUnsupported);
    if (queueBytes == 0)
        return Fail(kShoutInsane);
    // The ring is reallocated only when its size changes.
    if (queueSize_ != queueBytes) {
        queue_.reset(new uint8_t[queueBytes]);
        queueSize_ = queueBytes;
    }
    queueHead_ = queueCount_ = 0;
    ServerAddress numeric;
    if (NumericAddress(params.host, numeric)) {
        addresses_.push_back(numeric);
        step_ = Step::kConnecting;
        const int r = StartConnect();
        if (r != kShoutBusy)
            return r;
    } else {
        lookup_ = std::make_shared<LookupState>();
        StartLookup(params.host, lookup_);
        step_ = Step::kResolving;
    }
    // Takes the first steps at once; a lookup not yet done or a pending connect gives kShoutBusy.
    return PollLocked();
}

int SourceConnection::Poll() {
    std::lock_guard<std::mutex> lock(mutex_);
    return PollLocked();
}

int SourceConnection::Fail(int error) {
    CloseSocket();
    lookup_.reset();
    step_ = Step::kFailed;
    error_ = error;
    return error;
}

void SourceConnection::CloseSocket() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int SourceConnection::StartConnect() {
    // An ICY login goes to the next port, e.g. 8000 becomes 8001.
    const int port = params_.protocol == kProtocolIcy ? params_.port + 1 : params_.port;
    // Starts at addressIndex_, so the SOURCE retry reuses the current address; a socket that fails
    // at once moves on to the next address.
    while (addressIndex_ < addresses_.size()) {
        fd_ = ConnectNonBlocking(addresses_[addressIndex_], port);
        if (fd_ >= 0) {
            step_ = Step::kConnecting;
            return kShoutBusy;
        }
        ++addressIndex_;
    }
    answer_ = "connection refused";
    return Fail(kShoutNoConnect);
}

int SourceConnection::NextAddress() {
    CloseSocket();
    ++addressIndex_;
    return StartConnect();
}

// Loops while steps finish without waiting, so one call does as much as the socket allows.
int SourceConnection::PollLocked() {
    for (;;) {
        switch (step_) {
            case Step::kClosed:
                return kShoutUnconnected;
            case Step::kFailed:
                return error_;
            case Step::kLive:
                return kShoutConnected;
            case Step::kResolving: {
                std::lock_guard<std::mutex> lock(lookup_->mutex);
                if (!lookup_->done)
                    return kShoutBusy;
                addresses_ = std::move(lookup_->result);
            }
                // The reset comes only after the inner lock has ended: if the thread is done, this
                // is the last owner, and destroying the state while its mutex is held would be
                // undefined.
                lookup_.reset();
                if (addresses_.empty()) {
                    answer_ = "name lookup failed";
                    return Fail(kShoutNoConnect);
                }
                if (const int r = StartConnect(); r != kShoutBusy)
                    return r;
                continue;
            case Step::kConnecting: {
                // With a zero timeout, POLLOUT marks the connect as finished either way, and
                // SO_ERROR tells success from failure; a failure moves to the next address.
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 0) <= 0)
                    return kShoutBusy;
                int soError = 0;
                socklen_t len = sizeof soError;
                if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
                    if (const int r = NextAddress(); r != kShoutBusy)
                        return r;
                    continue;
                }
                // The request is built here so that the SOURCE retry, once legacy_ is set, sends
                // the other form on its new socket.
                request_ = params_.protocol == kProtocolIcy ? IcySourceLogin(params_)
                                                            : HttpSourceRequest(params_, legacy_);
                requestSent_ = 0;
                answerBytes_ = 0;
                step_ = Step::kLogin;
                continue;
            }
            case Step::kLogin: {
                // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE; a partial
                // send keeps its offset for a later Poll.
                const ssize_t n =
                    ::send(fd_, request_.data() + requestSent_, request_.size() - requestSent_,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0) {
                    if (WouldBlock(errno))
                        return kShoutBusy;
                    answer_ = std::string("login not sent: ") + std::strerror(errno);
                    return Fail(kShoutSocket);
                }
                requestSent_ += static_cast<size_t>(n);
                if (requestSent_ < request_.size())
                    return kShoutBusy;
                step_ = Step::kAnswer;
                continue;
            }
            case Step::kAnswer: {
                // The parsers refuse an answer that fills the buffer without ending, so this read
                // is never asked for zero bytes; e.g. 4096 bytes without a blank line give kBad.
                const ssize_t n = ::recv(fd_, answerBuffer_.get() + answerBytes_,
                                         kMaxAnswerBytes - answerBytes_, MSG_DONTWAIT);
                if (n < 0) {
                    if (WouldBlock(errno))
                        return kShoutBusy;
                    answer_ = std::string("no answer: ") + std::strerror(errno);
                    return Fail(kShoutNoLogin);
                }
                if (n == 0) {
                    answer_ = "connection closed";
                    return Fail(kShoutNoLogin);
                }
                answerBytes_ += static_cast<size_t>(n);
                const std::string_view got(answerBuffer_.get(), answerBytes_);
                const ServerAnswer a =
                    params_.protocol == kProtocolIcy ? ParseIcyAnswer(got) : ParseHttpAnswer(got);
                if (a.state == ServerAnswer::State::kNeedMore)
                    continue;  // read what else has come
                answer_ = a.text;
                if (a.state == ServerAnswer::State::kBad)
                    return Fail(kShoutNoLogin);
                // 100 answers the Expect header of a PUT, and 200 is any accepted login, ICY's OK2
                // included. The send buffer is a quarter of the queue, kept within 4 KiB and 1
                // MiB: a 64 KiB queue gives 16 KiB, and an 8 KiB queue gives 4 KiB.
                if (a.status == 100 || a.status == 200) {
                    // The kernel's buffer would otherwise hide a stalled server for minutes
                    // of stream; the queue is what holds a short stall.
                    const int sendBuffer =
                        static_cast<int>(std::clamp<size_t>(queueSize_ / 4, 4096, 1 << 20));
                    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
                    step_ = Step::kLive;
                    return kShoutConnected;
                }
                // legacy_ allows only one retry per Open; a second 400, 405 or 501 ends as a
                // failed login.
                if (params_.protocol == kProtocolHttp && !legacy_ &&
                    (a.status == 400 || a.status == 405 || a.status == 501)) {
                    // A server before the PUT method: once more with SOURCE.
                    legacy_ = true;
                    CloseSocket();
                    if (const int r = StartConnect(); r != kShoutBusy)
                        return r;
                    continue;
                }
                return Fail(kShoutNoLogin);
            }
        }
    }
}

bool SourceConnection::Flush() {
    while (queueCount_ > 0) {
        // Sends one contiguous run from the head; e.g. with size 100, head 90 and 20 queued, it
        // sends 10 bytes, then 10 from the front.
        const size_t run = std::min(queueCount_, queueSize_ - queueHead_);
        const ssize_t n = ::send(fd_, queue_.get() + queueHead_, run, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return WouldBlock(errno);
        queueHead_ = (queueHead_ + static_cast<size_t>(n)) % queueSize_;
        queueCount_ -= static_cast<size_t>(n);
        if (static_cast<size_t>(n) < run)
            return true;
    }
    // An empty ring restarts at the front, so the next block that fits is copied in one piece.
    queueHead_ = 0;
    return true;
}

int SourceConnection::Send(const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (step_ != Step::kLive)
        return kShoutUnconnected;
    if (!Flush())
        return Fail(kShoutSocket);
    if (count > queueSize_ - queueCount_)
        return kShoutBusy;
    // e.g. with size 100, head 30, 60 queued and a block of 25, the tail is 90: 10 bytes go there
    // and 15 go at the front.
    size_t tail = (queueHead_ + queueCount_) % queueSize_;
    const size_t first = std::min(count, queueSize_ - tail);
    std::memcpy(queue_.get() + tail, bytes, first);
    std::memcpy(queue_.get(), bytes + first, count - first);
    queueCount_ += count;
    // A socket error closes the connection, and later Sends return kShoutUnconnected.
    if (!Flush())
        return Fail(kShoutSocket);
    return kShoutSuccess;
}

void SourceConnection::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The ring memory and the last answer text stay, so answer() still tells why the last login
    // ended.
    CloseSocket();
    lookup_.reset();
    step_ = Step::kClosed;
    error_ = kShoutUnconnected;
    queueHead_ = queueCount_ = 0;
}

bool SourceConnection::live() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return step_ == Step::kLive;
}

std::string SourceConnection::answer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answer_;
}

ServerAddress SourceConnection::address() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return addressIndex_ < addresses_.size() ? addresses_[addressIndex_] : ServerAddress{};
}

size_t SourceConnection::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queueCount_;
}

}  // namespace tavo::streaming
