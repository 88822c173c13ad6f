/*
 * Drives JUDPAudio end to end over loopback sockets. Each test builds one or more Sides, each
 * holding an object with its own fake hooks, received stream, serial metadata port and SNMP
 * counter. It starts them and exchanges RTP datagrams with them or with PlainSocket peers. Posted
 * messages reach the test only when WaitFor or DispatchPending runs the message loop, whose
 * handler copies each into seen_ for counting, and the captured log is searched for the texts the
 * transport writes. FakeHooks can hold the receive thread inside a pass, so several datagrams
 * arrive before that pass drains them.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/station_kind.h"
#include "core/text.h"
#include "net/judp_audio.h"
#include "net/net_messages.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "support/captured_log.h"
#include "support/skip.h"

namespace tavo::net {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// TransportHooks whose answers are plain atomics; the test flips them while the receive thread
// reads them, and PeerTaken records every learned address.
class FakeHooks : public TransportHooks {
  public:
    bool AudioRunning() const override { return audioRunning.load(); }
    bool FilePlaying() const override {
        // The armed gate fires on one call only: exchange clears it, so later passes run straight
        // through.
        if (gateArmed.exchange(false)) {
            // Holds the receive thread inside its pass while the test queues more datagrams.
            std::unique_lock<std::mutex> lk(gateMutex);
            gateEntered = true;
            gateCv.notify_all();
            // The 2 s limit lets the receive thread go on if the test never opens the gate.
            gateCv.wait_for(lk, std::chrono::seconds(2), [this] { return gateOpen; });
        }
        return filePlaying.load();
    }
    bool StreamExists() const override { return streamExists.load(); }
    bool StreamLearning() const override { return learning.load(); }
    // Also sets learning, so later calls to StreamLearning see the stream back in learning.
    void StreamBackToLearning() override {
        ++backToLearning;
        learning = true;
    }
    void SetReceiveIndicator(int state) override { indicator = state; }
    void PeerTaken(const std::string& address) override {
        std::lock_guard<std::mutex> lk(takenMutex);
        taken.push_back(address);
    }

    // Must be called before the datagram that should be held is sent, or the thread may pass
    // FilePlaying unheld.
    void ArmGate() {
        std::lock_guard<std::mutex> lk(gateMutex);
        gateEntered = false;
        gateOpen = false;
        gateArmed = true;
    }
    // Returns false if no receive pass reached FilePlaying within 2 s.
    bool WaitGateEntered() {
        std::unique_lock<std::mutex> lk(gateMutex);
        return gateCv.wait_for(lk, std::chrono::seconds(2), [this] { return gateEntered; });
    }
    void OpenGate() {
        std::lock_guard<std::mutex> lk(gateMutex);
        gateOpen = true;
        gateCv.notify_all();
    }
    std::vector<std::string> Taken() {
        std::lock_guard<std::mutex> lk(takenMutex);
        return taken;
    }

    std::atomic<bool> audioRunning{true};
    std::atomic<bool> filePlaying{false};
    std::atomic<bool> streamExists{true};
    std::atomic<bool> learning{true};
    // -1 marks that SetReceiveIndicator was never called.
    std::atomic<int> indicator{-1};
    std::atomic<int> backToLearning{0};

  private:
    // mutable because FilePlaying is const yet drives the gate.
    mutable std::atomic<bool> gateArmed{false};
    mutable std::mutex gateMutex;
    mutable std::condition_variable gateCv;
    mutable bool gateEntered = false;
    bool gateOpen = false;
    std::mutex takenMutex;
    std::vector<std::string> taken;
};

// A serial port that always has bytes waiting.
class BusyMetadataPort : public MetadataPort {
  public:
    void Open(const SerialSettings&) override {}
    void Close() override {}
    bool IsOpen() const override { return true; }
    // Yields one byte whenever capacity allows, so a drain loop stops only at its own limit; reads
    // counts the calls.
    size_t ReadIntake(uint8_t* dest, size_t capacity) override {
        ++reads;
        if (capacity > 0)
            dest[0] = 'x';
        return capacity > 0 ? 1 : 0;
    }
    void WriteReceivedMetadata(const uint8_t*, size_t) override {}
    std::atomic<int> reads{0};
};

// Counts Create and Free calls, so tests can see which kinds set up SNMP objects and that stop
// frees them.
class CountingSnmp : public SnmpObjects {
  public:
    void Create() override { ++created; }
    void Free() override { ++freed; }
    int created = 0;
    int freed = 0;
};

// An RTP datagram: version 2, payload type 96, the SSRC in the byte order the receive side
// reads it, `payload` bytes of `fill`.
Bytes Rtp(uint16_t seq, uint32_t ssrc, size_t payload, uint8_t fill) {
    // Fills every byte with fill first, then writes the 12-byte header over the front, leaving
    // payload bytes of fill.
    Bytes b(12 + payload, fill);
    // 0x80 is version 2 with no padding, extension or CSRC; byte 1 is payload type 96 with the
    // marker bit clear.
    b[0] = 0x80;
    b[1] = 96;
    // The sequence number goes big-endian; the timestamp bytes stay zero.
    b[2] = static_cast<uint8_t>(seq >> 8);
    b[3] = static_cast<uint8_t>(seq);
    for (int i = 4; i < 8; ++i) b[i] = 0;
    // The SSRC is written least significant byte first.
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(ssrc >> (8 * i));
    return b;
}

// IPv6 cases run only when a datagram socket can bind to ::1.
bool HaveIpv6Loopback() {
    const int s = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A plain datagram socket on loopback: the other end of a test.
class PlainSocket {
  public:
    PlainSocket(const std::string& address, int port) {
        // A colon in the address selects IPv6. The socket is bound at once, and ok() reports
        // whether both socket and bind worked.
        v6_ = address.find(':') != std::string::npos;
        fd_ = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        sockaddr_storage ss = Address(address, port);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), Length()) == 0;
    }
    ~PlainSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }
    int fd() const { return fd_; }
    // sin_port and sin6_port sit at the same offset, so reading through sockaddr_in serves both
    // families.
    int Port() const {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    // Errors are ignored; a lost datagram shows up as a missing receive on the other end.
    void SendTo(const std::string& address, int port, const Bytes& bytes) const {
        sockaddr_storage ss = Address(address, port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&ss), Length());
    }
    // One datagram, waiting at most 2 s; empty when none came.
    Bytes Receive(std::string* from = nullptr, int* tos = nullptr) const {
        // Polls first, so the non-blocking recvmsg below runs only once a datagram is waiting.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1)
            return {};
        Bytes buf(4096);
        sockaddr_storage ss{};
        iovec iov{buf.data(), buf.size()};
        // Room for ancillary data; the IP_TOS item arrives only if the socket enabled IP_RECVTOS.
        alignas(cmsghdr) char control[128];
        msghdr msg{};
        msg.msg_name = &ss;
        msg.msg_namelen = sizeof ss;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
        if (n < 0)
            return {};
        buf.resize(static_cast<size_t>(n));
        if (from) {
            char text[INET6_ADDRSTRLEN] = {};
            if (ss.ss_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, text,
                          sizeof text);
            else
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text,
                          sizeof text);
            *from = text;
        }
        // tos is left untouched when no IP_TOS item came.
        if (tos) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
                    *tos = *reinterpret_cast<const uint8_t*>(CMSG_DATA(c));
        }
        return buf;
    }

  private:
    // inet_pton's result is ignored, so unparsable text leaves the any address in place.
    sockaddr_storage Address(const std::string& address, int port) const {
        sockaddr_storage ss{};
        if (v6_) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        }
        return ss;
    }
    // Uses the length of the family chosen in the constructor.
    socklen_t Length() const { return v6_ ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

    int fd_ = -1;
    bool v6_ = false;
    bool ok_ = false;
};

// A port that is free for IPv4 and IPv6 at once (the transport binds both).
int FreePort() {
    // Takes an ephemeral IPv4 port, then tries the same number on an IPv6 any-address socket.
    // IPV6_V6ONLY keeps that bind from clashing with the IPv4 socket, which is still open.
    for (int attempt = 0; attempt < 50; ++attempt) {
        PlainSocket v4("0.0.0.0", 0);
        if (!v4.ok())
            continue;
        const int port = v4.Port();
        const int s6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
        // Without IPv6 support the IPv4 port alone is enough.
        if (s6 < 0)
            return port;
        const int on = 1;
        ::setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::bind(s6, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s6);
        // Both probe sockets are closed by the time the port is returned.
        if (ok)
            return port;
    }
    // 0 after 50 failed tries.
    return 0;
}

// One entry left as constructed, the same shape BuildInterfaceList gives a single-socket kind.
InterfaceList AnyInterface() {
    InterfaceList list;
    list.count = 1;
    return list;
}

InterfaceList LoopbackInterfaces(int count) {
    InterfaceList list;
    for (int i = 0; i < count; ++i)
        inet_pton(AF_INET, Format("127.0.0.%d", i + 1).c_str(), &list.entries[i].v4);
    list.count = count;
    return list;
}

class JudpAudioTest : public test::CapturedLogTest {
  protected:
    // Everything one JUDPAudio needs, kept together on the heap so the references handed to the
    // object stay valid as sides_ grows.
    struct Side {
        FakeHooks hooks;
        ReceivedStream stream;
        BusyMetadataPort metadata;
        CountingSnmp snmp;
        std::unique_ptr<JUDPAudio> udp;
        // Counts every datagram the stream accepted, duplicates included; FillCount counts only
        // the stored slots.
        uint32_t accepted() const { return stream.packetsAccepted.load(); }
    };

    void SetUp() override {
        CapturedLogTest::SetUp();
        // Messages are recorded only while the test dispatches the loop.
        loop_.SetHandler([this](const platform::Message& m) { seen_.push_back(m); });
    }
    void TearDown() override {
        // Destroys the transports before the captured log is torn down.
        sides_.clear();
        CapturedLogTest::TearDown();
    }

    // Remote and local port are given separately; in the tests below, equal ports with an empty
    // host make a listener.
    static UdpAudioConfig Config(const std::string& host, int remotePort, int localPort,
                                 int protocol = Stored(StationKind::Rtp)) {
        UdpAudioConfig c;
        c.protocol = protocol;
        c.host = host;
        c.remotePort = remotePort;
        c.localPort = localPort;
        return c;
    }

    // Builds without starting, for tests that check a failing or repeated StartThread.
    Side& Make(const UdpAudioConfig& config, const InterfaceList& list = AnyInterface()) {
        sides_.push_back(std::make_unique<Side>());
        Side& s = *sides_.back();
        s.udp = std::make_unique<JUDPAudio>(config, list, loop_, s.hooks, s.stream, &s.metadata,
                                            &s.snmp);
        return s;
    }
    // EXPECT rather than ASSERT: the Side is returned even when start fails.
    Side& Start(const UdpAudioConfig& config, const InterfaceList& list = AnyInterface()) {
        Side& s = Make(config, list);
        EXPECT_TRUE(s.udp->StartThread());
        return s;
    }

    // Dispatches the loop until pred holds, for at most 2 s.
    bool WaitFor(const std::function<bool()>& pred) {
        // Runs the loop between checks so posted messages land in seen_ while waiting, and does
        // one last dispatch and check after the deadline.
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (Clock::now() < end) {
            loop_.DispatchPending();
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        loop_.DispatchPending();
        return pred();
    }

    int Count(uint32_t msg) const {
        int n = 0;
        for (const auto& m : seen_) n += m.msg == msg;
        return n;
    }
    // Counts messages carrying a given wParam, such as a command or line event code.
    int Count(uint32_t msg, uintptr_t wParam) const {
        int n = 0;
        for (const auto& m : seen_) n += m.msg == msg && m.wParam == wParam;
        return n;
    }
    int CountLogged(const std::string& text) const {
        const std::string log = LogContents();
        int n = 0;
        // The search restarts one past each hit, so overlapping hits are counted too.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    bool Logged(const std::string& text) const {
        return LogContents().find(text) != std::string::npos;
    }

    platform::MessageLoop loop_;
    std::vector<platform::Message> seen_;
    std::vector<std::unique_ptr<Side>> sides_;
};

// A listening side learns its caller, stores the caller's packets once each and in order, and
// answers to the learned address, over IPv4 and IPv6.
TEST_F(JudpAudioTest, ListenerLearnsCallerStoresInOrderAndAnswers) {
    // The same exchange runs over IPv4 and IPv6 loopback; IPv6 is skipped when ::1 cannot be
    // bound.
    for (const std::string address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        if (address == "::1" && !HaveIpv6Loopback())
            continue;
        // Two distinct free ports: the listener uses p at both ends, and the caller sends to p
        // from q.
        const int p = FreePort();
        const int q = FreePort();
        ASSERT_NE(p, q);
        // An empty host makes the listener, which waits to learn its caller before it may send.
        Side& listener = Start(Config("", p, p));
        Side& caller = Start(Config(address, p, q));
        EXPECT_TRUE(listener.udp->IsServer());
        EXPECT_FALSE(listener.udp->SendingEnabled());
        EXPECT_FALSE(caller.udp->IsServer());
        EXPECT_TRUE(caller.udp->SendingEnabled());
        // Clears the start-up messages, so the counts below see only the exchange.
        seen_.clear();

        const uint32_t ssrc = 0xA1B2C3D4;
        // Sent out of order with 12 repeated, so the listener must reorder them and drop the
        // repeat.
        for (uint16_t seq : {10, 11, 13, 12, 14, 12}) {
            const Bytes b = Rtp(seq, ssrc, 20, static_cast<uint8_t>(seq));
            caller.udp->Send(b.data(), b.size());
        }
        // accepted counts all six datagrams; FillCount counts the five distinct sequence numbers
        // stored.
        ASSERT_TRUE(WaitFor([&] { return listener.accepted() == 6; }));
        EXPECT_EQ(listener.udp->FillCount(), 5);  // the second 12 was a duplicate
        uint8_t out[MAXUDPRECMSGSIZE];
        for (int seq = 10; seq <= 14; ++seq) {
            // Each payload is 20 bytes filled with its sequence number, so the first and last byte
            // show which packet came out.
            ASSERT_EQ(listener.udp->TakeNext(out), 20);
            EXPECT_EQ(out[0], seq);
            EXPECT_EQ(out[19], seq);
        }
        // 0 once every stored packet is taken.
        EXPECT_EQ(listener.udp->TakeNext(out), 0);

        EXPECT_EQ(listener.udp->PeerCount(), 1);
        EXPECT_EQ(listener.udp->PeerAddressText(0), address);
        EXPECT_EQ(listener.udp->peer(0).ssrc, ssrc);
        EXPECT_EQ(listener.udp->DestinationIsIpv6(), address == "::1");
        EXPECT_EQ(listener.hooks.Taken(), std::vector<std::string>{address});
        EXPECT_EQ(listener.hooks.indicator.load(), kReceivePresent);
        EXPECT_EQ(Count(kMsgExternalStatus, kStatusNewSender), 1);
        // Every learning datagram drains the serial port, at most 16 reads each.
        EXPECT_EQ(listener.metadata.reads.load(), 6 * 16);
        // The learned SSRC is logged as a signed int.
        EXPECT_TRUE(Logged(Format("saving SSRC=%d", static_cast<int>(ssrc))));

        // Once enabled, the listener's packets reach the caller, whose known peer gets the SSRC.
        listener.udp->EnableSending();
        // The answer carries another SSRC. The caller records it on its configured peer instead of
        // learning a new one, so PeerTaken stays unused there.
        const Bytes answer = Rtp(500, 0x01020304, 8, 0x55);
        listener.udp->Send(answer.data(), answer.size());
        ASSERT_TRUE(WaitFor([&] { return caller.accepted() == 1; }));
        ASSERT_EQ(caller.udp->TakeNext(out), 8);
        EXPECT_EQ(out[0], 0x55);
        EXPECT_EQ(caller.udp->peer(0).ssrc, 0x01020304u);
        EXPECT_EQ(caller.hooks.Taken().size(), 0u);
        EXPECT_EQ(listener.udp->PacketsSent(), 1u);
        sides_.clear();
    }
}

// A stranger never takes a stream, whatever it sends: SSRC 0 (what the configured destination
// and the free entries hold), another SSRC, or on raw UDP, which has no stream id, the very
// bytes of the caller. It is not stored, becomes no peer and gets nothing: a calling side
// keeps its destination, a listener the caller it learned, also while it waits for that
// caller's restarted stream.
TEST_F(JudpAudioTest, StrangersNeverTakeTheStream) {
    struct Case {
        const char* name;
        int kind;
        bool listener;  // else a calling side
        bool learning;  // the receive stream's state when the stranger sends
    } cases[] = {
        {"RtpCaller", Stored(StationKind::Rtp), false, false},
        {"RtpListener", Stored(StationKind::Rtp), true, false},
        {"RtpListenerRelearning", Stored(StationKind::Rtp), true, true},
        {"UdpCaller", Stored(StationKind::Udp), false, false},
        {"UdpListener", Stored(StationKind::Udp), true, false},
        {"UdpListenerRelearning", Stored(StationKind::Udp), true, true},
        {"ScRtpCaller", Stored(StationKind::ScRtp), false, false},
        {"ScRtpListener", Stored(StationKind::ScRtp), true, false},
        {"MulticastReceiver", Stored(StationKind::MulticastReceive), true, false},
        {"MulticastReceiverRelearning", Stored(StationKind::MulticastReceive), true, true},
        {"MulticastSource", Stored(StationKind::MulticastSource), false, false},
    };
    constexpr uint32_t kCallerSsrc = 0xA1B2C3D4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the log, so this case's log counts start at zero.
        WriteBytes(Path("log.txt"), {});
        PlainSocket peer("127.0.0.1", 0);
        PlainSocket stranger("127.0.0.2", 0);
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(stranger.ok());
        const int p = FreePort();
        // The multicast kinds name a group: the receiver's placeholder, the source's destination.
        const bool group = c.kind == Stored(StationKind::MulticastReceive) ||
                           c.kind == Stored(StationKind::MulticastSource);
        // A calling side aims at the peer's socket; a listener gets an empty host.
        std::string host = c.listener ? "" : "127.0.0.1";
        if (group)
            host = "239.1.2.3";
        // Every kind binds local port p; a listener also gives p as its remote port.
        Side& side = Start(Config(host, c.listener ? p : peer.Port(), p, c.kind));
        // Only a listener starts out learning.
        side.hooks.learning = c.listener;
        const Bytes first = Rtp(1, kCallerSsrc, 20, 1);
        peer.SendTo("127.0.0.1", p, first);
        // A listener must learn the peer first; the learning flag is then set to the case's state.
        if (c.listener) {
            ASSERT_TRUE(WaitFor([&] { return side.udp->PeerCount() == 1; }));
            side.hooks.learning = c.learning;
        } else if (group) {
            // Not the group: the source's own listener is a stranger too.
            ASSERT_TRUE(WaitFor([&] { return Logged("size=32,err=0,adok=0,scok=0"); }));
        } else {
            // A calling side simply accepts the first datagram from its destination.
            ASSERT_TRUE(WaitFor([&] { return side.accepted() == 1; }));
        }
        // Slot 0 holds the destination that no stranger may replace.
        const std::string destination = side.udp->PeerAddressText(0);
        ASSERT_EQ(destination, group && !c.listener ? "239.1.2.3" : "127.0.0.1");
        const uint32_t accepted = side.accepted();

        // Each stranger datagram is 12 + 30 = 42 bytes, the size the log line below waits for once
        // per datagram sent.
        std::vector<uint32_t> ssrcs = {0, 0x99};
        if (c.kind == Stored(StationKind::Udp))
            ssrcs.push_back(kCallerSsrc);
        for (uint32_t ssrc : ssrcs) stranger.SendTo("127.0.0.1", p, Rtp(2, ssrc, 30, 2));
        // Waits until every stranger datagram has been logged as received but not accepted
        // (adok=0).
        EXPECT_TRUE(WaitFor([&] {
            return CountLogged("size=42,err=0,adok=0,scok=0") == static_cast<int>(ssrcs.size());
        }));
        EXPECT_EQ(side.accepted(), accepted);
        EXPECT_EQ(side.udp->PeerCount(), c.listener ? 1 : 0);
        EXPECT_EQ(side.udp->PeerAddressText(0), destination);
        EXPECT_FALSE(Logged("saving at:"));
        // Only a listener logs a saved SSRC, once, for the peer it learned.
        EXPECT_EQ(CountLogged("saving SSRC="), c.listener ? 1 : 0);

        // What the side sends reaches its peer only.
        side.udp->EnableSending();
        const Bytes programme = Rtp(9, 0x1234, 8, 0x66);
        side.udp->Send(programme.data(), programme.size());
        // A multicast source sends to its group rather than to the peer socket, so only the other
        // kinds check delivery.
        if (!group || c.listener) {
            EXPECT_EQ(peer.Receive(), programme);
        }
        pollfd pfd{stranger.fd(), POLLIN, 0};
        // 100 ms of silence on the stranger's socket.
        EXPECT_EQ(::poll(&pfd, 1, 100), 0);
        sides_.clear();
    }
}

// While the playout waits (buffering) or nearly ran dry (warn), a receive pass wakes it once,
// however many datagrams the pass drains; in steady playout it is not woken at all.
TEST_F(JudpAudioTest, WakesPlayoutAtMostOncePerPass) {
    // Level 2 makes the wake-up texts appear in the log.
    LogConfig::SetLevel(2);
    const int p = FreePort();
    Side& listener = Start(Config("", p, p));
    PlainSocket sender("127.0.0.1", 0);
    ASSERT_TRUE(sender.ok());

    struct Case {
        bool buffering;
        bool warn;
        int wakeUps;
        const char* text;
    } cases[] = {
        {true, false, 1, "Post warnon WOM"},
        {false, true, 1, "Post poston WOM"},
        {true, true, 1, "Post warnon WOM"},
        {false, false, 0, nullptr},
    };
    // seq keeps rising across cases, so no datagram is dropped as a repeat.
    uint16_t seq = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffering << c.warn);
        listener.udp->SetBuffering(c.buffering);
        listener.udp->SetWarn(c.warn);
        // Empties the store, so FillCount counts only this case's 31 datagrams.
        listener.udp->ResetReceiveSlots();
        // Dispatches and clears, so earlier wake-ups are not counted.
        loop_.DispatchPending();
        seen_.clear();
        const uint32_t before = listener.accepted();

        // The gate holds the receive thread in its pass after the first datagram, so the other 30
        // queue up and are drained in that same pass.
        listener.hooks.ArmGate();
        sender.SendTo("127.0.0.1", p, Rtp(seq++, 0x77, 40, 1));
        ASSERT_TRUE(listener.hooks.WaitGateEntered());
        for (int i = 0; i < 30; ++i) sender.SendTo("127.0.0.1", p, Rtp(seq++, 0x77, 40, 1));
        listener.hooks.OpenGate();
        ASSERT_TRUE(WaitFor([&] { return listener.accepted() == before + 31; }));
        loop_.DispatchPending();
        EXPECT_EQ(listener.udp->FillCount(), 31);
        // One MM_WOM_DONE when buffering or warn is set, none in steady playout.
        EXPECT_EQ(Count(MM_WOM_DONE), c.wakeUps);
        for (const auto& m : seen_)
            if (m.msg == MM_WOM_DONE) {
                // The wake-up carries zero in both wParam and lParam.
                EXPECT_EQ(m.wParam, 0u);
                EXPECT_EQ(m.lParam, 0);
            }
        if (c.text) {
            EXPECT_TRUE(Logged(c.text));
        }
    }
}

// Datagrams of 12 bytes or less are never audio; one longer than a slot fails the receive and
// ends the pass, and the next pass goes on receiving.
TEST_F(JudpAudioTest, ShortAndOversizedDatagramsAreNotStored) {
    LogConfig::SetLevel(2);
    const int p = FreePort();
    Side& listener = Start(Config("", p, p));
    PlainSocket sender("127.0.0.1", 0);
    ASSERT_TRUE(sender.ok());

    // Sizes 0, 4 and 12 are logged and dropped; 13 bytes, one payload byte, is the shortest
    // datagram stored.
    sender.SendTo("127.0.0.1", p, Bytes{});
    sender.SendTo("127.0.0.1", p, Bytes{0x80, 96, 0, 1});
    Bytes header = Rtp(2, 0x99, 0, 0);
    ASSERT_EQ(header.size(), 12u);
    sender.SendTo("127.0.0.1", p, header);
    sender.SendTo("127.0.0.1", p, Rtp(3, 0x99, 1, 0x33));
    // 3000 bytes is larger than a receive slot and fails with EMSGSIZE; a datagram of exactly
    // MAXUDPRECMSGSIZE bytes fits.
    sender.SendTo("127.0.0.1", p, Rtp(4, 0x99, 3000 - 12, 0x44));
    sender.SendTo("127.0.0.1", p, Rtp(5, 0x99, MAXUDPRECMSGSIZE - 12, 0x55));

    // Only the 13-byte and the slot-sized datagrams are stored, which shows the pass after the
    // failure still receives.
    ASSERT_TRUE(WaitFor([&] { return listener.accepted() == 2; }));
    EXPECT_EQ(listener.udp->FillCount(), 2);
    uint8_t out[MAXUDPRECMSGSIZE];
    EXPECT_EQ(listener.udp->TakeNext(out), 1);
    EXPECT_EQ(out[0], 0x33);
    EXPECT_EQ(listener.udp->TakeNext(out), static_cast<int>(MAXUDPRECMSGSIZE - 12));
    EXPECT_EQ(out[0], 0x55);
    EXPECT_TRUE(Logged("size=0,err=0,adok=0,scok="));
    EXPECT_TRUE(Logged("size=4,err=0,adok=0,scok="));
    EXPECT_TRUE(Logged("size=12,err=0,adok=0,scok="));
    EXPECT_TRUE(Logged(Format("recvfrom error %d,n=3000", EMSGSIZE)));
}

// On a calling side, a datagram from the known peer that the check rejects (another SSRC while
// filtering on the password) is a line error, reported to the main window once.
TEST_F(JudpAudioTest, RejectedDatagramFromPeerReportsLineErrorOnce) {
    // command is the WM_COMMAND the kind posts on a line error; lineStates is how many
    // kMsgLineState it posts.
    struct Case {
        int kind;
        uintptr_t command;
        int lineStates;
    } cases[] = {
        {Stored(StationKind::Rtp), kCommandConnectOff, 1},
        {Stored(StationKind::Sip), kCommandTransmitOff, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        PlainSocket peer("127.0.0.1", 0);
        ASSERT_TRUE(peer.ok());
        const int q = FreePort();
        UdpAudioConfig config = Config("127.0.0.1", peer.Port(), q, c.kind);
        // Filtering on the password accepts only datagrams with SSRC 0x1111.
        config.check.filterOnPassword = true;
        config.check.passwordSsrc = 0x1111;
        Side& caller = Start(config);
        // Out of learning, so a foreign SSRC is checked against the filter rather than learned.
        caller.hooks.learning = false;
        seen_.clear();

        // The peer sends from its own port to the caller's local port q.
        peer.SendTo("127.0.0.1", q, Rtp(1, 0x1111, 10, 0));
        ASSERT_TRUE(WaitFor([&] { return caller.accepted() == 1; }));
        EXPECT_EQ(Count(kMsgLineEventNote), 0);

        peer.SendTo("127.0.0.1", q, Rtp(2, 0x2222, 10, 0));
        peer.SendTo("127.0.0.1", q, Rtp(3, 0x2222, 10, 0));
        // Each rejected datagram posts a note, but the second adds no further WM_COMMAND.
        ASSERT_TRUE(WaitFor([&] { return Count(kMsgLineEventNote) == 2; }));
        EXPECT_EQ(Count(WM_COMMAND, c.command), 1);
        EXPECT_EQ(Count(WM_COMMAND), 1);
        EXPECT_EQ(Count(kMsgLineState), c.lineStates);
        for (const auto& m : seen_)
            if (m.msg == kMsgLineState) {
                EXPECT_EQ(m.wParam, static_cast<uintptr_t>(kLineEventLineError));
                // lParam carries the caller's local port.
                EXPECT_EQ(m.lParam, q);
            }
        EXPECT_EQ(caller.udp->FillCount(), 0);  // a line event empties the store
        sides_.clear();
    }
}

// Sending to a closed port brings back ICMP port-unreachable: the link is closed (line event
// 0), reported once.
TEST_F(JudpAudioTest, ClosedPeerPortClosesTheLine) {
    for (const std::string address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        if (address == "::1" && !HaveIpv6Loopback())
            continue;
        // closed is free and nothing binds it, so sends to it are refused.
        const int closed = FreePort();
        const int q = FreePort();
        Side& caller = Start(Config(address, closed, q));
        seen_.clear();
        const Bytes b = Rtp(1, 0x42, 10, 0);
        // Keeps sending until the refusal is reported, since the ICMP reply comes back after a
        // send and only a later send or wait sees it.
        ASSERT_TRUE(WaitFor([&] {
            caller.udp->Send(b.data(), b.size());
            return Count(kMsgLineState, kLineEventConnectionReset) > 0;
        }));
        // Further sends after the reset must not report it again.
        for (int i = 0; i < 5; ++i) caller.udp->Send(b.data(), b.size());
        loop_.DispatchPending();
        EXPECT_EQ(Count(kMsgLineState), 1);
        EXPECT_EQ(Count(WM_COMMAND, kCommandConnectOff), 1);
        for (const auto& m : seen_) {
            if (m.msg == kMsgLineState) {
                EXPECT_EQ(m.lParam, q);
            }
        }
        // The refusal shows up on either the wait for data or a send, depending on timing.
        EXPECT_TRUE(Logged(Format("DGE_SELECT %d", ECONNREFUSED)) ||
                    Logged(Format("DGE_SEND_SENDTO %d", ECONNREFUSED)));
        sides_.clear();
    }
}

// A listener that learned its caller: a known SSRC from a new address becomes a further peer;
// a new SSRC from the known address returns the listener to learning, keeping its peers; a
// reset clears them.
TEST_F(JudpAudioTest, ListenerPeersAndLineEvents) {
    const int p = FreePort();
    Side& listener = Start(Config("", p, p));
    PlainSocket a("127.0.0.1", 0);
    PlainSocket b("127.0.0.2", 0);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());

    a.SendTo("127.0.0.1", p, Rtp(1, 0x5151, 10, 0));
    ASSERT_TRUE(WaitFor([&] { return listener.udp->PeerCount() == 1; }));
    listener.hooks.learning = false;  // the caller's format matched
    listener.udp->EnableSending();

    // The same SSRC from a new address is taken as a further peer in slot 1.
    b.SendTo("127.0.0.1", p, Rtp(2, 0x5151, 10, 0));
    ASSERT_TRUE(WaitFor([&] { return listener.udp->PeerCount() == 2; }));
    EXPECT_EQ(listener.udp->PeerAddressText(1), "127.0.0.2");
    EXPECT_TRUE(Logged(Format("saving at:1 , SSRC=%d", 0x5151)));
    const Bytes out = Rtp(9, 0x1, 4, 0x66);
    // With two peers, one Send reaches both.
    listener.udp->Send(out.data(), out.size());
    EXPECT_EQ(a.Receive(), out);
    EXPECT_EQ(b.Receive(), out);

    seen_.clear();
    // A new SSRC from the first peer's address sends the listener back to learning.
    a.SendTo("127.0.0.1", p, Rtp(3, 0x6262, 10, 0));
    ASSERT_TRUE(WaitFor([&] { return listener.hooks.backToLearning.load() == 1; }));
    // Back in learning, sending stops, buffering restarts, the stream SSRC clears and the store
    // empties, while both peers stay.
    EXPECT_FALSE(listener.udp->SendingEnabled());
    EXPECT_TRUE(listener.udp->Buffering());
    EXPECT_EQ(listener.stream.ssrc.load(), 0u);
    EXPECT_EQ(listener.hooks.indicator.load(), kReceiveNone);
    EXPECT_EQ(listener.udp->PeerCount(), 2);
    EXPECT_TRUE(listener.udp->peer(0).active);
    EXPECT_EQ(listener.udp->FillCount(), 0);
    loop_.DispatchPending();
    EXPECT_EQ(Count(kMsgLineEventNote), 1);
    EXPECT_EQ(Count(WM_COMMAND), 0);  // a listener never disconnects itself
    EXPECT_EQ(Count(kMsgLineState), 0);

    // A reset empties the peer table and returns the stream to learning a second time.
    listener.udp->LineEvent(kLineEventReset);
    EXPECT_EQ(listener.udp->PeerCount(), 0);
    EXPECT_FALSE(listener.udp->peer(0).active);
    EXPECT_EQ(listener.hooks.backToLearning.load(), 2);
}

// Stop closes every socket (the port can be bound again); a start on a started object, on an
// unresolvable host or on a taken port fails as it should.
TEST_F(JudpAudioTest, StartAndStopLifecycle) {
    const int p = FreePort();
    Side& listener = Start(Config("", p, p));
    // AnyInterface gives a single socket pair, and port p is now held.
    EXPECT_EQ(listener.udp->SocketPairCount(), 1);
    EXPECT_FALSE(PlainSocket("0.0.0.0", p).ok());
    // A second start on a running object fails.
    EXPECT_FALSE(listener.udp->StartThread());
    EXPECT_TRUE(Logged("DGD_ALREADYSTARTED"));

    listener.udp->Stop();
    EXPECT_FALSE(listener.udp->Running());
    EXPECT_EQ(listener.udp->SocketPairCount(), 0);
    // After Stop, both IPv4 and IPv6 binds on p succeed.
    EXPECT_TRUE(PlainSocket("0.0.0.0", p).ok());
    if (HaveIpv6Loopback()) {
        EXPECT_TRUE(PlainSocket("::", p).ok());
    }
    for (const char* text : {"JUDPAudio::Stop", "Exiting thread", "DGD_STOPOK3", "Exited thread",
                             "Socks 0 closed", "DGD_STARTOK", "StartThread,servername=,port="})
        EXPECT_TRUE(Logged(text)) << text;
    const Bytes b = Rtp(1, 1, 4, 0);
    // Sending while stopped is refused and logged.
    listener.udp->Send(b.data(), b.size());
    EXPECT_TRUE(Logged("DGE_SEND_NOTLOGIN"));
    // The same object starts again.
    EXPECT_TRUE(listener.udp->StartThread());
    listener.udp->Stop();

    // bad..name cannot be resolved, so start fails before any socket exists.
    Side& lost = Make(Config("bad..name", p, p));
    EXPECT_FALSE(lost.udp->StartThread());
    EXPECT_TRUE(Logged("DGE_START_NOSERVER"));
    EXPECT_EQ(lost.udp->SocketPairCount(), 0);
    EXPECT_FALSE(lost.udp->Running());

    // A local port held by someone else: line event 3 tells the main window which port.
    PlainSocket holder("0.0.0.0", 0);
    ASSERT_TRUE(holder.ok());
    seen_.clear();
    // The local port is holder's, so the IPv4 bind fails.
    Side& blocked = Make(Config("127.0.0.1", p, holder.Port()));
    // The start's result is not checked; only the log and the posted messages are.
    blocked.udp->StartThread();
    EXPECT_TRUE(Logged(Format("DGE_START_BIND ipv4 error %d", EADDRINUSE)));
    loop_.DispatchPending();
    EXPECT_EQ(Count(WM_COMMAND, kCommandConnectOff), 1);
    // The line event code travels in wParam and the blocked port in lParam.
    ASSERT_EQ(Count(kMsgLineState, kLineEventLocalPort), 1);
    for (const auto& m : seen_) {
        if (m.msg == kMsgLineState) {
            EXPECT_EQ(m.lParam, holder.Port());
        }
    }
}

// Resolution decides the multicast mode and whether this side waits for a caller.
TEST_F(JudpAudioTest, ResolutionSetsModeAndRole) {
    const bool v6 = HaveIpv6Loopback();
    // mode is 0 for a unicast host and 1 where multicast TTL or hops are set, which covers a group
    // address and the MulticastSource kind even on 127.0.0.1. It is 2 for a multicast receiver.
    // server is whether this side waits for a caller.
    struct Case {
        int kind;
        const char* host;
        int mode;
        bool ipv6;
        bool server;
        const char* text;
    } cases[] = {
        {Stored(StationKind::Rtp), "127.0.0.1", 0, false, false, "ip=100007F"},
        {Stored(StationKind::Rtp), "239.1.2.3", 1, false, false, "set IP_MULTICAST_TTL ok"},
        {Stored(StationKind::MulticastSource), "127.0.0.1", 1, false, false,
         "set IP_MULTICAST_TTL ok"},
        {Stored(StationKind::Rtp), "ff0e::1234", 1, true, false, "set IPV6_MULTICAST_HOPS ok"},
        {Stored(StationKind::Rtp), "", 0, false, true, "StartThread,servername=,port="},
        {Stored(StationKind::MulticastReceive), "239.1.2.3", 2, false, true,
         "bind udpsocks[0].udpsock OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        if (c.ipv6 && !v6)
            continue;
        const int p = FreePort();
        Side& s = Start(Config(c.host, p, p, c.kind));
        EXPECT_EQ(s.udp->MulticastMode(), c.mode);
        EXPECT_EQ(s.udp->IsServer(), c.server);
        EXPECT_EQ(s.udp->SendingEnabled(), !c.server);
        // An empty host has no destination address to check.
        if (*c.host) {
            EXPECT_EQ(s.udp->DestinationIsIpv6(), c.ipv6);
        }
        EXPECT_TRUE(Logged(c.text));
        // Only the Rtp kind on a multicast address logs the switch to multicast source.
        EXPECT_EQ(Logged("Set multicast Source On"),
                  c.mode == 1 && c.kind == Stored(StationKind::Rtp));
        // SNMP objects are created only for a multicast receiver, yet Stop frees once for every
        // kind.
        EXPECT_EQ(s.snmp.created, c.kind == Stored(StationKind::MulticastReceive) ? 1 : 0);
        s.udp->Stop();
        EXPECT_EQ(s.snmp.freed, 1);
        sides_.clear();
        // Each case reads only its own log lines.
        WriteBytes(Path("log.txt"), {});
    }
}

// The whole file as text; empty if it cannot be opened.
std::string ReadProc(const char* path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A multicast receiver with a source address joins that source only, and leaves at stop.
TEST_F(JudpAudioTest, SourceSpecificJoin) {
    const int p = FreePort();
    UdpAudioConfig config = Config("232.1.1.1", p, p, Stored(StationKind::MulticastReceive));
    config.source = "10.0.0.5";
    Side& s = Start(config);
    // Skips when the host cannot join the group.
    if (Logged("setsockopt error,IP_ADD_MEMBERSHIP"))
        TAVO_SKIP_BECAUSE("no multicast route on this host");
    // The log prints the source as its network-order 32-bit value in hex.
    EXPECT_TRUE(Logged(Format("source ip=%X", htonl(0x0A000005))));
    // /proc/net/mcfilter lists source filters; the group and source row must appear after start
    // and be gone after Stop.
    EXPECT_NE(ReadProc("/proc/net/mcfilter").find("0xe8010101 0x0a000005"), std::string::npos);
    s.udp->Stop();
    EXPECT_EQ(ReadProc("/proc/net/mcfilter").find("0xe8010101 0x0a000005"), std::string::npos);
}

// The traffic class of the outgoing packets follows the Qos setting; the rate computation is
// logged and, with flow control, paces the socket.
TEST_F(JudpAudioTest, MarksOutgoingTraffic) {
    PlainSocket receiver("127.0.0.1", 0);
    ASSERT_TRUE(receiver.ok());
    const int on = 1;
    // IP_RECVTOS makes the receiver get each datagram's TOS byte.
    ASSERT_EQ(::setsockopt(receiver.fd(), IPPROTO_IP, IP_RECVTOS, &on, sizeof on), 0);
    struct Case {
        int qos;
        int flowControl;
        int tos;
        const char* text;
    } cases[] = {
        {0, 0, 0x00, nullptr},
        {1, 1, 34 << 2, "flow id=34"},
        {2, 0, 46 << 2, "flow id=46"},
    };
    // qos 1 gives DSCP 34 and qos 2 gives DSCP 46, each shifted two bits into the TOS byte; qos 0
    // leaves it zero and logs no flow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qos);
        WriteBytes(Path("log.txt"), {});
        UdpAudioConfig config = Config("127.0.0.1", receiver.Port(), FreePort());
        config.qos = c.qos;
        config.flowControl = c.flowControl;
        // These give the logged 98400 bit/s: 64000 / 50 = 1280, plus 688 makes 1968 per packet,
        // times 50.
        config.codecBitsPerSecond = 64000;
        config.packetsPerSecond = 50;
        Side& s = Start(config);
        const Bytes b = Rtp(1, 1, 10, 0);
        s.udp->Send(b.data(), b.size());
        int tos = -1;
        EXPECT_EQ(receiver.Receive(nullptr, &tos), b);
        EXPECT_EQ(tos, c.tos);
        if (c.text) {
            EXPECT_TRUE(Logged(c.text));
            EXPECT_TRUE(Logged("FrameRateOut=50"));
            EXPECT_TRUE(Logged("netbitrate=98400"));  // (64000 / 50 + 688) * 50
        } else {
            EXPECT_FALSE(Logged("flow id="));
        }
        // The socket is paced only when flow control is on.
        EXPECT_EQ(Logged("FLow set at 98400 bps"), c.flowControl != 0);
        sides_.clear();
    }
}

// With one socket pair per interface every packet leaves once per interface; a receiver
// stores the copies once. At most 16 interfaces get sockets.
TEST_F(JudpAudioTest, FansOutOverInterfaces) {
    const int p = FreePort();
    Side& listener = Start(Config("", p, p));
    // Two loopback interfaces give two socket pairs, so each Send leaves twice.
    Side& sender = Start(Config("127.0.0.1", p, FreePort(), Stored(StationKind::ScRtp)),
                         LoopbackInterfaces(2));
    EXPECT_EQ(sender.udp->SocketPairCount(), 2);
    const Bytes b = Rtp(77, 0x3030, 16, 0x12);
    sender.udp->Send(b.data(), b.size());
    EXPECT_EQ(sender.udp->PacketsSent(), 2u);
    ASSERT_TRUE(WaitFor([&] { return listener.accepted() == 2; }));
    // The listener accepts both copies but stores the sequence number once.
    EXPECT_EQ(listener.udp->FillCount(), 1);

    // Twenty interfaces are capped at kMaxSocketPairs pairs, and one Send counts one packet per
    // pair.
    Side& wide = Start(Config("127.0.0.1", p, FreePort(), Stored(StationKind::ScRtp)),
                       LoopbackInterfaces(20));
    EXPECT_EQ(wide.udp->SocketPairCount(), kMaxSocketPairs);
    wide.udp->Send(b.data(), b.size());
    EXPECT_EQ(wide.udp->PacketsSent(), static_cast<uint32_t>(kMaxSocketPairs));
}

}  // namespace
}  // namespace tavo::net
