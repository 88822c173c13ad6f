/*
 * Implements a STUN client over IPv4 UDP: it builds binding requests, parses replies into
 * StunMessage and resolves the server text. RunNatTest binds two adjacent random ports and sends
 * five tests from them on a poll loop. The loop runs until every answer that can still come has
 * arrived, the time limit passes or three polls stay quiet. It then classifies the NAT from which
 * tests were answered and whether the mapped address is local. OpenStunBinding sends a single
 * request and waits for the server's answer. Transaction ids and ports share one seeded generator
 * behind a mutex.
 */
#include "net/stun.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "core/clock.h"
#include "core/log.h"

namespace tavo::net {
namespace {

// The whole test is limited to 5 s. Each poll after the first waits up to 500 ms, the third quiet
// poll ends the test, and every request is followed by a 10 ms pause.
constexpr int kNatTestLimitMs = 5000;
constexpr int kNatTestWaitMs = 500;
constexpr int kNatTestMaxTimeouts = 3;
constexpr int kBindingWaitMs = 1000;
constexpr auto kSendPause = std::chrono::milliseconds(10);
// Random ports fall in 0x4000 to 0x7FFF, so port + 1 for the second socket stays within 16 bits.
constexpr uint16_t kRandomPortBase = 0x4000;
constexpr uint16_t kRandomPortSpan = 0x4000;

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v >> 16));
    Put16(out, static_cast<uint16_t>(v));
}

// One generator for ports and transaction ids, seeded once with the tick count.
uint32_t RandomWord() {
    // Function-local statics are built once, on the first call, even when threads race. The mutex
    // is needed because mt19937 has no locking of its own.
    static std::mutex mutex;
    static std::mt19937 generator(TickCount());
    std::lock_guard<std::mutex> lock(mutex);
    return generator();
}

uint16_t RandomPort() {
    return static_cast<uint16_t>(kRandomPortBase + RandomWord() % kRandomPortSpan);
}

// A random port can be taken by another program (or by another codec started in the same
// millisecond, whose generator gives the same sequence): a few further picks before giving up.
constexpr int kRandomPortTries = 8;

enum class AddressRead { kMalformed, kIpv4, kOther };

// MAPPED-ADDRESS layout: reserved byte, family, port, address (IPv4 or IPv6).
AddressRead ReadAddress(const uint8_t* v, size_t length, bool xored, StunAddress& out) {
    // The family and length decide the outcome. Family 0x02 with 20 bytes is well-formed but
    // reported as kOther and not read, and family 0x01 must be exactly 8 bytes. Anything else is
    // malformed and fails the whole message.
    if (length < 4)
        return AddressRead::kMalformed;
    const uint8_t family = v[1];
    if (family == 0x02)
        return length == 20 ? AddressRead::kOther : AddressRead::kMalformed;
    if (family != 0x01 || length != 8)
        return AddressRead::kMalformed;
    uint16_t port = Read16(v + 2);
    uint32_t ip = Read32(v + 4);
    // The XOR form masks the port with the cookie's upper 16 bits and the address with the whole
    // cookie.
    if (xored) {
        port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
        ip ^= kStunMagicCookie;
    }
    out.ip = ip;
    out.port = port;
    return AddressRead::kIpv4;
}

// Reads an address attribute into the slot unless an earlier one filled it.
bool TakeAddress(const uint8_t* v, size_t length, bool xored, bool& seen, bool& has,
                 StunAddress& slot) {
    // Only the first well-formed attribute of each kind counts, and it sets seen even when it is
    // not IPv4. A later IPv4 attribute of that kind is then ignored and has stays false. A
    // malformed attribute fails the parse even after a good one.
    StunAddress address;
    const AddressRead read = ReadAddress(v, length, xored, address);
    if (read == AddressRead::kMalformed)
        return false;
    if (!seen) {
        seen = true;
        if (read == AddressRead::kIpv4) {
            has = true;
            slot = address;
        }
    }
    return true;
}

// Owns one IPv4 datagram socket descriptor and closes it on destruction or rebinding. Copying is
// deleted, so the descriptor has a single owner.
class UdpSocket {
  public:
    UdpSocket() = default;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket() { Close(); }

    // Closes any earlier descriptor first. After a failed bind fd_ is -1 again, so another Bind
    // may follow.
    bool Bind(uint32_t ip, uint16_t port) {
        Close();
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ip);
        a.sin_port = htons(port);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    void SendTo(const StunAddress& to, const std::vector<uint8_t>& bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(to.ip);
        a.sin_port = htons(to.port);
        // A lost request is the normal case here; the test resends on the next time-out.
        (void)::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                       sizeof a);
    }
    // One datagram without blocking; -1 when none is waiting.
    ssize_t Receive(uint8_t* buffer, size_t size, StunAddress& from) const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n =
            ::recvfrom(fd_, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
        if (n >= 0) {
            from.ip = ntohl(a.sin_addr.s_addr);
            from.port = ntohs(a.sin_port);
        }
        return n;
    }

  private:
    int fd_ = -1;
};

// Largest datagram read; longer ones are cut and then fail to parse.
constexpr size_t kReceiveBuffer = 2048;

bool IsDecimal(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsDotted(const std::string& text) {
    for (char c : text)
        if ((c < '0' || c > '9') && c != '.')
            return false;
    return true;
}

struct PendingTest {
    StunTransactionId id{};
    bool answered = false;
};

}  // namespace

std::string StunAddressText(const StunAddress& address) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address.ip >> 24, (address.ip >> 16) & 0xFF,
                  (address.ip >> 8) & 0xFF, address.ip & 0xFF, address.port);
    return text;
}

bool ResolveIpv4(const std::string& host, uint32_t& ip) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list)
        return false;
    bool found = false;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

// The host is the text before the first colon. A port after it counts only when it is all digits;
// any other text, including an empty one, keeps the default port. Examples: host:abc uses
// kStunDefaultPort, and host:70000 fails on the per-digit check before the uint32 can overflow.
// host:80 fails the 1024 to 65534 range.
bool ParseStunServer(const std::string& text, StunAddress& server, const StunResolver& resolve) {
    const size_t colon = text.find(':');
    const std::string host = text.substr(0, colon);
    uint32_t port = kStunDefaultPort;
    if (colon != std::string::npos) {
        const std::string portText = text.substr(colon + 1);
        if (IsDecimal(portText)) {
            port = 0;
            for (char c : portText) {
                port = port * 10 + static_cast<uint32_t>(c - '0');
                if (port > 0xFFFF)
                    return false;
            }
        }
    }
    if (port < 1024 || port > 65534)
        return false;
    if (host.empty())
        return false;
    uint32_t ip = 0;
    // Digits and dots must form a valid dotted quad, so 1.2.3 is rejected without trying the
    // resolver. A name goes to resolve, and a missing resolver fails it.
    if (IsDotted(host)) {
        in_addr a{};
        if (::inet_pton(AF_INET, host.c_str(), &a) != 1)
            return false;
        ip = ntohl(a.s_addr);
    } else if (!resolve || !resolve(host, ip)) {
        return false;
    }
    server.ip = ip;
    server.port = static_cast<uint16_t>(port);
    return true;
}

// Fills the id four bytes per random word, lowest byte first, then overwrites byte 0 with the test
// number.
StunTransactionId MakeTransactionId(uint8_t test) {
    StunTransactionId id{};
    for (size_t i = 0; i < id.size(); i += 4) {
        const uint32_t word = RandomWord();
        for (size_t k = 0; k < 4; ++k) id[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    id[0] = test;
    return id;
}

// The request is a header of type, body length, cookie and id. A non-zero changeRequest appends a
// CHANGE-REQUEST attribute (4 header bytes plus a 4-byte value), hence the length 8. A zero
// changeRequest sends no attribute.
std::vector<uint8_t> BuildBindingRequest(const StunTransactionId& id, uint32_t changeRequest) {
    std::vector<uint8_t> out;
    out.reserve(kStunHeaderSize + 8);
    Put16(out, kStunBindingRequest);
    Put16(out, changeRequest ? 8 : 0);
    Put32(out, kStunMagicCookie);
    out.insert(out.end(), id.begin(), id.end());
    if (changeRequest) {
        Put16(out, kStunAttrChangeRequest);
        Put16(out, 4);
        Put32(out, changeRequest);
    }
    return out;
}

namespace {

// Rejects the datagram when the header is short, a top type bit is set, or the length field is not
// a multiple of 4 or differs from the bytes after the header. Attributes are then walked in order.
// One that runs past the end or holds a bad length or address fails the message; unknown types are
// skipped. A 5-byte value advances pos by 8.
bool ParseInto(const uint8_t* data, size_t size, StunMessage& message) {
    if (!data || size < kStunHeaderSize)
        return false;
    const uint16_t type = Read16(data);
    if (type & 0xC000)
        return false;
    const size_t length = Read16(data + 2);
    if (length % 4 != 0 || kStunHeaderSize + length != size)
        return false;
    message.type = type;
    message.cookie = Read32(data + 4);
    for (size_t i = 0; i < message.id.size(); ++i) message.id[i] = data[8 + i];

    bool xorSeen = false, mappedSeen = false, changedSeen = false, sourceSeen = false;
    bool hasXor = false, hasPlain = false;
    StunAddress xorAddress, plainAddress;
    bool errorSeen = false;
    size_t pos = kStunHeaderSize;
    while (pos < size) {
        if (size - pos < 4)
            return false;
        const uint16_t attr = Read16(data + pos);
        const size_t attrLength = Read16(data + pos + 2);
        pos += 4;
        if (attrLength > size - pos)
            return false;
        const uint8_t* v = data + pos;
        bool ok = true;
        switch (attr) {
            case kStunAttrMappedAddress:
                ok = TakeAddress(v, attrLength, false, mappedSeen, hasPlain, plainAddress);
                break;
            case kStunAttrXorMappedAddress:
            case kStunAttrXorMappedAddressOld:
                ok = TakeAddress(v, attrLength, true, xorSeen, hasXor, xorAddress);
                break;
            case kStunAttrChangedAddress:
            case kStunAttrOtherAddress:
                ok = TakeAddress(v, attrLength, false, changedSeen, message.hasChanged,
                                 message.changed);
                break;
            case kStunAttrSourceAddress:
            case kStunAttrResponseOrigin:
                ok = TakeAddress(v, attrLength, false, sourceSeen, message.hasSource,
                                 message.source);
                break;
            case kStunAttrChangeRequest:
                if (attrLength != 4)
                    return false;
                if (!message.hasChangeRequest) {
                    message.hasChangeRequest = true;
                    message.changeRequest = Read32(v);
                }
                break;
            case kStunAttrErrorCode:
                if (attrLength < 4)
                    return false;
                if (!errorSeen) {
                    errorSeen = true;
                    // The class is the low three bits of byte 2 and the number is byte 3: class 4
                    // with number 1 gives 401.
                    message.errorCode = (v[2] & 0x07) * 100 + v[3];
                }
                break;
            default:
                break;  // unknown attributes are skipped
        }
        if (!ok)
            return false;
        // Values are padded to 4 bytes; the length check above keeps the padding inside.
        pos += (attrLength + 3) & ~static_cast<size_t>(3);
    }
    // Routers that rewrite addresses in payloads leave the XOR form intact, so it wins.
    if (hasXor) {
        message.hasMapped = true;
        message.mapped = xorAddress;
    } else if (hasPlain) {
        message.hasMapped = true;
        message.mapped = plainAddress;
    }
    return true;
}

}  // namespace

bool ParseStunMessage(const uint8_t* data, size_t size, StunMessage& message) {
    StunMessage parsed;
    const bool ok = ParseInto(data, size, parsed);
    // A rejected datagram leaves an empty message, never half of one.
    message = ok ? parsed : StunMessage{};
    return ok;
}

// Ports p and p+1 must both bind. A failed pick is retried with a new random port up to eight
// times, and Bind closes any socket left from the previous attempt. Without a pair the result is
// kFailure.
NatTestResult RunNatTest(const StunAddress& server) {
    using Clock = std::chrono::steady_clock;
    NatTestResult result;
    UdpSocket first, second;
    bool bound = false;
    for (int attempt = 0; attempt < kRandomPortTries && !bound; ++attempt) {
        result.localPort = RandomPort();
        bound = first.Bind(INADDR_ANY, result.localPort) &&
                second.Bind(INADDR_ANY, static_cast<uint16_t>(result.localPort + 1));
    }
    if (!bound) {
        result.type = NatType::kFailure;
        return result;
    }
    const uint16_t p = result.localPort;

    PendingTest testI{MakeTransactionId(kStunTestI)};
    PendingTest testII{MakeTransactionId(kStunTestII)};
    PendingTest testIII{MakeTransactionId(kStunTestIII)};
    PendingTest testChanged{MakeTransactionId(kStunTestChanged)};
    PendingTest testHairpin{MakeTransactionId(kStunTestHairpin)};
    // Stays true unless the changed-address test answers with a mapping different from test I.
    bool sameMapping = true;

    const auto send = [](const UdpSocket& from, const StunAddress& to, const PendingTest& test,
                         uint32_t change) {
        from.SendTo(to, BuildBindingRequest(test.id, change));
        std::this_thread::sleep_for(kSendPause);
    };
    // Everything that can still be learned has been.
    const auto allDone = [&] {
        return testI.answered && testII.answered && testIII.answered && testHairpin.answered &&
               (testChanged.answered || !result.hasChanged);
    };
    const auto handle = [&](const uint8_t* data, size_t size) {
        StunMessage m;
        if (!ParseStunMessage(data, size, m))
            return;
        const bool response = m.type == kStunBindingResponse;
        if (m.id == testI.id && response && m.hasMapped && !testI.answered) {
            testI.answered = true;
            result.hasMapped = true;
            result.mapped = m.mapped;
            result.hasChanged = m.hasChanged;
            result.changed = m.changed;
            result.preservePort = m.mapped.port == p;
        } else if (m.id == testII.id && response) {
            testII.answered = true;
        } else if (m.id == testIII.id && response) {
            testIII.answered = true;
        } else if (m.id == testChanged.id && response && m.hasMapped && testI.answered &&
                   !testChanged.answered) {
            testChanged.answered = true;
            sameMapping = m.mapped == result.mapped;
        } else if (m.id == testHairpin.id) {
            // Our own request, delivered back through the router.
            testHairpin.answered = true;
            result.hairpin = true;
        }
    };

    const auto deadline = Clock::now() + std::chrono::milliseconds(kNatTestLimitMs);
    int timeouts = 0;
    bool firstPass = true;
    uint8_t buffer[kReceiveBuffer];
    // The first poll waits 0 ms, so when nothing is queued its time-out sends the first round at
    // once. Every quiet poll resends the tests still unanswered. The time-out count is never
    // reset, so the third quiet poll ends the loop even when replies came in between.
    while (!allDone()) {
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        const int wait =
            firstPass ? 0 : static_cast<int>(std::min<long long>(kNatTestWaitMs, left));
        firstPass = false;
        pollfd fds[2] = {{first.fd(), POLLIN, 0}, {second.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            if (++timeouts >= kNatTestMaxTimeouts)
                break;
            if (!testI.answered)
                send(first, server, testI, 0);
            if (testI.answered && result.hasChanged && !testChanged.answered)
                send(first, result.changed, testChanged, 0);
            if (!testII.answered)
                send(second, server, testII, kStunChangeIp);
            if (!testIII.answered)
                send(second, server, testIII, kStunChangePort);
            if (testI.answered && !testHairpin.answered)
                send(first, result.mapped, testHairpin, 0);
            continue;
        }
        // Each socket is drained until no datagram waits, so replies arriving together are all
        // handled before the next poll.
        for (const UdpSocket* s : {&first, &second}) {
            StunAddress from;
            ssize_t n;
            while ((n = s->Receive(buffer, sizeof buffer, from)) >= 0)
                handle(buffer, static_cast<size_t>(n));
        }
    }
    first.Close();
    second.Close();

    if (!testI.answered) {
        result.type = NatType::kBlocked;
        return result;
    }
    // Only an address of this host can be bound.
    UdpSocket probe;
    // Binding to the mapped IP with port 0 succeeds only when that address belongs to this host,
    // that is when no address translation lies between host and server.
    const bool local = probe.Bind(result.mapped.ip, 0);
    probe.Close();
    // Without translation, test II separates open from a filtering firewall. Behind a NAT, an
    // answered II gives full cone and a changed mapping gives symmetric. Otherwise test III
    // decides between restricted and port restricted.
    if (local) {
        result.type = testII.answered ? NatType::kOpen : NatType::kSymmetricFirewall;
    } else if (testII.answered) {
        result.type = NatType::kFullCone;
    } else if (!sameMapping) {
        result.type = NatType::kSymmetric;
    } else {
        // An unanswered test 10 counts as an unchanged mapping.
        result.type = testIII.answered ? NatType::kRestricted : NatType::kPortRestricted;
    }
    LogAt(2, "STUN nat type %d mapped %s", static_cast<int>(result.type),
          StunAddressText(result.mapped).c_str());
    return result;
}

NatType DetectNatType(const StunAddress& server, bool& preservePort, bool& hairpin) {
    const NatTestResult result = RunNatTest(server);
    preservePort = result.preservePort;
    hairpin = result.hairpin;
    return result.type;
}

// A non-zero localPort is tried once with no fallback, while zero picks random ports up to eight
// times. The single request is never resent, and the call waits up to 1 s. Datagrams from other
// addresses are skipped. The first one from the server that is not a well-formed binding response
// with our id makes the call return false. The socket closes when the function returns.
bool OpenStunBinding(const StunAddress& server, uint16_t localPort, StunBinding& binding) {
    using Clock = std::chrono::steady_clock;
    UdpSocket socket;
    bool bound = localPort && socket.Bind(INADDR_ANY, localPort);
    for (int attempt = 0; !localPort && !bound && attempt < kRandomPortTries; ++attempt)
        bound = socket.Bind(INADDR_ANY, RandomPort());
    if (!bound)
        return false;
    const StunTransactionId id = MakeTransactionId(kStunTestI);
    socket.SendTo(server, BuildBindingRequest(id, 0));

    const auto deadline = Clock::now() + std::chrono::milliseconds(kBindingWaitMs);
    uint8_t buffer[kReceiveBuffer];
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd fd{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            return false;
        // Zero means the remaining time ran out, and the deadline check at the top then returns
        // false. EINTR also lands here and retries.
        if (ready <= 0)
            continue;
        StunAddress from;
        const ssize_t n = socket.Receive(buffer, sizeof buffer, from);
        // Stray datagrams from elsewhere (early RTP) are not the server's answer.
        if (n < 0 || !(from == server))
            continue;
        StunMessage m;
        if (!ParseStunMessage(buffer, static_cast<size_t>(n), m) ||
            m.type != kStunBindingResponse || m.id != id || !m.hasMapped)
            return false;
        binding.mapped = m.mapped;
        binding.hasChanged = m.hasChanged;
        binding.changed = m.changed;
        return true;
    }
}

}  // namespace tavo::net
