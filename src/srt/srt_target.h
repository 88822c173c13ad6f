#pragma once
// What an SRT station's texts mean: the server text's role and address, the passphrase rule and
// the link latency. No library calls here, so the rules are checked without a network.
#include <string>

namespace tavo::srt {

enum class SrtMode {
    Caller,      // "host:port": this side calls
    Listener,    // ":port": this side waits for one caller
    Rendezvous,  // "rendezvous:host:port": both sides call each other from the same port
};

struct SrtTarget {
    SrtMode mode = SrtMode::Caller;
    std::string host;  // empty for a listener (every address)
    int port = 0;
};

// The port of a server text that names none.
constexpr int kSrtDefaultPort = 9000;

// Reads the server text; false with `why` set for a text that names no usable address.
// IPv6 addresses go in brackets ("[::1]:9000").
bool ParseSrtServer(const std::string& text, SrtTarget& target, std::string& why);

// Empty when the passphrase may be used (empty: no encryption; 10 to 79 characters: AES),
// else the message to show.
std::string PassphraseProblem(const std::string& passphrase);

// The link latency of a station's jitter setting (tens of milliseconds), at least 20 ms.
int SrtLatencyMs(int jitter10ms);

// "caller", "listener", "rendezvous".
const char* ModeName(SrtMode mode);

}  // namespace tavo::srt
