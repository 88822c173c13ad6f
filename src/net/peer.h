#pragma once
// One remote peer of the transport: its addresses, its SSRC and its arrival statistics.
#include <netinet/in.h>

#include <cstdint>

namespace tavo::net {

struct PeerStats {
    uint32_t lastArrivalMs = 0;  // 0: nothing received yet
    uint32_t lastInterArrivalUs = 0;
    uint32_t peakTimeMs = 0;
    uint32_t jitterUs = 0;  // smoothed
    uint32_t peakJitterUs = 0;
    uint32_t lastSequence = 0;  // the slot sequence value of the last packet
    uint32_t sequenceErrors = 0;
};

struct Peer {
    sockaddr_in6 v6{};  // its port is non-zero only for an IPv6 peer
    sockaddr_in v4{};
    uint32_t ssrc = 0;       // as received (little-endian bytes of the wire)
    bool ssrcHeard = false;  // ssrc came from this peer's packets (not the zero of an entry)
    bool active = false;
    PeerStats stats;
};

// Updates the statistics of the first active peer with this SSRC for one accepted datagram
// whose slot sequence value is v, at nowMs.
void UpdateSenderStatistics(Peer* peers, int count, uint32_t ssrc, int32_t v, uint32_t nowMs);

// Smallest peak jitter (µs) and smallest sequence-error count over the active peers with a
// non-zero SSRC; found false when there is none.
struct PeerMinimums {
    bool found = false;
    uint32_t peakJitterUs = 0;
    uint32_t sequenceErrors = 0;
};
PeerMinimums MinimumOverPeers(const Peer* peers, int count);

}  // namespace tavo::net
