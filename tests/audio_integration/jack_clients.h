#pragma once
// The JACK clients a server holds, found by their ports; shared by the JACK link tests and the
// latency run of bench/latency (no test framework here).
#include <jack/jack.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavo::jack_link {

// Names of the clients whose names start with `prefix`, from their ports.
inline std::vector<std::string> ClientsNamed(jack_client_t* probe, const std::string& prefix) {
    std::vector<std::string> out;
    if (const char** ports = jack_get_ports(probe, ("^" + prefix).c_str(), nullptr, 0)) {
        for (const char** p = ports; *p; ++p) {
            const std::string port = *p;
            const std::string client = port.substr(0, port.find(':'));
            if (std::find(out.begin(), out.end(), client) == out.end())
                out.push_back(client);
        }
        jack_free(ports);
    }
    return out;
}

}  // namespace tavo::jack_link
