// Server texts and UDP listener tables from the fuzzer: every kind's parse, the SIP target,
// the dotted-address normalisation and the table reader must take any bytes, and their results
// must hold together.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/station_kind.h"
#include "net/connect_text.h"
#include "sip/nacip_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::net;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::set<int> ports = ParseUdpListenerTable(text);
    for (int port : ports)
        if (port < 0 || port > 0xFFFF)
            abort();

    for (const tavo::StationKindInfo& row : tavo::kStationKinds) {
        const int kind = tavo::Stored(row.kind);
        ServerTarget target;
        const bool ok = ParseServerText(text, kind, target);
        if (ok == text.empty())
            abort();
        if (!ok)
            continue;
        if (target.remotePort < 0 || target.remotePort > 0xFFFF)
            abort();
        if (target.host.size() > text.size() || target.source.size() > text.size())
            abort();
        const LocalPortChoice choice = ChooseLocalPort(target, kind, ports);
        if (choice.ok != choice.boxText.empty())
            abort();
    }

    // A SIP station's server text, with and without a default server: the port is a port and
    // the addresses are built from pieces of the text.
    const size_t half = text.size() / 2;
    for (const std::string& defaultServer : {std::string(), text.substr(half)}) {
        const tavo::sip::SipTarget t =
            tavo::sip::ParseSipServerText(text.substr(0, half), defaultServer);
        if (t.port < 1 || t.port > 0xFFFF || (!t.explicitPort && t.port != 5060))
            abort();
        if (tavo::sip::ToUriFor(t).size() > t.calleeUser.size() + t.host.size() + 16 ||
            tavo::sip::RegistrarUriFor(t).size() > t.host.size() + 16)
            abort();
    }

    // Normalising twice changes nothing more.
    const std::string once = NormaliseDotted(text);
    if (NormaliseDotted(once) != once)
        abort();
    return 0;
}
