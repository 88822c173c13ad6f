#pragma once
// STUN client of the SIP agent: the station's STUN server text, Binding Requests, the parser
// of the answers, the classic NAT-type test and the binding that finds the public RTP address.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavo::net {

// IPv4 address and port, both in host order.
struct StunAddress {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const StunAddress&) const = default;
};
// "a.b.c.d:port".
std::string StunAddressText(const StunAddress& address);

inline constexpr uint16_t kStunDefaultPort = 3478;
inline constexpr uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr size_t kStunHeaderSize = 20;

inline constexpr uint16_t kStunBindingRequest = 0x0001;
inline constexpr uint16_t kStunBindingResponse = 0x0101;
inline constexpr uint16_t kStunBindingErrorResponse = 0x0111;

inline constexpr uint16_t kStunAttrMappedAddress = 0x0001;
inline constexpr uint16_t kStunAttrChangeRequest = 0x0003;
inline constexpr uint16_t kStunAttrSourceAddress = 0x0004;
inline constexpr uint16_t kStunAttrChangedAddress = 0x0005;
inline constexpr uint16_t kStunAttrErrorCode = 0x0009;
inline constexpr uint16_t kStunAttrXorMappedAddress = 0x0020;
inline constexpr uint16_t kStunAttrXorMappedAddressOld = 0x8020;  // pre-standard servers
inline constexpr uint16_t kStunAttrResponseOrigin = 0x802B;
inline constexpr uint16_t kStunAttrOtherAddress = 0x802C;

inline constexpr uint32_t kStunChangeIp = 0x04;
inline constexpr uint32_t kStunChangePort = 0x02;

// Test numbers, carried in the first byte of the transaction id.
inline constexpr uint8_t kStunTestI = 1;
inline constexpr uint8_t kStunTestII = 2;
inline constexpr uint8_t kStunTestIII = 3;
inline constexpr uint8_t kStunTestChanged = 10;  // test I again, to the changed address
inline constexpr uint8_t kStunTestHairpin = 11;

using StunTransactionId = std::array<uint8_t, 12>;

enum class NatType : int {
    kUnknown = 0,
    kOpen = 1,
    kFullCone = 2,
    kRestricted = 3,
    kPortRestricted = 4,
    kSymmetric = 5,
    kSymmetricFirewall = 6,
    kBlocked = 7,
    kFailure = 8,
};

// Name resolution of a host name to an IPv4 address; false when the look-up failed.
using StunResolver = std::function<bool(const std::string& host, uint32_t& ip)>;
bool ResolveIpv4(const std::string& host, uint32_t& ip);

// The station's STUN server text: host, optional ":port" (default 3478). False when the port is
// outside 1024..65534, a dotted host is malformed or a name does not resolve.
bool ParseStunServer(const std::string& text, StunAddress& server,
                     const StunResolver& resolve = ResolveIpv4);

// A transaction id of random bits whose first byte is the test number.
StunTransactionId MakeTransactionId(uint8_t test);

// A Binding Request; changeRequest 0 sends no CHANGE-REQUEST attribute.
std::vector<uint8_t> BuildBindingRequest(const StunTransactionId& id, uint32_t changeRequest);

struct StunMessage {
    uint16_t type = 0;
    uint32_t cookie = 0;
    StunTransactionId id{};
    bool hasMapped = false;  // IPv4 from XOR-MAPPED-ADDRESS, else from MAPPED-ADDRESS
    StunAddress mapped;
    bool hasChanged = false;  // CHANGED-ADDRESS or OTHER-ADDRESS
    StunAddress changed;
    bool hasSource = false;  // SOURCE-ADDRESS or RESPONSE-ORIGIN
    StunAddress source;
    bool hasChangeRequest = false;
    uint32_t changeRequest = 0;
    int errorCode = 0;  // class * 100 + number, 0 when absent

    uint8_t TestNumber() const { return id[0]; }
};

// Parses one datagram as a STUN message. False when it is not one or is malformed: shorter
// than the header, a length that is not a multiple of 4 or disagrees with the datagram, an
// attribute running past the end, or an address, change or error attribute of the wrong size.
// Only the first occurrence of each attribute counts. A rejected datagram leaves the message
// empty.
bool ParseStunMessage(const uint8_t* data, size_t size, StunMessage& message);

struct NatTestResult {
    NatType type = NatType::kUnknown;
    bool preservePort = false;  // the mapped port equals the local port
    bool hairpin = false;       // a request to the own mapped address came back
    bool hasMapped = false;
    StunAddress mapped;
    bool hasChanged = false;
    StunAddress changed;
    uint16_t localPort = 0;  // the first of the two local ports
};

// The classic NAT-type test against the server; blocks for up to about 5 seconds.
NatTestResult RunNatTest(const StunAddress& server);
// The same with the short result form.
NatType DetectNatType(const StunAddress& server, bool& preservePort, bool& hairpin);

struct StunBinding {
    StunAddress mapped;
    bool hasChanged = false;
    StunAddress changed;
};

// One binding request from the local port (a random one when 0) to the server, waiting up to
// 1 second for the answer. False without a usable answer.
bool OpenStunBinding(const StunAddress& server, uint16_t localPort, StunBinding& binding);

}  // namespace tavo::net
