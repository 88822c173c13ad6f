#pragma once
// The connect step's parsing: the server text of the active station into host, port and
// multicast source; the local port choice against the system's UDP listener table.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace tavo::net {

struct ServerTarget {
    std::string host;  // empty: this side only listens
    int remotePort = 0;
    std::string source;      // source of a source-specific multicast group
    bool bracketed = false;  // the host was an IPv6 literal in brackets
};

// Parses the server text for a kind. False for an empty text (the caller reports "Please
// setup\nserver first.").
bool ParseServerText(const std::string& text, int kind, ServerTarget& target);

// "%d.%d.%d.%d" when the text reads as four decimal numbers separated by dots, else the text.
std::string NormaliseDotted(const std::string& text);

// Local ports of the UDP listeners in the text of /proc/net/udp or /proc/net/udp6.
std::set<int> ParseUdpListenerTable(std::string_view text);
// The listener ports of both tables of this system.
std::set<int> SystemUdpListenerPorts();

struct LocalPortChoice {
    bool ok = true;
    int localPort = 0;
    std::string boxText;  // when not ok: the text of the "Stop" box
};
// The local port: starts at the remote port; for kinds other than multicast receive and a
// host that was not bracketed, a port in the table is raised by 2 while a host is set; a
// listening side whose port is taken fails.
LocalPortChoice ChooseLocalPort(const ServerTarget& target, int kind, const std::set<int>& inUse);

// The video SDP file of AV RTP for a remote port.
std::string VideoSdpText(int remotePort);

}  // namespace tavo::net
