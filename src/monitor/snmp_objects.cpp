/*
 * Encodes the BER values an SNMPv1 message needs and builds one SetRequest message from them.
 * Length, integer and object-identifier encoders feed Tlv and Constructed, which nest byte vectors
 * into larger values. ParseOid turns dotted text into arcs and checks them. SnmpObjectsV1::Create
 * resets all state through Free, then fills in the session, destination and community, adds one
 * binding built from the parsed value name, and stores the finished message bytes.
 */
#include "monitor/snmp_objects.h"

#include <charconv>
#include <cstdint>
#include <utility>

#include "core/log.h"

namespace tavo::monitor {

namespace ber {

void AppendLength(Bytes& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    // The long form writes the length's bytes most significant first: 300 (0x012C) becomes 0x82
    // 0x01 0x2C.
    uint8_t digits[sizeof(size_t)];
    int count = 0;
    for (size_t rest = length; rest != 0; rest >>= 8)
        digits[count++] = static_cast<uint8_t>(rest & 0xFF);
    out.push_back(static_cast<uint8_t>(0x80 | count));
    while (count > 0) out.push_back(digits[--count]);
}

Bytes Tlv(uint8_t tag, const Bytes& contents) {
    Bytes out;
    out.reserve(contents.size() + 6);
    out.push_back(tag);
    AppendLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Bytes Integer(int64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (56 - 8 * i));
    // Drop leading bytes that only repeat the sign of the next one.
    int first = 0;
    // Trimming stops at the last byte, so 0 gives 0x00 and -1 gives 0xFF. 128 keeps its 0x00 to
    // stay positive, giving 0x00 0x80.
    while (first < 7 && ((bytes[first] == 0x00 && !(bytes[first + 1] & 0x80)) ||
                         (bytes[first] == 0xFF && (bytes[first + 1] & 0x80))))
        ++first;
    return Tlv(kInteger, Bytes(bytes + first, bytes + 8));
}

Bytes OctetString(std::string_view bytes) {
    return Tlv(kOctetString, Bytes(bytes.begin(), bytes.end()));
}

Bytes Null() {
    return Tlv(kNull, {});
}

Bytes ObjectIdentifier(const std::vector<uint32_t>& arcs) {
    Bytes contents;
    // Each arc is written base 128, most significant group first, with the high bit set on all but
    // the last group: 840 becomes 0x86 0x48.
    auto appendArc = [&contents](uint64_t arc) {
        // Ten groups of 7 bits cover any 64-bit arc.
        uint8_t groups[10];
        int count = 0;
        do {
            groups[count++] = static_cast<uint8_t>(arc & 0x7F);
            arc >>= 7;
        } while (arc != 0);
        while (count > 1) contents.push_back(static_cast<uint8_t>(0x80 | groups[--count]));
        contents.push_back(groups[0]);
    };
    // Fewer than two arcs give an identifier with empty contents.
    if (arcs.size() >= 2) {
        // The first two arcs share one subidentifier: 1.3 becomes 43 (0x2B).
        appendArc(uint64_t{arcs[0]} * 40 + arcs[1]);
        for (size_t i = 2; i < arcs.size(); ++i) appendArc(arcs[i]);
    }
    return Tlv(kObjectIdentifier, contents);
}

Bytes Constructed(uint8_t tag, std::initializer_list<Bytes> parts) {
    Bytes contents;
    for (const Bytes& part : parts) contents.insert(contents.end(), part.begin(), part.end());
    return Tlv(tag, contents);
}

bool ParseOid(std::string_view text, std::vector<uint32_t>& arcs) {
    arcs.clear();
    size_t pos = 0;
    while (true) {
        size_t dot = text.find('.', pos);
        std::string_view part = text.substr(pos, dot == std::string_view::npos ? dot : dot - pos);
        // An empty part rejects empty text and leading, trailing or doubled dots.
        if (part.empty())
            return false;
        uint32_t arc = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), arc);
        // from_chars accepts no sign and reports overflow past 32 bits, and the end check rejects
        // any trailing non-digits.
        if (ec != std::errc() || end != part.data() + part.size())
            return false;
        arcs.push_back(arc);
        if (dot == std::string_view::npos)
            break;
        pos = dot + 1;
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40))
        return false;
    // The first two arcs share one subidentifier, which must stay within 32 bits as well.
    return uint64_t{arcs[0]} * 40 + arcs[1] <= UINT32_MAX;
}

}  // namespace ber

SnmpObjectsV1::SnmpObjectsV1(std::string valueName) : valueName_(std::move(valueName)) {}

void SnmpObjectsV1::Create() {
    // Freeing first keeps repeated calls from stacking bindings.
    Free();
    sessionOpen_ = true;
    destinationAddress_ = kDestinationAddress;
    destinationPort_ = kDestinationPort;
    community_ = kCommunity;
    std::vector<uint32_t> name;
    // An invalid name leaves the session open with destination and community set, but with no
    // binding and an empty message.
    if (!ber::ParseOid(valueName_, name)) {
        Log("snmp, can't make value name, error=%d", kErrorOidInvalid);
        return;
    }
    bindings_.push_back(Binding{std::move(name), kValue});
    Log("VBL size=%d", static_cast<int>(bindings_.size()));

    ber::Bytes list;
    // The bindings are joined by hand and then wrapped, because Constructed takes a fixed list of
    // parts.
    for (const Binding& b : bindings_) {
        ber::Bytes one = ber::Constructed(ber::kSequence,
                                          {ber::ObjectIdentifier(b.name), ber::Integer(b.value)});
        list.insert(list.end(), one.begin(), one.end());
    }
    const int64_t requestId = 0;
    const int64_t noError = 0;
    // Request id 0, error status 0 and error index 0, followed by the binding list.
    ber::Bytes pdu =
        ber::Constructed(ber::kSetRequest, {ber::Integer(requestId), ber::Integer(noError),
                                            ber::Integer(noError), ber::Tlv(ber::kSequence, list)});
    message_ = ber::Constructed(ber::kSequence,
                                {ber::Integer(kVersion1), ber::OctetString(community_), pdu});
}

void SnmpObjectsV1::Free() {
    message_.clear();
    bindings_.clear();
    community_.clear();
    destinationAddress_.clear();
    destinationPort_ = 0;
    sessionOpen_ = false;
}

}  // namespace tavo::monitor
