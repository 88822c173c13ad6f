#pragma once
// Address helpers shared by the socket and the receive halves of JUDPAudio.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "core/log.h"

namespace tavo::net::judp {

inline bool SameV4(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

inline bool SameV6(const sockaddr_in6& a, const sockaddr_in6& b) {
    return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 &&
           a.sin6_port == b.sin6_port;
}

// One log line for a socket address: label, family, address and port.
inline void LogAddress(const char* label, const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (sa->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    } else {
        const auto* a = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    }
    Log("%s:family=%d,addr=%s,port=%d", label, sa->sa_family, text, port);
}

}  // namespace tavo::net::judp
