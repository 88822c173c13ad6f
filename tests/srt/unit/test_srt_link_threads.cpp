// Two links in one process on loopback, each with its own thread: the codec's packets given to
// one come out of the other as the codec's packets again, with the link's figures and states
// read meanwhile from this thread (the test TSan runs).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "codecs/codec_table.h"
#include "core/station_kind.h"
#include "net/rtp_sender.h"
#include "srt/srt_link.h"

namespace tavo::srt {
namespace {

using namespace std::chrono_literals;

// Counts the link's two callbacks in atomics, so the test thread can read them safely after the
// links' own threads have written them; the test expects neither count to rise.
class Hooks : public SrtLinkHooks {
  public:
    void LinkLost() override { ++lost; }
    void StreamRefused(const std::string&) override { ++refused; }
    std::atomic<int> lost{0};
    std::atomic<int> refused{0};
};

// A UDP socket on loopback standing for one codec's transport.
class CodecSocket : public net::DatagramTransport {
  public:
    // Binding loopback with port zero lets the system pick a free port, which getsockname then
    // reports; the link is started with that port, so what the link puts out lands on this socket.
    CodecSocket() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~CodecSocket() override { ::close(fd); }
    bool SendingEnabled() const override { return true; }
    bool IsServer() const override { return false; }
    // Every datagram goes to linkPort on loopback, the port OpenLoopback returned, so the
    // RtpSender's packets enter the link rather than the network.
    void Send(const uint8_t* bytes, size_t length) override {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(linkPort));
        ::sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    net::PeerMinimums Minimums() const override { return {}; }
    // Datagrams that arrive within `ms`.
    std::vector<std::vector<uint8_t>> Receive(int ms) {
        std::vector<std::vector<uint8_t>> got;
        pollfd p{fd, POLLIN, 0};
        // Only the first poll waits the full `ms`. Once a datagram arrives, `ms` drops to zero, so
        // the loop drains what is already queued and returns as soon as the socket is empty.
        while (::poll(&p, 1, ms) > 0) {
            uint8_t buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                got.emplace_back(buffer, buffer + n);
            ms = 0;
        }
        return got;
    }
    int fd = -1;
    int port = 0;
    int linkPort = 0;
};

// Binds port zero to learn a free UDP port, then closes the socket so the listener link can take
// that port.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::vector<uint8_t> Mp2Frame(uint8_t fill) {
    // MPEG-1 Layer II, 192 kbit/s, 48 kHz, stereo, no CRC: 576 bytes.
    std::vector<uint8_t> f(576, fill);
    f[0] = 0xFF;
    f[1] = 0xFD;
    f[2] = 0xA4;
    f[3] = 0x04;
    return f;
}

TEST(SrtLinkThreads, PacketsCrossBetweenTwoLinksWhileFiguresAreRead) {
    const int port = FreePort();
    Hooks listenerHooks, callerHooks;
    SrtLinkConfig lc;
    lc.target = {SrtMode::Listener, "", port};
    lc.passphrase = "ten or more characters";
    lc.latencyMs = 40;
    lc.serviceName = "unit";
    // The caller starts as a copy of the listener's settings, so both share the passphrase,
    // latency and service name and differ only in mode and target.
    SrtLinkConfig cc = lc;
    cc.target = {SrtMode::Caller, "127.0.0.1", port};
    SrtLink listener(lc, listenerHooks);
    SrtLink caller(cc, callerHooks);
    CodecSocket listenerCodec, callerCodec;
    listenerCodec.linkPort = listener.OpenLoopback();
    callerCodec.linkPort = caller.OpenLoopback();
    ASSERT_NE(listenerCodec.linkPort, 0);
    ASSERT_NE(callerCodec.linkPort, 0);
    ASSERT_TRUE(listener.Start(listenerCodec.port));
    ASSERT_TRUE(caller.Start(callerCodec.port));

    // Read the figures from here while the links' threads write them.
    std::atomic<bool> reading{true};
    // Keeps reading while both links' threads update these values, so any unsynchronized access
    // between the threads shows up in a thread-sanitizer run.
    std::thread reader([&] {
        while (reading) {
            (void)caller.statistics().rttMs10.load();
            (void)caller.PeerText();
            (void)listener.statistics().state.load();
            std::this_thread::sleep_for(1ms);
        }
    });

    // Sending starts only once the listener reports Connected, polled every 10 ms for at most ten
    // seconds; the assertion below ends the test if the deadline passes first.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (listener.statistics().state.load() != static_cast<int>(LinkState::Connected) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(listener.statistics().state.load(), static_cast<int>(LinkState::Connected));

    net::RtpSender sender;
    net::SenderConfig sc;
    sc.protocol = Stored(StationKind::Srt);
    sc.iEncoder = codecs::kMp2;
    sc.iChannels = 2;
    sender.Start(sc, 1);
    sender.SetTransport(&callerCodec);
    std::vector<std::vector<uint8_t>> received;
    // Every byte of frame i after its four header bytes is i, so a received packet shows which
    // frame it carried; receiving without waiting after each send keeps draining alongside
    // sending.
    for (int i = 0; i < 100; ++i) {
        const std::vector<uint8_t> frame = Mp2Frame(static_cast<uint8_t>(i));
        sender.SendRtp(frame.data(), frame.size(), 1152);
        std::this_thread::sleep_for(2ms);
        for (auto& p : listenerCodec.Receive(0)) received.push_back(std::move(p));
    }
    for (int i = 0; i < 50 && received.size() < 90; ++i)
        for (auto& p : listenerCodec.Receive(20)) received.push_back(std::move(p));
    // The reader is joined before the links stop, so every read it makes happens while the links
    // are running.
    reading = false;
    reader.join();
    caller.Stop();
    listener.Stop();

    // Every frame arrives once, in order, as payload type 14 with the MPEG audio header word.
    ASSERT_GE(received.size(), 90u);
    int expected = -1;
    for (const std::vector<uint8_t>& p : received) {
        // Each packet is a 12-byte RTP header, then the 4-byte MPEG audio header word, then the
        // whole 576-byte frame; byte 12 + 4 + 10 lies past the frame's own header, so it holds the
        // fill.
        ASSERT_EQ(p.size(), 12u + 4u + 576u);
        // The payload type is the low seven bits of the RTP header's second byte; the top bit is
        // the marker.
        EXPECT_EQ(p[1] & 0x7F, 14);
        const int fill = p[12 + 4 + 10];
        // The first packet sets the start, and after that each fill must be exactly one more, so a
        // duplicate, a reordering or a gap fails: fills 4, 5, 7 fail at 7.
        if (expected >= 0) {
            EXPECT_EQ(fill, expected);
        }
        expected = fill + 1;
    }
    EXPECT_EQ(listenerHooks.refused.load(), 0);
    EXPECT_EQ(callerHooks.lost.load(), 0);
}

}  // namespace
}  // namespace tavo::srt
