// STUN answers from the fuzzer: the parser must take any datagram, and what it accepts must
// agree with the bytes it was given. The station's server text goes through the same bytes with
// a resolver that never touches the network.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::net;
    StunMessage m;
    if (ParseStunMessage(data, size, m)) {
        if (size < kStunHeaderSize || size % 4 != 0)
            abort();
        if (m.type != (data[0] << 8 | data[1]) || (m.type & 0xC000) != 0)
            abort();
        if (std::memcmp(m.id.data(), data + 8, m.id.size()) != 0 || m.TestNumber() != data[8])
            abort();
        if (m.errorCode < 0 || m.errorCode > 7 * 100 + 255)
            abort();
        StunMessage again;
        if (!ParseStunMessage(data, size, again) || again.mapped != m.mapped ||
            again.hasMapped != m.hasMapped || again.changed != m.changed)
            abort();
    } else if (m.hasMapped || m.hasChanged || m.type != 0) {
        abort();  // a rejected datagram leaves nothing behind
    }

    // A request built from the input's id reads back unchanged.
    if (size >= 13) {
        StunTransactionId id;
        std::memcpy(id.data(), data, id.size());
        const uint32_t change = data[12] & (kStunChangeIp | kStunChangePort);
        const std::vector<uint8_t> request = BuildBindingRequest(id, change);
        StunMessage back;
        if (!ParseStunMessage(request.data(), request.size(), back) || back.id != id ||
            back.type != kStunBindingRequest || back.changeRequest != change)
            abort();
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    StunAddress server;
    const auto resolver = [](const std::string& host, uint32_t& ip) {
        ip = static_cast<uint32_t>(host.size());
        return host.size() % 2 == 0;
    };
    if (ParseStunServer(text, server, resolver) && (server.port < 1024 || server.port > 65534))
        abort();
    return 0;
}
