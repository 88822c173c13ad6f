#pragma once
// The SNMP objects a multicast receiver prepares: session, destination, community, the value
// name and binding, and a SetRequest, built as the bytes of one SNMPv1 message. Nothing is sent.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "net/metadata_port.h"

namespace tavo::monitor {

// A small BER encoder for the types an SNMPv1 message needs.
namespace ber {

constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kNull = 0x05;
constexpr uint8_t kObjectIdentifier = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSetRequest = 0xA3;

using Bytes = std::vector<uint8_t>;

// Definite length: short form below 128, else 0x80 + the count of the big-endian length bytes.
void AppendLength(Bytes& out, size_t length);
Bytes Tlv(uint8_t tag, const Bytes& contents);
// Two's complement in the fewest bytes.
Bytes Integer(int64_t value);
Bytes OctetString(std::string_view bytes);
Bytes Null();
// arcs holds at least two arcs, as ParseOid accepts them.
Bytes ObjectIdentifier(const std::vector<uint32_t>& arcs);
// A constructed value (SEQUENCE, PDU) holding the parts one after the other.
Bytes Constructed(uint8_t tag, std::initializer_list<Bytes> parts);

// Dotted decimal ("1.3.6.1"): at least two arcs, the first 0 to 2, the second below 40 unless
// the first is 2, each arc within 32 bits. False for anything else.
bool ParseOid(std::string_view text, std::vector<uint32_t>& arcs);

}  // namespace ber

class SnmpObjectsV1 : public net::SnmpObjects {
  public:
    // The message the session would report to the main window with.
    static constexpr uint32_t kSessionMessage = 0x800A;
    static constexpr const char* kDestinationAddress = "127.0.0.1";
    static constexpr uint16_t kDestinationPort = 162;
    static constexpr const char* kCommunity = "public";
    static constexpr const char* kValueName = "1.3.6.1.4.2";
    static constexpr int32_t kValue = 0x55555555;
    static constexpr int kVersion1 = 0;
    // The error number of a value name that is not an object identifier.
    static constexpr int kErrorOidInvalid = 9;

    // valueName: the object identifier text of the binding.
    explicit SnmpObjectsV1(std::string valueName = kValueName);

    void Create() override;
    void Free() override;

    bool SessionOpen() const { return sessionOpen_; }
    const std::string& DestinationAddress() const { return destinationAddress_; }
    uint16_t DestinationPort() const { return destinationPort_; }
    const std::string& Community() const { return community_; }
    size_t BindingCount() const { return bindings_.size(); }
    // The complete SNMPv1 message of the SetRequest; empty until one was built.
    const ber::Bytes& Message() const { return message_; }

  private:
    struct Binding {
        std::vector<uint32_t> name;
        int64_t value = 0;
    };

    std::string valueName_;
    bool sessionOpen_ = false;
    std::string destinationAddress_;
    uint16_t destinationPort_ = 0;
    std::string community_;
    std::vector<Binding> bindings_;
    ber::Bytes message_;
};

}  // namespace tavo::monitor
