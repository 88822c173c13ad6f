#pragma once
// The local interfaces the transport opens sockets on.
#include <netinet/in.h>

#include <string>

#include "net/net_kinds.h"

namespace tavo::net {

struct InterfaceEntry {
    in_addr v4{};
    in6_addr v6{};  // all zero when the interface has none
};

struct InterfaceList {
    InterfaceEntry entries[kMaxInterfaces];
    int count = 0;
};

// Builds the list from getifaddrs with the log lines of the start: every non-loopback IPv4
// interface for SC-RTP, else the one whose address text equals netInterface, else none; an
// empty result holds the single entry 0.0.0.0.
InterfaceList BuildInterfaceList(int kind, const std::string& netInterface);

}  // namespace tavo::net
