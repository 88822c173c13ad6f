// studio.ini text from the fuzzer: reading never fails, a set key reads back, and the other
// keys keep their values through a set and a reparse.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/studio_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tavo::StudioIni ini = tavo::StudioIni::Parse(text);
    const auto listen = ini.Get("Web", "Listen");
    const auto low = ini.GetInt("Audio", "LowLatency", -1);
    ini.Set("Snmp", "AgentX", "/var/agentx/master");
    tavo::StudioIni back = tavo::StudioIni::Parse(ini.Text());
    if (back.Get("Snmp", "AgentX") != std::optional<std::string>("/var/agentx/master"))
        std::abort();
    // Lines with a bare '\r' or other oddities may read differently only if they were the
    // Snmp key itself; other sections stay.
    if (back.Get("Web", "Listen") != listen || back.GetInt("Audio", "LowLatency", -1) != low)
        std::abort();
    ini.Remove("Snmp", "AgentX");
    if (tavo::StudioIni::Parse(ini.Text()).Get("Snmp", "AgentX"))
        std::abort();
    return 0;
}
