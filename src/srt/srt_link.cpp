// The link's thread: one epoll over the SRT sockets and the loopback socket; the codec's packets
// become transport-stream messages, the far side's messages become the codec's packets.
#include "srt/srt_link.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <srt/access_control.h>
#include <srt/srt.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "srt/rtp_frames.h"
#include "ts/ts.h"

namespace tavo::srt {
namespace {

// Bounds each epoll wait, so the loop rechecks running_, retries and statistics at least every 10
// ms, and Stop's join returns soon after running_ is cleared.
constexpr int kWaitMs = 10;
// The wait after a failed or ended call, or a listener that failed to open, before the next
// attempt.
constexpr uint32_t kRetryMs = 1000;
constexpr uint32_t kStatsMs = 1000;
constexpr int kConnectTimeoutMs = 3000;
// One refusal line per this many milliseconds; the others are counted into the next line.
constexpr uint32_t kRefusalLogMs = 2000;
// The size of one datagram read from the codec; recv truncates a longer datagram.
constexpr size_t kLoopbackPacket = 4096;
// Each SRT message carries exactly this many bytes of the muxed stream.
constexpr size_t kMessageBytes = ts::kTsMessageBytes;
// The SSRC of the packets handed to the codec (any fixed value: one stream per link).
constexpr uint32_t kLinkSsrc = 0x53525431;

// Formats host:port, with an IPv6 host in brackets; a null pointer or another address family gives
// "?".
std::string AddressText(const sockaddr* a) {
    if (!a)
        return "?";
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (a->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (a->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return "?";
}

// Samples per channel of one Opus packet (from its table-of-contents byte).
int OpusSamples(std::span<const uint8_t> p) {
    if (p.empty())
        return 0;
    // The top five bits are the configuration, and durations are counted in 2.5 ms steps.
    // Configurations 0–11 give 10, 20, 40 or 60 ms, 12–15 give 10 or 20 ms, and 16–31 give 2.5, 5,
    // 10 or 20 ms.
    const int config = p[0] >> 3;
    int frame;  // in 1/400 s (2.5 ms)
    if (config < 12)
        frame = (config & 3) == 0 ? 4 : (config & 3) == 1 ? 8 : (config & 3) == 2 ? 16 : 24;
    else if (config < 16)
        frame = (config & 1) ? 8 : 4;
    else
        frame = 1 << (config & 3);
    int frames = 1;
    // The low two bits give the frame count: 0 means one frame, 1 and 2 mean two, and 3 puts the
    // count in the low six bits of the next byte.
    switch (p[0] & 3) {
        case 0:
            break;
        case 3:
            frames = p.size() > 1 ? (p[1] & 0x3F) : 1;
            break;
        default:
            frames = 2;
    }
    // There are 120 samples per 2.5 ms at 48 kHz, so a table-of-contents byte of 0xFC
    // (configuration 31, one frame) gives 8 × 1 × 120 = 960.
    return frame * frames * 120;
}

// Samples per channel of one frame, used to advance the muxer's pts. For PCM the count comes from
// the frame's length, so 1440 bytes of 16-bit stereo give 360.
int FrameSamples(const FrameFormat& f, std::span<const uint8_t> frame) {
    switch (f.audio) {
        case ts::TsAudio::AacAdts:
            return 1024;
        case ts::TsAudio::Mp2:
            return 1152;
        case ts::TsAudio::Opus:
            return OpusSamples(frame);
        case ts::TsAudio::S302m: {
            const int bytes = (f.bitsPerSample == 24 ? 3 : 2) * std::max(f.channels, 1);
            return static_cast<int>(frame.size()) / bytes;
        }
    }
    return 0;
}

// Compares 32-bit tick counts across wrap-around: the result is true when a is at or after b by
// less than half the range. With a = 5 and b = 0xFFFFFFF0 the difference is 21, so the result is
// true.
bool Later(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) >= 0;
}

// Takes the first getaddrinfo result, IPv4 or IPv6, passing the port as a numeric service string;
// returns false when nothing resolves.
bool Resolve(const std::string& host, int port, sockaddr_storage& out, int& length) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res)
        return false;
    std::memcpy(&out, res->ai_addr, res->ai_addrlen);
    length = static_cast<int>(res->ai_addrlen);
    freeaddrinfo(res);
    return true;
}

}  // namespace

struct SrtLink::Worker {
    explicit Worker(SrtLink& link)
        : link(link),
          framer(kLinkSsrc),
          demuxer([this](const ts::TsFrame& f) { Received(f); }),
          packet(kLoopbackPacket),
          message(1500) {}

    SrtLink& link;
    // The SRT epoll container, holding the loopback socket plus the listener and data sockets as
    // they come and go.
    int eid = -1;
    SRTSOCKET listener = SRT_INVALID_SOCK;
    // The one media socket: an accepted caller in listener mode, or otherwise the calling socket,
    // for which connecting stays true until the call completes.
    SRTSOCKET data = SRT_INVALID_SOCK;
    bool connecting = false;
    // Set once LinkLost has been reported for a run of failed calls, so repeated retries report it
    // only once; cleared when a call connects.
    bool lossReported = false;
    bool everConnected = false;
    uint32_t retryAt = 0;
    uint32_t statsAt = 0;
    // Atomic because OnListen reads it on the library's thread to turn away a second caller before
    // its handshake completes.
    std::atomic<bool> callerHeld{false};
    // Refusals (the listener callback runs on the library's thread).
    std::mutex refusalLock;
    // A value of 0 means nothing has been logged yet; Refuse stores ticks with the low bit set, so
    // a real tick is never 0.
    uint32_t refusalLoggedAt = 0;
    int refusalsUnlogged = 0;

    std::unique_ptr<ts::TsMuxer> muxer;
    FrameFormat muxFormat;
    bool unsupportedLogged = false;
    // Presentation time in samples, restarted with each new muxer.
    int64_t pts = 0;
    RtpFramer framer;
    ts::TsDemuxer demuxer;
    // These two fields limit StreamRefused to at most once per 10 s while the demuxer keeps
    // rejecting messages.
    uint32_t refusedNoticeAt = 0;
    bool refusedNoticeSent = false;
    // The codec's loopback address, where Received sends the rebuilt RTP packets.
    sockaddr_in codecAddress{};
    std::vector<uint8_t> packet;
    std::vector<uint8_t> message;

    void Run();
    bool Configure(SRTSOCKET s, bool listening);
    void OpenListener();
    void StartCall();
    void CallEnded(const char* what);
    void DataEnded(const char* what);
    void Accept();
    void FromCodec();
    void FromPeer();
    void SendPending();
    void Received(const ts::TsFrame& frame);
    void Statistics(uint32_t now);
    void Refuse(const std::string& line);
    static int OnListen(void* opaque, SRTSOCKET ns, int hsVersion, const sockaddr* peer,
                        const char* streamId);
};

SrtLink::SrtLink(const SrtLinkConfig& config, SrtLinkHooks& hooks)
    : config_(config), hooks_(hooks) {}

SrtLink::~SrtLink() {
    Stop();
}

// Binds a non-blocking UDP socket to an ephemeral loopback port with 1 MiB buffers and returns
// that port, or 0 on failure. Start refuses to run until this has succeeded, and a second call
// replaces the earlier socket.
int SrtLink::OpenLoopback() {
    if (loopbackFd_ >= 0)
        ::close(loopbackFd_);
    loopbackFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (loopbackFd_ < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const int size = 1 << 20;
    ::setsockopt(loopbackFd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(loopbackFd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // Binding to port 0 lets the system pick the port, and getsockname reads back which one it
    // chose.
    if (::bind(loopbackFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(loopbackFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(loopbackFd_);
        loopbackFd_ = -1;
        return 0;
    }
    return ntohs(a.sin_port);
}

bool SrtLink::Start(int codecPort) {
    // Start needs the loopback socket and no running thread.
    if (running_.load() || loopbackFd_ < 0)
        return false;
    // srt_startup is paired with the srt_cleanup in Stop, which runs only when a thread was
    // started.
    if (srt_startup() < 0) {
        Log("SRT: the library did not start: %s", srt_getlasterror_str());
        return false;
    }
    codecPort_ = codecPort;
    stats_.latencyMs = config_.latencyMs;
    worker_ = std::make_unique<Worker>(*this);
    // Filled in before the thread starts, so the thread reads it without a lock.
    worker_->codecAddress.sin_family = AF_INET;
    worker_->codecAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    worker_->codecAddress.sin_port = htons(static_cast<uint16_t>(codecPort));
    running_.store(true);
    thread_ = std::thread([this] { worker_->Run(); });
    return true;
}

void SrtLink::Stop() {
    // Clearing running_ ends the loop within about kWaitMs. The join comes before srt_cleanup
    // because the thread closes its SRT sockets on the way out. A second call finds no joinable
    // thread and only resets the rest.
    if (thread_.joinable()) {
        running_.store(false);
        thread_.join();
        srt_cleanup();
    }
    worker_.reset();
    if (loopbackFd_ >= 0) {
        ::close(loopbackFd_);
        loopbackFd_ = -1;
    }
    stats_.state = static_cast<int>(LinkState::Off);
}

std::string SrtLink::PeerText() const {
    // peer_ is written by the link's thread and read from other threads.
    std::lock_guard<std::mutex> hold(peerLock_);
    return peer_;
}

void SrtLink::Worker::Run() {
    eid = srt_epoll_create();
    // Lets the wait run while the container holds no SRT socket, which is the case before a
    // listener or call exists.
    srt_epoll_set(eid, SRT_EPOLL_ENABLE_EMPTY);
    int events = SRT_EPOLL_IN;
    // The loopback socket joins as a system socket, so it is reported in sysReady.
    srt_epoll_add_ssock(eid, link.loopbackFd_, &events);
    const SrtTarget& t = link.config_.target;
    Log("SRT %s %s:%d, latency %d ms%s%s", ModeName(t.mode), t.host.empty() ? "*" : t.host.c_str(),
        t.port, link.config_.latencyMs, link.config_.passphrase.empty() ? "" : ", encrypted",
        link.config_.streamId.empty() ? "" : ", with a stream id");
    link.stats_.state = static_cast<int>(LinkState::Waiting);
    if (t.mode == SrtMode::Listener)
        OpenListener();

    SRTSOCKET ready[4];
    SYSSOCKET sysReady[2];
    while (link.running_.load()) {
        const uint32_t now = TickCount();
        // Caller and rendezvous modes call again once retryAt passes with no data socket; listener
        // mode reopens a listener that failed to open.
        if (t.mode != SrtMode::Listener && data == SRT_INVALID_SOCK && Later(now, retryAt))
            StartCall();
        if (t.mode == SrtMode::Listener && listener == SRT_INVALID_SOCK && Later(now, retryAt))
            OpenListener();
        // The counts are in-out values, capacities going in and ready counts coming out, so they
        // are reset on each pass.
        int rn = 4;
        int wn = 4;
        SRTSOCKET writable[4];
        int srn = 2;
        const int n = srt_epoll_wait(eid, ready, &rn, writable, &wn, kWaitMs, sysReady, &srn,
                                     nullptr, nullptr);
        if (n > 0) {
            for (int i = 0; i < srn; ++i)
                if (sysReady[i] == link.loopbackFd_)
                    FromCodec();
            // The data socket can be both readable and writable while a call connects, so FromPeer
            // runs only once per pass.
            bool dataSeen = false;
            for (int i = 0; i < rn + wn; ++i) {
                const SRTSOCKET s = i < rn ? ready[i] : writable[i - rn];
                if (s == listener && s != SRT_INVALID_SOCK)
                    Accept();
                else if (s == data && s != SRT_INVALID_SOCK && !dataSeen) {
                    dataSeen = true;
                    FromPeer();
                }
            }
        }
        // Runs on every pass; statsAt limits the real work to once per kStatsMs.
        Statistics(TickCount());
    }
    // The sockets are closed on this thread before the container is released and before Stop's
    // srt_cleanup.
    if (data != SRT_INVALID_SOCK)
        srt_close(data);
    if (listener != SRT_INVALID_SOCK)
        srt_close(listener);
    srt_epoll_release(eid);
}

// Applies live transfer mode, non-blocking sends and receives, the latency and the connect
// timeout, then the passphrase, stream id and rendezvous options as the configuration asks. The &&
// chain stops at the first refused option; that failure is logged, and the caller closes the
// socket.
bool SrtLink::Worker::Configure(SRTSOCKET s, bool listening) {
    const SrtLinkConfig& c = link.config_;
    const SRT_TRANSTYPE live = SRTT_LIVE;
    const int no = 0;
    const int yes = 1;
    const int latency = c.latencyMs;
    const int timeout = kConnectTimeoutMs;
    bool ok = srt_setsockflag(s, SRTO_TRANSTYPE, &live, sizeof live) == 0 &&
              srt_setsockflag(s, SRTO_RCVSYN, &no, sizeof no) == 0 &&
              srt_setsockflag(s, SRTO_SNDSYN, &no, sizeof no) == 0 &&
              srt_setsockflag(s, SRTO_LATENCY, &latency, sizeof latency) == 0 &&
              srt_setsockflag(s, SRTO_CONNTIMEO, &timeout, sizeof timeout) == 0;
    if (ok && !c.passphrase.empty()) {
        // A 16-byte key length (AES-128).
        const int keyLength = 16;
        ok = srt_setsockflag(s, SRTO_PBKEYLEN, &keyLength, sizeof keyLength) == 0 &&
             srt_setsockflag(s, SRTO_PASSPHRASE, c.passphrase.c_str(),
                             static_cast<int>(c.passphrase.size())) == 0;
        // A listener takes the handshake of a caller whose passphrase differs, so that it can
        // say who tried, and then closes that connection itself.
        if (ok && listening)
            ok = srt_setsockflag(s, SRTO_ENFORCEDENCRYPTION, &no, sizeof no) == 0;
    }
    // Only a calling side sends the stream id; a listener checks the caller's stream id in
    // OnListen instead.
    if (ok && !listening && !c.streamId.empty())
        ok = srt_setsockflag(s, SRTO_STREAMID, c.streamId.c_str(),
                             static_cast<int>(c.streamId.size())) == 0;
    if (ok && c.target.mode == SrtMode::Rendezvous)
        ok = srt_setsockflag(s, SRTO_RENDEZVOUS, &yes, sizeof yes) == 0;
    if (!ok)
        Log("SRT: socket option refused: %s", srt_getlasterror_str());
    return ok;
}

void SrtLink::Worker::OpenListener() {
    // Set first, so that every return below holds off Run's next attempt by kRetryMs.
    retryAt = TickCount() + kRetryMs;
    const SrtTarget& t = link.config_.target;
    SRTSOCKET s = srt_create_socket();
    if (s == SRT_INVALID_SOCK || !Configure(s, true)) {
        if (s != SRT_INVALID_SOCK)
            srt_close(s);
        return;
    }
    // Every address, IPv6 and IPv4 alike.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(static_cast<uint16_t>(t.port));
    // With IPV6ONLY off, the IPv6 wildcard also accepts IPv4 callers.
    const int v6only = 0;
    srt_setsockflag(s, SRTO_IPV6ONLY, &v6only, sizeof v6only);
    // When the IPv6 bind fails, a fresh, reconfigured socket binds the IPv4 wildcard (a zeroed
    // address) on the same port.
    if (srt_bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        sockaddr_in any4{};
        any4.sin_family = AF_INET;
        any4.sin_port = htons(static_cast<uint16_t>(t.port));
        srt_close(s);
        s = srt_create_socket();
        if (s == SRT_INVALID_SOCK || !Configure(s, true) ||
            srt_bind(s, reinterpret_cast<sockaddr*>(&any4), sizeof any4) != 0) {
            Log("SRT: can not listen on port %d: %s", t.port, srt_getlasterror_str());
            if (s != SRT_INVALID_SOCK)
                srt_close(s);
            return;
        }
    }
    // Registered before srt_listen so the callback sees every handshake. The Worker pointer
    // outlives the listener because Run closes the listener before it returns and Stop joins
    // before resetting worker_.
    srt_listen_callback(s, &Worker::OnListen, this);
    // A backlog of 4 pending connections.
    if (srt_listen(s, 4) != 0) {
        Log("SRT: can not listen on port %d: %s", t.port, srt_getlasterror_str());
        srt_close(s);
        return;
    }
    // A readable listener means a caller is waiting for srt_accept.
    const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    srt_epoll_add_usock(eid, s, &events);
    listener = s;
    Log("SRT listening on port %d", t.port);
}

// Runs on the library's thread during a caller's handshake, and returning -1 rejects the caller
// with the reason set. It reads only the atomic callerHeld and the fixed configuration, then calls
// Refuse, which takes its own lock.
int SrtLink::Worker::OnListen(void* opaque, SRTSOCKET ns, int, const sockaddr* peer,
                              const char* streamId) {
    auto* w = static_cast<Worker*>(opaque);
    const std::string from = AddressText(peer);
    if (w->callerHeld.load()) {
        srt_setrejectreason(ns, SRT_REJX_OVERLOAD);
        w->Refuse("SRT: refused a second caller from " + from);
        return -1;
    }
    const std::string& wanted = w->link.config_.streamId;
    // A caller without a stream id compares as empty, and when no id is configured any caller is
    // admitted.
    if (!wanted.empty() && wanted != (streamId ? streamId : "")) {
        srt_setrejectreason(ns, SRT_REJX_BAD_REQUEST);
        w->Refuse("SRT: refused a caller from " + from + " with another stream id");
        return -1;
    }
    return 0;
}

// Logs at most one refusal line per kRefusalLogMs and counts the rest into the next line. If a
// line was logged at tick 1000, refusals at 1500 and 2500 are counted (2500 is before 3000), and
// one at 3100 logs "(and 2 more refused)".
void SrtLink::Worker::Refuse(const std::string& line) {
    ++link.stats_.refused;
    std::lock_guard<std::mutex> hold(refusalLock);
    const uint32_t now = TickCount();
    if (refusalLoggedAt != 0 && !Later(now, refusalLoggedAt + kRefusalLogMs)) {
        ++refusalsUnlogged;
        return;
    }
    if (refusalsUnlogged > 0)
        Log("%s (and %d more refused)", line.c_str(), refusalsUnlogged);
    else
        Log("%s", line.c_str());
    refusalsUnlogged = 0;
    refusalLoggedAt = now | 1u;
}

void SrtLink::Worker::Accept() {
    sockaddr_storage from{};
    int length = sizeof from;
    // A failed accept leaves the listener as it was.
    const SRTSOCKET s = srt_accept(listener, reinterpret_cast<sockaddr*>(&from), &length);
    if (s == SRT_INVALID_SOCK)
        return;
    const std::string peer = AddressText(reinterpret_cast<sockaddr*>(&from));
    // Backs up the check in OnListen for a caller that got past it before callerHeld was set.
    if (data != SRT_INVALID_SOCK) {
        Refuse("SRT: refused a second caller from " + peer);
        srt_close(s);
        return;
    }
    // The listener does not enforce encryption (see Configure), so the key state decides here. An
    // unsecured state means the caller sent no passphrase, and any other non-secured state means a
    // wrong one; km stays unsecured if the flag can not be read.
    if (!link.config_.passphrase.empty()) {
        int km = SRT_KM_S_UNSECURED;
        int kmLength = sizeof km;
        srt_getsockflag(s, SRTO_KMSTATE, &km, &kmLength);
        if (km != SRT_KM_S_SECURED) {
            Refuse("SRT: refused a caller from " + peer +
                   (km == SRT_KM_S_UNSECURED ? ": no passphrase" : ": wrong passphrase"));
            srt_close(s);
            return;
        }
    }
    data = s;
    // Set only after all the checks pass, and from then on OnListen refuses further callers.
    callerHeld.store(true);
    const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    srt_epoll_add_usock(eid, s, &events);
    {
        std::lock_guard<std::mutex> hold(link.peerLock_);
        link.peer_ = peer;
    }
    link.stats_.ClearLinkFigures();
    link.stats_.state = static_cast<int>(LinkState::Connected);
    everConnected = true;
    // Reset so that bytes left over from an earlier peer do not run into this peer's stream.
    demuxer.Reset();
    Log("SRT caller %s connected", peer.c_str());
}

void SrtLink::Worker::StartCall() {
    // Set first, so each early return waits kRetryMs before Run calls again.
    retryAt = TickCount() + kRetryMs;
    const SrtTarget& t = link.config_.target;
    sockaddr_storage to{};
    int toLength = 0;
    if (!Resolve(t.host, t.port, to, toLength)) {
        // A name that does not resolve reports LinkLost once, not on every retry.
        if (!lossReported) {
            Log("SRT: can not resolve %s", t.host.c_str());
            lossReported = true;
            link.hooks_.LinkLost();
        }
        return;
    }
    const SRTSOCKET s = srt_create_socket();
    if (s == SRT_INVALID_SOCK || !Configure(s, false)) {
        if (s != SRT_INVALID_SOCK)
            srt_close(s);
        return;
    }
    // Rendezvous binds the local side to the same port as the far side, in the target's address
    // family.
    if (t.mode == SrtMode::Rendezvous) {
        sockaddr_storage local{};
        if (to.ss_family == AF_INET6) {
            auto* l6 = reinterpret_cast<sockaddr_in6*>(&local);
            l6->sin6_family = AF_INET6;
            l6->sin6_addr = in6addr_any;
            l6->sin6_port = htons(static_cast<uint16_t>(t.port));
        } else {
            auto* l4 = reinterpret_cast<sockaddr_in*>(&local);
            l4->sin_family = AF_INET;
            l4->sin_port = htons(static_cast<uint16_t>(t.port));
        }
        const int localLength =
            to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (srt_bind(s, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
            Log("SRT: can not bind port %d: %s", t.port, srt_getlasterror_str());
            srt_close(s);
            return;
        }
    }
    // Added with OUT before the non-blocking connect, so the call's completion or failure wakes
    // the loop and FromPeer can finish it.
    const int events = SRT_EPOLL_IN | SRT_EPOLL_OUT | SRT_EPOLL_ERR;
    srt_epoll_add_usock(eid, s, &events);
    if (srt_connect(s, reinterpret_cast<sockaddr*>(&to), toLength) == SRT_ERROR) {
        Log("SRT: connect to %s:%d failed: %s", t.host.c_str(), t.port, srt_getlasterror_str());
        srt_close(s);
        return;
    }
    data = s;
    connecting = true;
    {
        std::lock_guard<std::mutex> hold(link.peerLock_);
        link.peer_ = AddressText(reinterpret_cast<sockaddr*>(&to));
    }
}

// Closes a calling socket that failed or ended and schedules the next call after kRetryMs.
void SrtLink::Worker::CallEnded(const char* what) {
    // Read before srt_close releases the socket.
    const int reason = srt_getrejectreason(data);
    srt_epoll_remove_usock(eid, data);
    srt_close(data);
    data = SRT_INVALID_SOCK;
    connecting = false;
    link.stats_.state = static_cast<int>(LinkState::Waiting);
    retryAt = TickCount() + kRetryMs;
    const std::string peer = link.PeerText();
    if (reason == SRT_REJ_BADSECRET || reason == SRT_REJ_UNSECURE) {
        // Said every time: the far side keeps refusing until someone fixes a passphrase.
        Refuse("SRT: " + peer + " refused the passphrase (wrong passphrase)");
    } else if (!lossReported) {
        Log("SRT %s %s: %s", what, peer.c_str(), srt_rejectreason_str(reason));
    }
    // LinkLost fires once per run of failures, and FromPeer clears lossReported on the next
    // connection.
    if (!lossReported) {
        lossReported = true;
        link.hooks_.LinkLost();
    }
}

// In listener mode only the caller's socket is closed, and the listener stays open. callerHeld is
// cleared so the next caller is admitted, and LinkLost fires for each lost caller.
void SrtLink::Worker::DataEnded(const char* what) {
    if (link.config_.target.mode != SrtMode::Listener) {
        CallEnded(what);
        return;
    }
    Log("SRT caller %s %s", link.PeerText().c_str(), what);
    srt_epoll_remove_usock(eid, data);
    srt_close(data);
    data = SRT_INVALID_SOCK;
    callerHeld.store(false);
    link.stats_.state = static_cast<int>(LinkState::Waiting);
    link.hooks_.LinkLost();
}

// Drains the loopback socket until recv finds nothing, turning each packet's frame into
// transport-stream messages. Empty and Malformed packets are skipped silently; Unsupported ones
// are logged once.
void SrtLink::Worker::FromCodec() {
    for (;;) {
        const ssize_t got = ::recv(link.loopbackFd_, packet.data(), packet.size(), MSG_DONTWAIT);
        if (got <= 0)
            return;
        std::span<const uint8_t> frame;
        FrameFormat format;
        const FrameResult r = FrameFromRtp(
            std::span<const uint8_t>(packet.data(), static_cast<size_t>(got)), frame, format);
        if (r == FrameResult::Unsupported) {
            if (!unsupportedLogged)
                Log("SRT: this codec is not carried in a transport stream; choose AAC, MP2, "
                    "Opus, L16 or L24");
            unsupportedLogged = true;
            continue;
        }
        if (r != FrameResult::Frame)
            continue;
        // A new muxer is made for the first frame and for any format change, and pts restarts from
        // 0.
        if (!muxer || !(format == muxFormat)) {
            ts::TsMuxConfig mc;
            mc.audio = format.audio;
            mc.sampleRate = format.sampleRate;
            mc.channels = format.channels;
            // Coded audio has a bitsPerSample of 0 and is given 16 here.
            mc.bitsPerSample = format.bitsPerSample == 0 ? 16 : format.bitsPerSample;
            mc.serviceName = link.config_.serviceName;
            mc.providerName = link.config_.providerName;
            std::string error;
            muxer = ts::TsMuxer::Create(mc, &error);
            muxFormat = format;
            pts = 0;
            // With no muxer, the next frame tries again because !muxer still holds.
            if (!muxer) {
                Log("SRT: transport stream of %s refused: %s", ts::TsAudioName(format.audio),
                    error.c_str());
                continue;
            }
            Log("SRT: sending %s %d Hz %d ch in a transport stream", ts::TsAudioName(format.audio),
                format.sampleRate, format.channels);
        }
        // pts advances only for frames the muxer accepted.
        if (muxer->Write(frame, pts))
            pts += FrameSamples(format, frame);
        SendPending();
    }
}

// Sends the muxer's output in whole messages of kMessageBytes and keeps any shorter tail for the
// next frame. Bytes are consumed even when no socket is connected or a send fails, so output
// produced while the link is down is dropped rather than queued.
void SrtLink::Worker::SendPending() {
    std::span<const uint8_t> pending = muxer->Pending();
    const bool connected = data != SRT_INVALID_SOCK && !connecting;
    while (pending.size() >= kMessageBytes) {
        if (connected) {
            if (srt_sendmsg2(data, reinterpret_cast<const char*>(pending.data()),
                             static_cast<int>(kMessageBytes), nullptr) != SRT_ERROR)
                ++link.stats_.messagesSent;
        }
        muxer->Consume(kMessageBytes);
        pending = muxer->Pending();
    }
}

void SrtLink::Worker::FromPeer() {
    // While a call is connecting, a wake-up means the call has completed or failed.
    if (connecting) {
        const SRT_SOCKSTATUS st = srt_getsockstate(data);
        if (st == SRTS_CONNECTED) {
            connecting = false;
            lossReported = false;
            everConnected = true;
            const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
            // Drops OUT from the subscription so a writable socket no longer wakes the wait on
            // every pass.
            srt_epoll_update_usock(eid, data, &events);
            link.stats_.ClearLinkFigures();
            link.stats_.state = static_cast<int>(LinkState::Connected);
            demuxer.Reset();
            Log("SRT connected to %s", link.PeerText().c_str());
        } else if (st != SRTS_CONNECTING) {
            // Any state other than connected or connecting ends the call.
            CallEnded("call to");
        }
        return;
    }
    // Reads every waiting message. SRT_EASYNCRCV is the non-blocking "nothing more" signal, and
    // any other error ends the link.
    for (;;) {
        const int got = srt_recvmsg(data, reinterpret_cast<char*>(message.data()),
                                    static_cast<int>(message.size()));
        if (got == SRT_ERROR) {
            if (srt_getlasterror(nullptr) != SRT_EASYNCRCV)
                DataEnded("link broken with");
            return;
        }
        if (got == 0)
            return;
        ++link.stats_.messagesReceived;
        // A message the demuxer rejects raises StreamRefused at most once per 10 s; frames the
        // demuxer accepts come back through Received.
        if (!demuxer.Feed(std::span<const uint8_t>(message.data(), static_cast<size_t>(got)))) {
            const uint32_t now = TickCount();
            if (!refusedNoticeSent || Later(now, refusedNoticeAt + 10000)) {
                refusedNoticeSent = true;
                refusedNoticeAt = now;
                link.hooks_.StreamRefused(demuxer.Error());
            }
        }
    }
}

// Each demuxed frame becomes one or more of the codec's RTP packets, sent to its loopback port
// without waiting; a failed send loses that packet.
void SrtLink::Worker::Received(const ts::TsFrame& frame) {
    framer.Frame(frame, [this](std::span<const uint8_t> p) {
        ::sendto(link.loopbackFd_, p.data(), p.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&codecAddress), sizeof codecAddress);
    });
}

// Once per kStatsMs, while a connection is up, copies the library's counters into stats_.
void SrtLink::Worker::Statistics(uint32_t now) {
    if (!Later(now, statsAt))
        return;
    statsAt = now + kStatsMs;
    if (data == SRT_INVALID_SOCK || connecting)
        return;
    SRT_TRACEBSTATS perf{};
    // Cumulative figures (clear = 0) together with the current rates (instantaneous = 1).
    if (srt_bistats(data, &perf, 0, 1) != 0)
        return;
    SrtStatistics& s = link.stats_;
    // The RTT is stored in tenths of a millisecond, so 12.34 ms gives 123; the rates go from
    // Mbit/s to kbit/s, so 2.5 gives 2500.
    s.rttMs10 = static_cast<int>(perf.msRTT * 10.0);
    s.retransmitted = perf.pktRetransTotal;
    s.lost = perf.pktRcvLossTotal;
    s.dropped = static_cast<int64_t>(perf.pktRcvDropTotal) + perf.pktSndDropTotal;
    s.sendKbps = static_cast<int>(perf.mbpsSendRate * 1000.0);
    s.receiveKbps = static_cast<int>(perf.mbpsRecvRate * 1000.0);
}

}  // namespace tavo::srt
