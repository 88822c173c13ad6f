/*
 * Turns an SRT station's server text into a mode, host and port, checks the passphrase length and
 * derives the link latency from the jitter setting. ParseSrtServer trims the text and picks the
 * mode by its form: a "rendezvous:" prefix in any letter case, a leading colon for a listener,
 * anything else for a caller. The rendezvous and caller forms share ParseHostPort, which puts in
 * the default port when none is written. Each failure returns false with a message in `why`, and
 * `target` may by then be partly filled.
 */
#include "srt/srt_target.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tavo::srt {
namespace {

// PassphraseProblem checks against these bounds, and its messages spell out the same 10 and 79.
constexpr size_t kMinPassphrase = 10;
constexpr size_t kMaxPassphrase = 79;
// Floor of SrtLatencyMs: a jitter setting of 0 or 1 still gives 20 ms.
constexpr int kMinLatencyMs = 20;
constexpr char kRendezvousPrefix[] = "rendezvous:";

// Spaces, tabs and line ends go from both ends; a text made only of these becomes empty.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// At most five digits with no sign or space, so strtol cannot overflow; "0" and "70000" pass the
// digit test but fail the range, and port is left untouched on any failure.
bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

// "host", "host:port", "[v6]", "[v6]:port"; host may be empty only when allowed.
bool ParseHostPort(const std::string& text, bool hostRequired, SrtTarget& target,
                   std::string& why) {
    std::string host;
    std::string port;
    // Bracketed form: the host is what lies between '[' and the first ']', so "[::1]:9000" gives
    // host "::1" and port "9000"; "[]" gives an empty host, which the required-host check refuses.
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            why = "SRT: the address lacks its closing ']'";
            return false;
        }
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                why = "SRT: unexpected text after the address";
                return false;
            }
            port = rest.substr(1);
        }
    } else {
        // The split is at the last colon, so "a:b:9000" leaves host "a:b", refused with the
        // bracket hint; "host:" leaves an empty port and so the default.
        const size_t colon = text.rfind(':');
        if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (host.find(':') != std::string::npos) {
                why = "SRT: an IPv6 address goes in brackets, as [::1]:9000";
                return false;
            }
        } else {
            host = text;
        }
    }
    if (hostRequired && host.empty()) {
        why = "SRT: the server text names no host";
        return false;
    }
    target.host = host;
    // The default goes in first, so a text without a port ends with 9000.
    target.port = kSrtDefaultPort;
    if (!port.empty() && !ParsePort(port, target.port)) {
        why = "SRT: the port must be a number from 1 to 65535";
        return false;
    }
    return true;
}

}  // namespace

bool ParseSrtServer(const std::string& text, SrtTarget& target, std::string& why) {
    const std::string t = Trimmed(text);
    target = SrtTarget{};
    if (t.empty()) {
        why = "SRT: the server text is empty";
        return false;
    }
    // sizeof counts the closing NUL, hence the minus one. The text must be longer than the prefix,
    // so a bare "rendezvous:" falls to the caller branch, where it reads as host "rendezvous" on
    // the default port.
    const size_t prefix = sizeof kRendezvousPrefix - 1;
    if (t.size() > prefix && strncasecmp(t.c_str(), kRendezvousPrefix, prefix) == 0) {
        target.mode = SrtMode::Rendezvous;
        return ParseHostPort(t.substr(prefix), true, target, why);
    }
    // Listener: only a port follows the colon and there is no default, so ":" alone or ":abc"
    // fails; the host stays empty for every address.
    if (t[0] == ':') {
        target.mode = SrtMode::Listener;
        target.host.clear();
        if (!ParsePort(t.substr(1), target.port)) {
            why = "SRT: the port must be a number from 1 to 65535";
            return false;
        }
        return true;
    }
    target.mode = SrtMode::Caller;
    return ParseHostPort(t, true, target, why);
}

std::string PassphraseProblem(const std::string& passphrase) {
    if (passphrase.empty())
        return std::string();
    if (passphrase.size() < kMinPassphrase)
        return "SRT passphrase too short: it needs 10 to 79 characters (or none for no "
               "encryption)";
    if (passphrase.size() > kMaxPassphrase)
        return "SRT passphrase too long: it needs 10 to 79 characters (or none for no "
               "encryption)";
    return std::string();
}

// Example: a setting of 12 gives 120 ms, a negative one 20 ms; the product is taken as long before
// the clamp to 60000, so large settings cannot overflow.
int SrtLatencyMs(int jitter10ms) {
    const long ms = static_cast<long>(std::max(jitter10ms, 0)) * 10;
    return static_cast<int>(std::clamp<long>(ms, kMinLatencyMs, 60000));
}

// A value outside the enum falls through the switch to "caller".
const char* ModeName(SrtMode mode) {
    switch (mode) {
        case SrtMode::Caller:
            return "caller";
        case SrtMode::Listener:
            return "listener";
        case SrtMode::Rendezvous:
            return "rendezvous";
    }
    return "caller";
}

}  // namespace tavo::srt
