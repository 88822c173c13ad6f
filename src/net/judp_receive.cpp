// JUDPAudio: the receive thread (drain the sockets into the store, learn peers, wake the
// playout) and the line events.
#include <errno.h>
#include <time.h>
// After time.h: the error queue header needs struct timespec.
#include <linux/errqueue.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <cstring>

#include "core/clock.h"
#include "core/log.h"
#include "core/station_kind.h"
#include "net/judp_audio.h"
#include "net/judp_private.h"
#include "net/net_messages.h"

namespace tavo::net {

namespace {

// One pass waits at most this long for a datagram (instead of sleeping, then polling).
constexpr int kPassMs = 5;
constexpr int kReceivePriority = 10;
std::atomic<bool> gPriorityRefusalLogged{false};

void RaisePriority() {
    sched_param param{};
    param.sched_priority = kReceivePriority;
    const int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (err != 0 && !gPriorityRefusalLogged.exchange(true))
        Log("Receive thread: real-time priority refused (%s), running at normal priority",
            std::strerror(err));
}

uint32_t SsrcOf(const uint8_t* datagram, int length) {
    if (length < 12)
        return 0;
    return static_cast<uint32_t>(datagram[8]) | static_cast<uint32_t>(datagram[9]) << 8 |
           static_cast<uint32_t>(datagram[10]) << 16 | static_cast<uint32_t>(datagram[11]) << 24;
}

}  // namespace

struct JUDPAudio::PollSet {
    pollfd fds[2 * kMaxSocketPairs] = {};
    int count = 0;
};

void JUDPAudio::ReceiveLoop() {
    RaisePriority();
    judp::LogAddress("source_sin", reinterpret_cast<const sockaddr*>(&source_sin_));
    // The sockets do not change while the thread runs: the stop closes them after it ended.
    PollSet set;
    for (int i = 0; i < kMaxSocketPairs && udpsocks_[i].udpsock >= 0; ++i) {
        if (udpsocks_[i].udpsock6 >= 0)
            set.fds[set.count++] = pollfd{udpsocks_[i].udpsock6, POLLIN, 0};
        set.fds[set.count++] = pollfd{udpsocks_[i].udpsock, POLLIN, 0};
    }
    while (set.count > 0 && running_.load()) ReceivePass(set);
    Log("DGD_STOPOK3");
    {
        std::lock_guard<std::mutex> lk(endMutex_);
        threadEnded_.store(true);
    }
    endCv_.notify_all();
}

void JUDPAudio::ReceivePass(PollSet& set) {
    int ready = ::poll(set.fds, static_cast<nfds_t>(set.count), kPassMs);
    messagePosted_ = false;
    // Drain everything waiting, then the pass ends.
    while (running_.load()) {
        if (ready < 0) {
            const int err = errno;
            if (err == EINTR)
                return;
            Log("DGE_SELECT %d", err);
            std::lock_guard<std::recursive_mutex> guard(lock_);
            hooks_.SetReceiveIndicator(kReceiveError);
            return;
        }
        if (ready == 0)
            return;
        bool received = false;
        for (int k = 0; k < set.count; ++k) {
            const short revents = set.fds[k].revents;
            if ((revents & POLLNVAL) != 0)
                return;  // closed by a stop that gave up waiting for this thread
            if ((revents & POLLERR) != 0)
                HandleSocketError(set.fds[k].fd);
            if ((revents & POLLIN) != 0) {
                received = true;
                if (!HandleDatagram(set.fds[k].fd))
                    return;
            }
        }
        // Only errors were pending: they are handled, nothing more to drain.
        if (!received)
            return;
        ready = ::poll(set.fds, static_cast<nfds_t>(set.count), 0);
    }
}

void JUDPAudio::HandleSocketError(int fd) {
    int err = 0;
    bool refused = false;
    // The ICMP errors queued on the socket; reading them clears the socket's error state.
    for (int k = 0; k < 16; ++k) {
        alignas(cmsghdr) char control[256];
        uint8_t data[64];
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
            const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
            if (!v4 && !v6)
                continue;
            sock_extended_err ee{};
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            if (ee.ee_errno != 0)
                err = static_cast<int>(ee.ee_errno);
            refused = refused || ee.ee_errno == ECONNREFUSED;
        }
    }
    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending != 0) {
        err = pending;
        refused = refused || pending == ECONNREFUSED;
    }
    if (err == 0)
        return;
    Log("DGE_SELECT %d", err);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (refused)
        PortUnreachable();
    hooks_.SetReceiveIndicator(kReceiveError);
}

bool JUDPAudio::HandleDatagram(int fd) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int n = store_.ChooseSlot();
    uint8_t* slot = store_.Slot(n);
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC: the result is the datagram's real length, so an oversized one is seen.
    const ssize_t got = ::recvfrom(fd, slot, MAXUDPRECMSGSIZE, MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got < 0 || got > static_cast<ssize_t>(MAXUDPRECMSGSIZE)) {
        const int err = got < 0 ? errno : EMSGSIZE;
        if (err == EAGAIN || err == EWOULDBLOCK)
            return true;
        LogAt(2, "recvfrom error %d,n=%d", err, static_cast<int>(got));
        return false;
    }
    const int length = static_cast<int>(got);

    const bool fromV6 = from.ss_family == AF_INET6;
    if (fromV6)
        std::memcpy(&lastSender6_, &from, sizeof lastSender6_);
    else
        std::memcpy(&lastSender4_, &from, sizeof lastSender4_);
    const uint32_t ssrc = SsrcOf(slot, length);
    LogAt(2, "incoming SSRC=%d", static_cast<int>(ssrc));
    // Raw datagrams carry no stream id: their senders are known by address and port alone.
    const bool streamIds = !config_.check.raw && !IsRawKind(config_.protocol);
    const uint32_t key = streamIds ? ssrc : 0;

    bool ssrcKnown = false;
    int addressIndex = IsSipKind(config_.protocol) ? 1 : 0;
    for (int p = 0; p < kMaxPeers; ++p) {
        // Only an SSRC heard from a peer in use counts: the configured destination and the
        // free entries hold SSRC 0, which would let in a stranger sending 0.
        ssrcKnown = ssrcKnown ||
                    (streamIds && peers_[p].active && peers_[p].ssrcHeard && peers_[p].ssrc == key);
        const bool same = fromV6 ? judp::SameV6(peers_[p].v6, lastSender6_)
                                 : judp::SameV4(peers_[p].v4, lastSender4_);
        if (same)
            addressIndex = p + 1;
    }
    // A listener that holds a caller (back to learning after the caller restarted its stream)
    // waits for that caller; anyone else is a stranger until a reset frees the line.
    const bool callerHeld = isServer_.load() && peerCount_.load() > 0;
    const bool stranger = addressIndex == 0 && !ssrcKnown;

    const bool learning = hooks_.StreamLearning();
    const bool accepted =
        !hooks_.FilePlaying() && length > 12 &&
        (!hooks_.StreamExists() || (learning && !(callerHeld && stranger)) || !stranger);
    if (!accepted) {
        Log("size=%d,err=%d,adok=%d,scok=%d", length, 0, addressIndex, ssrcKnown ? 1 : 0);
        return true;
    }

    CheckOptions options = config_.check;
    options.raw = options.raw || IsRawKind(config_.protocol);
    const bool audioRunning = hooks_.AudioRunning();
    // A call's audio restarts in the call's format right after its stream began: packets of
    // that moment are dropped, they are no fault of the line.
    if (!audioRunning && IsSipKind(config_.protocol))
        return true;
    if (!audioRunning || !store_.Check(n, length, options, stream_, metadata_)) {
        if (addressIndex != 0)
            LineEvent(kLineEventLineError);
        return true;
    }
    hooks_.SetReceiveIndicator(kReceivePresent);
    WakePlayout();
    UpdateSenderStatistics(peers_, kMaxPeers, key, store_.Entry(n), TickCount());

    if (learning) {
        if (metadata_ != nullptr) {
            for (int r = 0; r < 16; ++r)
                if (metadata_->ReadIntake(scratch_, sizeof scratch_) == 0)
                    break;
        }
        if (addressIndex != 0) {
            peers_[addressIndex - 1].ssrc = key;
            peers_[addressIndex - 1].ssrcHeard = true;
        } else if (isServer_.load() && !callerHeld) {
            Log("saving SSRC=%d", static_cast<int>(key));
            if (IsRtpLikeKind(config_.protocol) && !ssrcKnown)
                loop_.Post(kMsgExternalStatus, kStatusNewSender, 0);
            Peer& p0 = peers_[0];
            p0 = Peer{};
            p0.ssrc = key;
            p0.ssrcHeard = true;
            if (fromV6)
                p0.v6 = lastSender6_;
            else
                p0.v4 = lastSender4_;
            p0.active = true;
            destinationIsIpv6_.store(fromV6);
            hooks_.PeerTaken(PeerAddressText(0));
            peerCount_.store(1);
            SetUpQos();
        }
    } else if (ssrcKnown && addressIndex == 0) {
        // A further sender of a known stream (another interface of the caller); the entries in
        // use, the configured destination first, are never given away.
        for (int p = 0; p < kMaxPeers; ++p) {
            if (peers_[p].active)
                continue;
            Log("saving at:%d , SSRC=%d", p, static_cast<int>(key));
            peers_[p] = Peer{};
            peers_[p].ssrc = key;
            peers_[p].ssrcHeard = true;
            if (fromV6)
                peers_[p].v6 = lastSender6_;
            else
                peers_[p].v4 = lastSender4_;
            peers_[p].active = true;
            peerCount_.store(p + 1);
            break;
        }
    } else if (streamIds && addressIndex != 0 && !ssrcKnown && isServer_.load()) {
        // The caller restarted its stream.
        LineEvent(kLineEventNewSsrc);
    }
    return true;
}

void JUDPAudio::WakePlayout() {
    if (messagePosted_)
        return;
    if (buffering_.load()) {
        LogAt(2, "Post warnon WOM");
    } else if (warn_.load()) {
        LogAt(2, "Post poston WOM");
    } else {
        return;  // steady playout: played buffers drive it
    }
    loop_.Post(MM_WOM_DONE, 0, 0);
    messagePosted_ = true;
}

void JUDPAudio::PortUnreachable() {
    // The far end of a call opens its media port when it has handled the answer, so our first
    // packets may meet a closed port; only a far end that was heard from can have gone away.
    if (IsSipKind(config_.protocol) && stream_.packetsAccepted.load() == 0)
        return;
    LineEvent(kLineEventConnectionReset);
}

void JUDPAudio::LineEvent(int code) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    store_.Reset();
    loop_.Post(kMsgLineEventNote, 0, 0);
    if (isServer_.load()) {
        // Back to learning: the side answers again once the caller's format is matched.
        stream_.ssrc.store(0);
        stream_.formatCode.store(-1);
        hooks_.SetReceiveIndicator(kReceiveNone);
        store_.Reset();
        buffering_.store(true);
        hooks_.StreamBackToLearning();
        sendingEnabled_.store(false);
        if (code != kLineEventNewSsrc) {
            for (Peer& p : peers_) p = Peer{};
            peerCount_.store(0);
        }
        return;
    }
    if (code < 0 || lineEventSignalled_)
        return;
    lineEventSignalled_ = true;
    if (IsSipKind(config_.protocol)) {
        loop_.Post(WM_COMMAND, kCommandTransmitOff, 0);
    } else {
        loop_.Post(WM_COMMAND, kCommandConnectOff, 0);
        loop_.Post(kMsgLineState, static_cast<uintptr_t>(code), config_.localPort);
    }
}

}  // namespace tavo::net
