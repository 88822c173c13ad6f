/*
 * Tests the STUN client in four groups. The first parses server text with ParseStunServer and
 * formats addresses with StunAddressText. The second builds binding requests and transaction IDs,
 * and the third runs ParseStunMessage on messages built byte by byte with MessageBytes. The fourth
 * uses StunResponder, a thread serving three loopback UDP sockets that plays server and router as
 * a RouterModel says and records every request. RunNatTest, DetectNatType and OpenStunBinding are
 * judged both by their results and by the requests the responder saw. Responder tests skip when
 * its sockets can not be set up.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/stun.h"
#include "support/skip.h"

namespace tavo::net {
namespace {

// Packs four octets into a host-order value, first octet highest; e.g. Ip(192, 0, 2, 7) is
// 0xC0000207.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(c) << 8 | d;
}

// ---------------------------------------------------------------------------------------------
// Server text

struct ServerTextCase {
    const char* text;
    bool usable;
    uint32_t ip;
    uint16_t port;
    const char* lookedUp;  // the name handed to the resolver, "" when none
};

// The rows show these rules. Without a port the default is 3478. A decimal port must lie in 1024
// to 65534, or the text is rejected. Any port text that is not bare decimal falls back to 3478. A
// text of digits and dots must be a valid dotted quad and never reaches the resolver. An empty
// host or a failed lookup is rejected.
TEST(StunServerTextTest, ParsesHostAndPort) {
    const std::map<std::string, uint32_t> names = {{"stun.example", Ip(198, 51, 100, 9)}};
    const ServerTextCase cases[] = {
        {"192.0.2.7", true, Ip(192, 0, 2, 7), 3478, ""},
        {"192.0.2.7:5000", true, Ip(192, 0, 2, 7), 5000, ""},
        {"stun.example", true, Ip(198, 51, 100, 9), 3478, "stun.example"},
        {"stun.example:3479", true, Ip(198, 51, 100, 9), 3479, "stun.example"},
        // Port limits.
        {"192.0.2.7:80", false, 0, 0, ""},
        {"192.0.2.7:1023", false, 0, 0, ""},
        {"192.0.2.7:1024", true, Ip(192, 0, 2, 7), 1024, ""},
        {"192.0.2.7:65534", true, Ip(192, 0, 2, 7), 65534, ""},
        {"192.0.2.7:65535", false, 0, 0, ""},
        {"192.0.2.7:0", false, 0, 0, ""},
        {"192.0.2.7:99999999999999999999", false, 0, 0, ""},
        // Anything but a bare decimal number after the colon means the default port.
        {"192.0.2.7:", true, Ip(192, 0, 2, 7), 3478, ""},
        {"192.0.2.7:abc", true, Ip(192, 0, 2, 7), 3478, ""},
        {"192.0.2.7:5000x", true, Ip(192, 0, 2, 7), 3478, ""},
        {"192.0.2.7: 5000", true, Ip(192, 0, 2, 7), 3478, ""},
        {"192.0.2.7:-5000", true, Ip(192, 0, 2, 7), 3478, ""},
        {"192.0.2.7:5000:6000", true, Ip(192, 0, 2, 7), 3478, ""},
        // Digits and dots are an address, never a name.
        {"300.1.1.1", false, 0, 0, ""},
        {"1.2.3", false, 0, 0, ""},
        {"1..2.3", false, 0, 0, ""},
        // Names that do not resolve, and no host at all.
        {"nowhere.example", false, 0, 0, "nowhere.example"},
        {"", false, 0, 0, ""},
        {":5000", false, 0, 0, ""},
    };
    for (const ServerTextCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> lookups;
        // Fake resolver: records each name asked for and knows only the names map, so the test can
        // check that addresses skip the lookup and names are looked up exactly once.
        const StunResolver resolver = [&](const std::string& host, uint32_t& ip) {
            lookups.push_back(host);
            const auto it = names.find(host);
            if (it == names.end())
                return false;
            ip = it->second;
            return true;
        };
        // Starts from {1, 1} so that a rejected text can be seen to leave the output as it was.
        StunAddress server{1, 1};
        const bool ok = ParseStunServer(c.text, server, resolver);
        EXPECT_EQ(ok, c.usable);
        if (ok) {
            EXPECT_EQ(server.ip, c.ip);
            EXPECT_EQ(server.port, c.port);
        } else {
            // A rejected text leaves the address alone.
            EXPECT_EQ(server, (StunAddress{1, 1}));
        }
        if (*c.lookedUp) {
            ASSERT_EQ(lookups.size(), 1u);
            EXPECT_EQ(lookups[0], c.lookedUp);
        } else {
            EXPECT_TRUE(lookups.empty());
        }
    }
}

TEST(StunServerTextTest, ResolvesLocalhostBySystem) {
    StunAddress server;
    ASSERT_TRUE(ParseStunServer("localhost:3480", server));
    EXPECT_EQ(server.ip >> 24, 127u);
    EXPECT_EQ(server.port, 3480);
}

// Host-order address and port become a dotted quad, a colon and a decimal port, zeros included.
TEST(StunServerTextTest, FormatsAddressText) {
    EXPECT_EQ(StunAddressText({Ip(203, 0, 113, 254), 65534}), "203.0.113.254:65534");
    EXPECT_EQ(StunAddressText({0, 0}), "0.0.0.0:0");
}

// ---------------------------------------------------------------------------------------------
// Requests

TEST(StunRequestTest, BuildsBindingRequests) {
    struct Case {
        uint8_t test;
        uint32_t change;
        size_t size;
    };
    // Each request is a 20-byte header: type 0x0001, body length, the magic cookie 0x2112A442 and
    // the 12-byte transaction ID. Tests II and III add an 8-byte CHANGE-REQUEST attribute (type
    // 0x0003, length 4) with the flags in its last byte. The test number is byte 0 of the ID,
    // which TestNumber reads back.
    const Case cases[] = {{kStunTestI, 0, 20},
                          {kStunTestII, kStunChangeIp, 28},
                          {kStunTestIII, kStunChangePort, 28},
                          {kStunTestChanged, 0, 20},
                          {kStunTestHairpin, 0, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.test));
        const StunTransactionId id = MakeTransactionId(c.test);
        EXPECT_EQ(id[0], c.test);
        const std::vector<uint8_t> bytes = BuildBindingRequest(id, c.change);
        ASSERT_EQ(bytes.size(), c.size);
        const std::vector<uint8_t> header = {0x00, 0x01, 0x00, static_cast<uint8_t>(c.size - 20),
                                             0x21, 0x12, 0xA4, 0x42};
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), header);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 20),
                  std::vector<uint8_t>(id.begin(), id.end()));
        if (c.change) {
            const std::vector<uint8_t> attr = {0x00, 0x03, 0x00, 0x04,
                                               0x00, 0x00, 0x00, static_cast<uint8_t>(c.change)};
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.end()), attr);
        }
        // The parser reads back what was built.
        StunMessage m;
        ASSERT_TRUE(ParseStunMessage(bytes.data(), bytes.size(), m));
        EXPECT_EQ(m.type, kStunBindingRequest);
        EXPECT_EQ(m.cookie, kStunMagicCookie);
        EXPECT_EQ(m.id, id);
        EXPECT_EQ(m.TestNumber(), c.test);
        EXPECT_EQ(m.hasChangeRequest, c.change != 0);
        EXPECT_EQ(m.changeRequest, c.change);
        EXPECT_FALSE(m.hasMapped);
    }
}

// Two IDs for the same test must differ, so the bytes after the test number vary from call to
// call.
TEST(StunRequestTest, TransactionIdsDifferBeyondTheTestNumber) {
    const StunTransactionId a = MakeTransactionId(kStunTestI);
    const StunTransactionId b = MakeTransactionId(kStunTestI);
    EXPECT_NE(a, b);
}

// ---------------------------------------------------------------------------------------------
// Response parser on hand-built messages

// Byte builder for test messages; the header length is filled in by Bytes() unless forced.
class MessageBytes {
  public:
    // ID bytes are 0xA0 to 0xAB with byte 0 replaced by the test number, which is why parsed
    // messages show id[11] == 0xAB.
    explicit MessageBytes(uint16_t type, uint8_t test = kStunTestI) : type_(type) {
        for (int i = 0; i < 12; ++i) id_[i] = static_cast<uint8_t>(0xA0 + i);
        id_[0] = test;
    }
    // Writes type and the unpadded value length, then pads the body to a 4-byte boundary unless
    // pad is false; e.g. a 5-byte value takes 12 bytes: 4 of header, 5 of value, 3 of padding.
    MessageBytes& Attr(uint16_t type, std::vector<uint8_t> value, bool pad = true) {
        Put16(body_, type);
        Put16(body_, static_cast<uint16_t>(value.size()));
        body_.insert(body_.end(), value.begin(), value.end());
        while (pad && body_.size() % 4) body_.push_back(0);
        return *this;
    }
    // Appends bytes without an attribute header, for bodies meant to be malformed.
    MessageBytes& Raw(std::vector<uint8_t> bytes) {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Overrides the header length so that it can disagree with the real body size.
    MessageBytes& ForceLength(uint16_t length) {
        forcedLength_ = length;
        forced_ = true;
        return *this;
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        Put16(out, type_);
        Put16(out, forced_ ? forcedLength_ : static_cast<uint16_t>(body_.size()));
        out.insert(out.end(), {0x21, 0x12, 0xA4, 0x42});
        out.insert(out.end(), id_, id_ + 12);
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

    // Big-endian 16-bit append, shared with the responder's reply builder.
    static void Put16(std::vector<uint8_t>& out, uint16_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }

  private:
    uint16_t type_;
    uint8_t id_[12];
    std::vector<uint8_t> body_;
    uint16_t forcedLength_ = 0;
    bool forced_ = false;
};

// IPv4 address value: a zero byte, family 1, then port and address big-endian, 8 bytes in all.
std::vector<uint8_t> V4(uint32_t ip, uint16_t port) {
    return {0,
            1,
            static_cast<uint8_t>(port >> 8),
            static_cast<uint8_t>(port),
            static_cast<uint8_t>(ip >> 24),
            static_cast<uint8_t>(ip >> 16),
            static_cast<uint8_t>(ip >> 8),
            static_cast<uint8_t>(ip)};
}
// XOR-MAPPED-ADDRESS form: the address is XORed with the magic cookie and the port with its upper
// 16 bits (0x2112), so the parser must undo both to get the plain values back.
std::vector<uint8_t> XorV4(uint32_t ip, uint16_t port) {
    return V4(ip ^ kStunMagicCookie, static_cast<uint16_t>(port ^ (kStunMagicCookie >> 16)));
}
// Family 2 with a 16-byte address of 0x11 bytes, 20 bytes in all; no IPv4 address can be read from
// it.
std::vector<uint8_t> V6(uint16_t port) {
    std::vector<uint8_t> v = {0, 2, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    v.resize(20, 0x11);
    return v;
}

struct ParseCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    bool hasMapped;
    StunAddress mapped;
    bool hasChanged;
    StunAddress changed;
};

TEST(StunParseTest, ReadsResponses) {
    const uint32_t pub = Ip(203, 0, 113, 5);
    const uint32_t rewritten = Ip(10, 0, 0, 5);
    const uint32_t other = Ip(198, 51, 100, 2);
    const uint16_t R = kStunBindingResponse;
    // Accepted rows show the choice between attributes. XOR-MAPPED-ADDRESS (0x0020 or the old
    // 0x8020) beats MAPPED-ADDRESS in either order, and the first MAPPED-ADDRESS wins over a later
    // one. 0x0005 and 0x802C both fill changed. Unknown and empty attributes are skipped along
    // with their padding. An IPv6 value gives no mapping but does not fail the parse, and
    // SOURCE-ADDRESS is never the mapping. Rejected rows need a 20-byte header, clear top type
    // bits, and a length equal to the body and a multiple of 4. Attributes must lie inside the
    // body, and IPv4 address values must be exactly 8 bytes of a known family.
    const ParseCase cases[] = {
        {"mapped only",
         MessageBytes(R).Attr(0x0001, V4(pub, 40000)).Bytes(),
         true,
         true,
         {pub, 40000},
         false,
         {}},
        {"xor-mapped only",
         MessageBytes(R).Attr(0x0020, XorV4(pub, 40001)).Bytes(),
         true,
         true,
         {pub, 40001},
         false,
         {}},
        {"old xor-mapped code",
         MessageBytes(R).Attr(0x8020, XorV4(pub, 40002)).Bytes(),
         true,
         true,
         {pub, 40002},
         false,
         {}},
        {"xor wins after mapped",
         MessageBytes(R).Attr(0x0001, V4(rewritten, 1)).Attr(0x0020, XorV4(pub, 40003)).Bytes(),
         true,
         true,
         {pub, 40003},
         false,
         {}},
        {"xor wins before mapped",
         MessageBytes(R).Attr(0x0020, XorV4(pub, 40004)).Attr(0x0001, V4(rewritten, 1)).Bytes(),
         true,
         true,
         {pub, 40004},
         false,
         {}},
        {"first mapped counts",
         MessageBytes(R).Attr(0x0001, V4(pub, 40005)).Attr(0x0001, V4(rewritten, 2)).Bytes(),
         true,
         true,
         {pub, 40005},
         false,
         {}},
        {"changed address",
         MessageBytes(R).Attr(0x0001, V4(pub, 1)).Attr(0x0005, V4(other, 3479)).Bytes(),
         true,
         true,
         {pub, 1},
         true,
         {other, 3479}},
        {"other address",
         MessageBytes(R).Attr(0x802C, V4(other, 3480)).Attr(0x0001, V4(pub, 1)).Bytes(),
         true,
         true,
         {pub, 1},
         true,
         {other, 3480}},
        {"unknown attribute with padding",
         MessageBytes(R).Attr(0x8022, {'a', 'b', 'c', 'd', 'e'}).Attr(0x0001, V4(pub, 7)).Bytes(),
         true,
         true,
         {pub, 7},
         false,
         {}},
        {"empty attribute",
         MessageBytes(R).Attr(0x8023, {}).Attr(0x0001, V4(pub, 8)).Bytes(),
         true,
         true,
         {pub, 8},
         false,
         {}},
        {"IPv6 mapped is no IPv4 address",
         MessageBytes(R).Attr(0x0001, V6(9)).Bytes(),
         true,
         false,
         {},
         false,
         {}},
        {"IPv6 xor falls back to IPv4 mapped",
         MessageBytes(R).Attr(0x0020, V6(9)).Attr(0x0001, V4(pub, 10)).Bytes(),
         true,
         true,
         {pub, 10},
         false,
         {}},
        {"no attributes", MessageBytes(R).Bytes(), true, false, {}, false, {}},
        {"source address is not the mapping",
         MessageBytes(R).Attr(0x0004, V4(other, 1)).Bytes(),
         true,
         false,
         {},
         false,
         {}},
        // Malformed.
        {"empty", {}, false, false, {}, false, {}},
        {"short header", {0x01, 0x01, 0x00, 0x00, 0x21, 0x12}, false, false, {}, false, {}},
        {"top type bits set",
         MessageBytes(0x8101).Attr(0x0001, V4(pub, 1)).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"length past the datagram",
         MessageBytes(R).ForceLength(12).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"length short of the datagram",
         MessageBytes(R).Attr(0x0001, V4(pub, 1)).ForceLength(0).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"length not a multiple of 4",
         MessageBytes(R).Raw({0, 1, 0, 0, 0, 0}).ForceLength(6).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"attribute past the end",
         MessageBytes(R).Raw({0x00, 0x01, 0x00, 0x0C, 0, 1, 0, 1}).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"trailing half attribute header",
         MessageBytes(R).Attr(0x0001, V4(pub, 1)).Raw({0x80, 0x22}).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"mapped too short",
         MessageBytes(R).Attr(0x0001, {0, 1, 0, 1}).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"mapped too long",
         MessageBytes(R).Attr(0x0001, {0, 1, 0, 1, 1, 2, 3, 4, 0, 0, 0, 0}).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"mapped of unknown family",
         MessageBytes(R).Attr(0x0001, {0, 3, 0, 1, 1, 2, 3, 4}).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"IPv6 of IPv4 length",
         MessageBytes(R).Attr(0x0020, {0, 2, 0, 1, 1, 2, 3, 4}).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"changed address too short",
         MessageBytes(R).Attr(0x0005, {0}).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"change request of 2 bytes",
         MessageBytes(R).Attr(0x0003, {0, 4}).Bytes(),
         false,
         false,
         {},
         false,
         {}},
        {"error code of 2 bytes",
         MessageBytes(0x0111).Attr(0x0009, {0, 0}).Bytes(),
         false,
         false,
         {},
         false,
         {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        StunMessage m;
        m.hasMapped = true;  // stale values must not survive
        EXPECT_EQ(ParseStunMessage(c.bytes.data(), c.bytes.size(), m), c.ok);
        // A failed parse also resets the message: hasMapped is cleared and type is back to 0.
        if (!c.ok) {
            EXPECT_FALSE(m.hasMapped);
            EXPECT_EQ(m.type, 0);
            continue;
        }
        EXPECT_EQ(m.type, R);
        EXPECT_EQ(m.TestNumber(), kStunTestI);
        EXPECT_EQ(m.id[11], 0xAB);
        EXPECT_EQ(m.hasMapped, c.hasMapped);
        if (c.hasMapped) {
            EXPECT_EQ(m.mapped, c.mapped);
        }
        EXPECT_EQ(m.hasChanged, c.hasChanged);
        if (c.hasChanged) {
            EXPECT_EQ(m.changed, c.changed);
        }
    }
}

TEST(StunParseTest, ReadsErrorResponseAndSource) {
    // ERROR-CODE value {0, 0, 4, 20} holds class 4 and number 20, read as 4 * 100 + 20 = 420; the
    // 7-byte value is padded to 8. SOURCE-ADDRESS fills source but gives no mapping.
    const std::vector<uint8_t> bytes = MessageBytes(kStunBindingErrorResponse, kStunTestII)
                                           .Attr(0x0009, {0, 0, 4, 20, 'U', 'n', 'k'})
                                           .Attr(0x0004, V4(Ip(192, 0, 2, 1), 3478))
                                           .Bytes();
    StunMessage m;
    ASSERT_TRUE(ParseStunMessage(bytes.data(), bytes.size(), m));
    EXPECT_EQ(m.type, kStunBindingErrorResponse);
    EXPECT_EQ(m.TestNumber(), kStunTestII);
    EXPECT_EQ(m.errorCode, 420);
    EXPECT_TRUE(m.hasSource);
    EXPECT_EQ(m.source, (StunAddress{Ip(192, 0, 2, 1), 3478}));
    EXPECT_FALSE(m.hasMapped);
}

// Every prefix of a valid message, from 0 bytes to one byte short, must fail: short ones lack a
// header, and longer ones no longer match the header length. A null pointer with length 0 must
// fail too.
TEST(StunParseTest, EveryTruncationOfAValidMessageIsRejected) {
    const std::vector<uint8_t> bytes = MessageBytes(kStunBindingResponse)
                                           .Attr(0x0001, V4(Ip(203, 0, 113, 1), 5))
                                           .Attr(0x0005, V4(Ip(203, 0, 113, 2), 6))
                                           .Bytes();
    StunMessage m;
    ASSERT_TRUE(ParseStunMessage(bytes.data(), bytes.size(), m));
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(ParseStunMessage(bytes.data(), n, m));
    }
    EXPECT_FALSE(ParseStunMessage(nullptr, 0, m));
}

// ---------------------------------------------------------------------------------------------
// A STUN responder on loopback with a primary address, a second port on the same address and a
// second address (127.0.0.2). It plays the server and, by what it reports and which answers it
// drops, the router in front of the client.

struct RouterModel {
    bool answer = true;           // false: nothing comes back (blocked)
    bool publicMapping = false;   // report a non-local address instead of the real source
    uint16_t portShift = 0;       // added to the reported port
    bool perDestination = false;  // the reported port changes with the server address asked
    bool passChangeIp = true;     // the answer from the second address gets through
    bool passChangePort = true;   // the answer from the second port gets through
    bool useXor = false;          // report the mapping as XOR-MAPPED-ADDRESS
    bool reportChanged = true;    // include CHANGED-ADDRESS
};

constexpr uint32_t kPublicIp = Ip(192, 0, 2, 33);  // documentation range, never local

// One recorded request: the socket it reached, the test number from ID byte 0, the change flags (0
// when none) and the client's source address.
struct SeenRequest {
    int socket;  // 0 primary, 1 second port, 2 second address
    uint8_t test;
    uint32_t change;
    StunAddress from;
};

// Binds a UDP socket to a host-order ip:port and reports the port actually bound, so port 0 yields
// one chosen by the system; on failure it closes the socket and returns -1.
int BindUdp(uint32_t ip, uint16_t port, uint16_t& bound) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    bound = ntohs(a.sin_port);
    return fd;
}

class StunResponder {
  public:
    explicit StunResponder(RouterModel model) : model_(model) {
        const uint32_t ips[3] = {Ip(127, 0, 0, 1), Ip(127, 0, 0, 1), Ip(127, 0, 0, 2)};
        for (int i = 0; i < 3; ++i) {
            fds_[i] = BindUdp(ips[i], 0, ports_[i]);
            addresses_[i] = {ips[i], ports_[i]};
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        // The thread starts only when every socket and the eventfd exist, so the destructor joins
        // only a thread that runs.
        if (Ok())
            thread_ = std::thread([this] { Run(); });
    }
    // Writing to the eventfd makes poll report fds[3], which ends Run so that join returns; the
    // sockets are closed only after the thread is gone.
    ~StunResponder() {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            thread_.join();
        }
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
        if (wake_ >= 0)
            ::close(wake_);
    }
    bool Ok() const { return fds_[0] >= 0 && fds_[1] >= 0 && fds_[2] >= 0 && wake_ >= 0; }
    StunAddress Primary() const { return addresses_[0]; }
    StunAddress SecondAddress() const { return addresses_[2]; }
    // Returns a copy taken under the lock, since the responder thread may append at the same time.
    std::vector<SeenRequest> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // Answers with these bytes instead of a proper response.
    void AnswerWith(std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Kept for the rest of the responder's life: every later request gets these bytes, still
        // dropped or rerouted as the RouterModel says.
        override_ = std::move(bytes);
        overridden_ = true;
    }

  private:
    // Waits without time-out on the three sockets and the eventfd. A poll error just retries, and
    // a wake ends the loop before any pending request is served.
    void Run() {
        for (;;) {
            pollfd fds[4] = {{fds_[0], POLLIN, 0},
                             {fds_[1], POLLIN, 0},
                             {fds_[2], POLLIN, 0},
                             {wake_, POLLIN, 0}};
            if (::poll(fds, 4, -1) < 0)
                continue;
            if (fds[3].revents)
                return;
            for (int i = 0; i < 3; ++i)
                if (fds[i].revents & POLLIN)
                    Serve(i);
        }
    }

    // Reads one datagram and ignores anything under 20 bytes or not typed 0x0001. Change flags are
    // read only from a 28-byte request whose first attribute is CHANGE-REQUEST. On socket 0, an
    // address change is answered from socket 2 and a port change from socket 1, unless the model
    // drops that answer. The address change is checked first.
    void Serve(int socket) {
        uint8_t in[1500];
        sockaddr_in src{};
        socklen_t len = sizeof src;
        const ssize_t n =
            ::recvfrom(fds_[socket], in, sizeof in, 0, reinterpret_cast<sockaddr*>(&src), &len);
        if (n < 20 || in[0] != 0x00 || in[1] != 0x01)
            return;
        // in[8] is byte 0 of the transaction ID, where the client puts its test number.
        SeenRequest req{socket, in[8], 0, {ntohl(src.sin_addr.s_addr), ntohs(src.sin_port)}};
        if (n == 28 && in[20] == 0x00 && in[21] == 0x03)
            req.change = static_cast<uint32_t>(in[24]) << 24 | in[25] << 16 | in[26] << 8 | in[27];
        std::vector<uint8_t> reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(req);
            if (overridden_)
                reply = override_;
        }
        // The request is recorded before the model may drop the answer, so silent runs still show
        // every resend.
        if (!model_.answer)
            return;
        int from = socket;
        if (socket == 0 && (req.change & kStunChangeIp)) {
            if (!model_.passChangeIp)
                return;
            from = 2;
        } else if (socket == 0 && (req.change & kStunChangePort)) {
            if (!model_.passChangePort)
                return;
            from = 1;
        }
        // An override replaces only the generated response; the drop and reroute rules above have
        // already been applied.
        if (reply.empty())
            reply = Response(in, req, socket);
        ::sendto(fds_[from], reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&src),
                 sizeof src);
    }

    // Builds a binding response (0x0101) that echoes the request's cookie and transaction ID, so
    // the client takes it as its own. The mapped address is the request's source as the model
    // rewrites it: publicMapping replaces the IP and portShift is added. perDestination adds 1000
    // more for requests to the second address, e.g. source port 16400 is reported as 17400 there.
    // CHANGED-ADDRESS names socket 2.
    std::vector<uint8_t> Response(const uint8_t* request, const SeenRequest& req, int socket) {
        StunAddress mapped = req.from;
        if (model_.publicMapping)
            mapped.ip = kPublicIp;
        mapped.port = static_cast<uint16_t>(mapped.port + model_.portShift);
        if (model_.perDestination && socket == 2)
            mapped.port = static_cast<uint16_t>(mapped.port + 1000);
        std::vector<uint8_t> body;
        const auto attr = [&](uint16_t type, const std::vector<uint8_t>& value) {
            MessageBytes::Put16(body, type);
            MessageBytes::Put16(body, static_cast<uint16_t>(value.size()));
            body.insert(body.end(), value.begin(), value.end());
        };
        if (model_.useXor)
            attr(0x0020, XorV4(mapped.ip, mapped.port));
        else
            attr(0x0001, V4(mapped.ip, mapped.port));
        if (model_.reportChanged)
            attr(0x0005, V4(addresses_[2].ip, addresses_[2].port));
        // Only the low byte of the length is written, enough for the at most 24 body bytes built
        // here; every value is 8 bytes, so no padding is needed.
        std::vector<uint8_t> out = {0x01, 0x01, 0, static_cast<uint8_t>(body.size())};
        out.insert(out.end(), request + 4, request + 20);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

    RouterModel model_;
    int fds_[3] = {-1, -1, -1};
    uint16_t ports_[3] = {};
    StunAddress addresses_[3];
    int wake_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::vector<uint8_t> override_;
    bool overridden_ = false;
};

// Skips instead of failing when the responder could not set up its sockets or eventfd.
#define REQUIRE_RESPONDER(r)                                                        \
    do {                                                                            \
        if (!(r).Ok())                                                              \
            TAVO_SKIP_BECAUSE("loopback addresses 127.0.0.1/127.0.0.2 not usable"); \
    } while (0)

struct NatCase {
    const char* name;
    RouterModel model;
    NatType type;
    bool preservePort;
    bool hairpin;
};

// A public mapping stands for NAT; passIp and passPort decide which answers from a changed source
// get through; perDestination makes the mapping depend on the server address asked.
RouterModel Model(bool publicMapping, bool passIp, bool passPort, bool perDestination = false) {
    RouterModel m;
    m.publicMapping = publicMapping;
    m.passChangeIp = passIp;
    m.passChangePort = passPort;
    m.perDestination = perDestination;
    return m;
}

TEST(StunNatTest, ClassifiesRouters) {
    RouterModel blocked;
    blocked.answer = false;
    RouterModel xorOpen;
    xorOpen.useXor = true;
    RouterModel shifted = Model(true, true, true);
    shifted.portShift = 7;
    RouterModel noChanged = Model(true, false, true);
    noChanged.reportChanged = false;
    // Without a public mapping the result is open, or symmetric firewall when answers from the
    // second address are dropped. With one, passing both changed answers is full cone and passing
    // only the port change is restricted. Passing neither is port restricted, and a mapping that
    // changes per destination is symmetric whatever port answers pass. No answer is blocked.
    // preservePort is false only with a port shift or when blocked, and hairpin holds only without
    // NAT.
    const NatCase cases[] = {
        // Without NAT the own mapped address is this host, so the hairpin request returns.
        {"open", Model(false, true, true), NatType::kOpen, true, true},
        {"open, XOR mapping", xorOpen, NatType::kOpen, true, true},
        {"symmetric firewall", Model(false, false, true), NatType::kSymmetricFirewall, true, true},
        {"full cone", Model(true, true, true), NatType::kFullCone, true, false},
        {"full cone, new port", shifted, NatType::kFullCone, false, false},
        {"restricted", Model(true, false, true), NatType::kRestricted, true, false},
        {"port restricted", Model(true, false, false), NatType::kPortRestricted, true, false},
        {"symmetric", Model(true, false, false, true), NatType::kSymmetric, true, false},
        {"symmetric passing port changes", Model(true, false, true, true), NatType::kSymmetric,
         true, false},
        // Without a changed address the mapping can not be seen to change.
        {"restricted without changed address", noChanged, NatType::kRestricted, true, false},
        {"blocked", blocked, NatType::kBlocked, false, false},
    };
    for (const NatCase& c : cases) {
        SCOPED_TRACE(c.name);
        StunResponder responder(c.model);
        REQUIRE_RESPONDER(responder);
        // Each case gets a fresh responder, so neither its sockets nor its request log carry over.
        const NatTestResult r = RunNatTest(responder.Primary());
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.preservePort, c.preservePort);
        EXPECT_EQ(r.hairpin, c.hairpin);
        // The client's local port must fall in 0x4000 to 0x7FFF, that is 16384 to 32767.
        EXPECT_GE(r.localPort, 0x4000);
        EXPECT_LE(r.localPort, 0x7FFF);
        if (c.type == NatType::kBlocked) {
            EXPECT_FALSE(r.hasMapped);
            continue;
        }
        ASSERT_TRUE(r.hasMapped);
        EXPECT_EQ(r.mapped.ip, c.model.publicMapping ? kPublicIp : Ip(127, 0, 0, 1));
        // The mapping comes from the primary socket's answer, so it is the local port plus the
        // shift; the extra 1000 of perDestination shows only on answers from the second address.
        EXPECT_EQ(r.mapped.port, r.localPort + c.model.portShift);
        EXPECT_EQ(r.hasChanged, c.model.reportChanged);
        if (c.model.reportChanged) {
            EXPECT_EQ(r.changed, responder.SecondAddress());
        }
    }
}

TEST(StunNatTest, SendsEachTestFromItsSocketToItsServer) {
    StunResponder responder(Model(false, true, true));
    REQUIRE_RESPONDER(responder);
    bool preserve = false, hairpin = false;
    ASSERT_EQ(DetectNatType(responder.Primary(), preserve, hairpin), NatType::kOpen);
    EXPECT_TRUE(preserve);
    EXPECT_TRUE(hairpin);

    // Groups requests by test number; resends land in the same group and must match the same rule.
    std::map<uint8_t, std::vector<SeenRequest>> byTest;
    for (const SeenRequest& s : responder.Seen()) byTest[s.test].push_back(s);
    // The hairpin request goes to the client itself, never to the server.
    EXPECT_EQ(byTest.count(kStunTestHairpin), 0u);
    EXPECT_EQ(byTest.size(), 4u);
    ASSERT_FALSE(byTest[kStunTestI].empty());
    const uint16_t p = byTest[kStunTestI][0].from.port;
    struct Expect {
        uint8_t test;
        int socket;
        uint32_t change;
        uint16_t fromPort;
    };
    const Expect expects[] = {{kStunTestI, 0, 0, p},
                              {kStunTestII, 0, kStunChangeIp, static_cast<uint16_t>(p + 1)},
                              {kStunTestIII, 0, kStunChangePort, static_cast<uint16_t>(p + 1)},
                              {kStunTestChanged, 2, 0, p}};
    for (const Expect& e : expects) {
        SCOPED_TRACE(static_cast<int>(e.test));
        ASSERT_FALSE(byTest[e.test].empty());
        for (const SeenRequest& s : byTest[e.test]) {
            EXPECT_EQ(s.socket, e.socket);
            EXPECT_EQ(s.change, e.change);
            EXPECT_EQ(s.from.port, e.fromPort);
        }
    }
}

// With no answers, tests I, II and III are each sent 2 or 3 times, all equally often, and no other
// test follows. The result is blocked, and both flags are cleared even though they started true.
TEST(StunNatTest, SilentServerGetsResentRequestsThenBlocked) {
    RouterModel silent;
    silent.answer = false;
    StunResponder responder(silent);
    REQUIRE_RESPONDER(responder);
    bool preserve = true, hairpin = true;
    EXPECT_EQ(DetectNatType(responder.Primary(), preserve, hairpin), NatType::kBlocked);
    EXPECT_FALSE(preserve);
    EXPECT_FALSE(hairpin);
    int testI = 0, testII = 0, testIII = 0, other = 0;
    for (const SeenRequest& s : responder.Seen()) {
        if (s.test == kStunTestI)
            ++testI;
        else if (s.test == kStunTestII)
            ++testII;
        else if (s.test == kStunTestIII)
            ++testIII;
        else
            ++other;
    }
    // Resent after a time-out, but bounded by the time-out count.
    EXPECT_GE(testI, 2);
    EXPECT_LE(testI, 3);
    EXPECT_EQ(testII, testI);
    EXPECT_EQ(testIII, testI);
    EXPECT_EQ(other, 0);
}

// Two codecs started in the same millisecond draw the same random ports. A forked child has
// the same generator state (seeded before the fork), so it takes the port the parent is about
// to draw and holds it while its silent server keeps it waiting.
TEST(StunNatTest, TakenRandomPortIsNotAFailure) {
    (void)MakeTransactionId(kStunTestI);
    RouterModel silentModel;
    silentModel.answer = false;
    StunResponder silent(silentModel);
    REQUIRE_RESPONDER(silent);
    StunResponder open(Model(false, true, true));
    REQUIRE_RESPONDER(open);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // fork copies only the calling thread, so both responder threads run in the parent alone; the
    // child shares their sockets, and the silent one never answers anyway.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds its two sockets through three time-outs (about 1.5 s).
        ::close(ready[0]);
        const char go = 1;
        (void)!::write(ready[1], &go, 1);
        // The child then ends with _exit, which skips the destructors of its responder copies,
        // whose threads exist only in the parent. Its status is 0 only when its own run ended
        // blocked.
        const NatTestResult held = RunNatTest(silent.Primary());
        ::_exit(held.type == NatType::kBlocked ? 0 : 1);
    }
    ::close(ready[1]);
    char go = 0;
    // Waits until the child runs, then 200 ms more so that it holds the port before the parent
    // draws the same one.
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Despite the port held by the child, the parent's run must still end open with a local port
    // in range.
    const NatTestResult r = RunNatTest(open.Primary());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(r.type, NatType::kOpen);
    EXPECT_GE(r.localPort, 0x4000);
    EXPECT_LE(r.localPort, 0x7FFF);
}

TEST(StunNatTest, IgnoresAnswersWithForeignTransactionIds) {
    StunResponder responder(Model(false, true, true));
    REQUIRE_RESPONDER(responder);
    // A well-formed response to some other client's test I.
    responder.AnswerWith(
        MessageBytes(kStunBindingResponse).Attr(0x0001, V4(Ip(127, 0, 0, 1), 20000)).Bytes());
    // The override carries the MessageBytes ID, which matches no ID the client made, so every
    // answer is ignored and the run ends blocked with no mapping.
    const NatTestResult r = RunNatTest(responder.Primary());
    EXPECT_EQ(r.type, NatType::kBlocked);
    EXPECT_FALSE(r.hasMapped);
}

// ---------------------------------------------------------------------------------------------
// Open binding

uint16_t FreeUdpPort() {
    // Binds port 0 on all addresses, reads the chosen port and closes the socket again, returning
    // 0 when the bind fails.
    uint16_t port = 0;
    const int fd = BindUdp(INADDR_ANY, 0, port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

TEST(StunBindingTest, ReturnsMappingOfTheLocalPort) {
    RouterModel model = Model(true, true, true);
    model.portShift = 11;
    StunResponder responder(model);
    REQUIRE_RESPONDER(responder);
    const uint16_t local = FreeUdpPort();
    ASSERT_NE(local, 0);
    StunBinding b;
    ASSERT_TRUE(OpenStunBinding(responder.Primary(), local, b));
    EXPECT_EQ(b.mapped, (StunAddress{kPublicIp, static_cast<uint16_t>(local + 11)}));
    EXPECT_TRUE(b.hasChanged);
    EXPECT_EQ(b.changed, responder.SecondAddress());
    const std::vector<SeenRequest> seen = responder.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].test, kStunTestI);
    EXPECT_EQ(seen[0].change, 0u);
    EXPECT_EQ(seen[0].from.port, local);
}

TEST(StunBindingTest, RandomLocalPortWhenNoneGiven) {
    StunResponder responder(Model(false, true, true));
    REQUIRE_RESPONDER(responder);
    StunBinding b;
    // Local port 0 lets OpenStunBinding choose; with an unshifted loopback mapping the mapped port
    // shows that choice, in 0x4000 to 0x7FFF.
    ASSERT_TRUE(OpenStunBinding(responder.Primary(), 0, b));
    EXPECT_EQ(b.mapped.ip, Ip(127, 0, 0, 1));
    EXPECT_GE(b.mapped.port, 0x4000);
    EXPECT_LE(b.mapped.port, 0x7FFF);
}

TEST(StunBindingTest, FailsWithoutAUsableAnswer) {
    struct Case {
        const char* name;
        bool answer;
        std::vector<uint8_t> reply;  // empty: a proper response
    };
    // Three ways to get no usable answer: silence, bytes that do not parse, and a valid response
    // whose transaction ID is not the client's.
    const Case cases[] = {
        {"no answer", false, {}},
        {"garbage", true, {1, 2, 3, 4, 5}},
        {"foreign transaction", true,
         MessageBytes(kStunBindingResponse).Attr(0x0001, V4(Ip(127, 0, 0, 1), 9)).Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouterModel model;
        model.answer = c.answer;
        StunResponder responder(model);
        REQUIRE_RESPONDER(responder);
        // An empty reply keeps the generated response.
        if (!c.reply.empty())
            responder.AnswerWith(c.reply);
        StunBinding b;
        EXPECT_FALSE(OpenStunBinding(responder.Primary(), 0, b));
    }
}

TEST(StunBindingTest, FailsWhenTheLocalPortIsTaken) {
    uint16_t port = 0;
    const int fd = BindUdp(INADDR_ANY, 0, port);
    ASSERT_GE(fd, 0);
    StunBinding b;
    EXPECT_FALSE(OpenStunBinding({Ip(127, 0, 0, 1), 3478}, port, b));
    ::close(fd);
}

}  // namespace
}  // namespace tavo::net
