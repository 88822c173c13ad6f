// The receive path per datagram on a real loopback socket: the reorder store (slot choice,
// receive into the slot, header check, hand-out in sequence) against a bare receive and copy
// of the same datagrams (the baseline). Every iteration first queues a fixed batch on the
// socket with the timer paused, then times taking the whole batch off it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/net_kinds.h"
#include "net/received_stream.h"
#include "net/reorder_store.h"

namespace {

using namespace tavo::net;

constexpr int kReceivePort = 28500;
constexpr int kSendPort = 28501;
constexpr int kBatch = 256;
// 5 ms of 16-bit stereo at 48 kHz behind a plain 12-byte header: a typical linear-audio
// packet, well under the Ethernet MTU.
constexpr int kHeader = 12;
constexpr int kPayload = 960;
constexpr int kDatagram = kHeader + kPayload;
constexpr int kPayloadTypeL16Stereo = 10;
// The store holds this many packets in steady state (100 ms of 5 ms packets), as it does
// behind a 100 ms jitter target.
constexpr int kStoreFill = 20;
// A batch that the kernel delivers late is waited for this long before the run is abandoned.
constexpr int kWaitMs = 200;

int BoundUdpSocket(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connected sender and a receiver with room for a whole batch, plus the RTP packets.
class Link {
  public:
    Link() {
        rx_ = BoundUdpSocket(kReceivePort);
        tx_ = BoundUdpSocket(kSendPort);
        if (rx_ < 0 || tx_ < 0)
            return;
        const int size = 4 * 1024 * 1024;
        ::setsockopt(rx_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kReceivePort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(tx_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        packet_.assign(kDatagram, 0);
        packet_[0] = 0x80;
        packet_[1] = kPayloadTypeL16Stereo;
        packet_[8] = 0x78;  // SSRC, little-endian on the wire
        packet_[9] = 0x56;
        packet_[10] = 0x34;
        packet_[11] = 0x12;
        for (int i = kHeader; i < kDatagram; ++i) packet_[i] = static_cast<uint8_t>(i * 7);
    }
    ~Link() {
        if (rx_ >= 0)
            ::close(rx_);
        if (tx_ >= 0)
            ::close(tx_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool ok() const { return ok_; }
    int rx() const { return rx_; }

    // Sends `count` packets numbered on from the previous ones.
    bool Send(int count) {
        for (int i = 0; i < count; ++i) {
            ++seq_;
            timestamp_ += 240;
            packet_[2] = static_cast<uint8_t>(seq_ >> 8);
            packet_[3] = static_cast<uint8_t>(seq_);
            packet_[4] = static_cast<uint8_t>(timestamp_ >> 24);
            packet_[5] = static_cast<uint8_t>(timestamp_ >> 16);
            packet_[6] = static_cast<uint8_t>(timestamp_ >> 8);
            packet_[7] = static_cast<uint8_t>(timestamp_);
            if (::send(tx_, packet_.data(), packet_.size(), 0) != kDatagram)
                return false;
        }
        return true;
    }

    // Waits (bounded) until a datagram is readable; false when none comes.
    bool WaitReadable() const {
        pollfd p{rx_, POLLIN, 0};
        return ::poll(&p, 1, kWaitMs) == 1;
    }

  private:
    int rx_ = -1;
    int tx_ = -1;
    bool ok_ = false;
    uint16_t seq_ = 0;
    uint32_t timestamp_ = 0;
    std::vector<uint8_t> packet_;
};

// One datagram off the socket into `into`, the way the receive thread reads: the real length
// (MSG_TRUNC) and the sender's address. -1 when nothing arrives in time.
ssize_t ReceiveOne(const Link& link, uint8_t* into) {
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got = ::recvfrom(link.rx(), into, MAXUDPRECMSGSIZE, MSG_TRUNC | MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got >= 0)
            return got;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !link.WaitReadable())
            return -1;
    }
}

void DrainSocket(const Link& link) {
    uint8_t scratch[MAXUDPRECMSGSIZE];
    while (::recv(link.rx(), scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
    }
}

void BM_RecvAndCopy(benchmark::State& state) {
    Link link;
    if (!link.ok()) {
        state.SkipWithError("loopback sockets could not be set up");
        return;
    }
    DrainSocket(link);
    std::vector<uint8_t> buffer(MAXUDPRECMSGSIZE);
    std::vector<uint8_t> dest(MAXUDPRECMSGSIZE);
    int64_t datagrams = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool sent = link.Send(kBatch);
        state.ResumeTiming();
        if (!sent) {
            state.SkipWithError("send failed");
            break;
        }
        int i = 0;
        for (; i < kBatch; ++i) {
            const ssize_t got = ReceiveOne(link, buffer.data());
            if (got < kHeader)
                break;
            std::memcpy(dest.data(), buffer.data() + kHeader, static_cast<size_t>(got - kHeader));
            benchmark::DoNotOptimize(dest.data());
        }
        if (i < kBatch) {
            state.SkipWithError("a datagram of the batch was lost");
            break;
        }
        datagrams += kBatch;
    }
    state.counters["datagrams/s"] =
        benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecvAndCopy)->Name("RtpReceive/Baseline");

// One datagram into the store: a slot, the receive into it, the check.
bool StoreOne(const Link& link, ReorderStore& store, ReceivedStream& stream,
              const CheckOptions& options) {
    const int slot = store.ChooseSlot();
    const ssize_t got = ReceiveOne(link, store.Slot(slot));
    return got >= kHeader && store.Check(slot, static_cast<int>(got), options, stream, nullptr);
}

void BM_CheckStoreTake(benchmark::State& state) {
    Link link;
    if (!link.ok()) {
        state.SkipWithError("loopback sockets could not be set up");
        return;
    }
    DrainSocket(link);
    ReorderStore store;
    ReceivedStream stream;
    const CheckOptions options;
    std::vector<uint8_t> dest(MAXUDPRECMSGSIZE);

    // Fill the store to its steady level before anything is timed.
    if (!link.Send(kStoreFill)) {
        state.SkipWithError("send failed");
        return;
    }
    for (int i = 0; i < kStoreFill; ++i) {
        if (!StoreOne(link, store, stream, options)) {
            state.SkipWithError("the store refused a datagram while filling");
            return;
        }
    }

    int64_t datagrams = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool sent = link.Send(kBatch);
        state.ResumeTiming();
        if (!sent) {
            state.SkipWithError("send failed");
            break;
        }
        // Each datagram stored is matched by the next one in order handed out, which keeps
        // the fill constant.
        const char* error = nullptr;
        for (int i = 0; i < kBatch && !error; ++i) {
            if (!StoreOne(link, store, stream, options))
                error = "a datagram of the batch was lost or refused";
            else if (store.TakeNext(dest.data()) != kPayload)
                error = "the store did not hand out the next packet";
            benchmark::DoNotOptimize(dest.data());
        }
        if (error) {
            state.SkipWithError(error);
            break;
        }
        datagrams += kBatch;
    }
    if (!state.error_occurred() && store.FillCount() != kStoreFill)
        state.SkipWithError("the store did not stay at its steady fill");
    state.counters["datagrams/s"] =
        benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckStoreTake)->Name("RtpReceive/CheckStoreTake");

}  // namespace
