/*
 * Keeps per-peer arrival statistics. Each accepted datagram is credited to the first active peer
 * with a matching SSRC, which counts breaks in the slot sequence and smooths the change in
 * inter-arrival time into a jitter figure with a held peak. MinimumOverPeers reduces the active
 * peers with a non-zero SSRC to the smallest of each figure.
 */
#include "net/peer.h"

#include <algorithm>
#include <cstdint>

namespace tavo::net {

namespace {
constexpr uint32_t kMaxInterArrivalUs = 2000000;
constexpr uint32_t kPeakHoldMs = 1000;
}  // namespace

void UpdateSenderStatistics(Peer* peers, int count, uint32_t ssrc, int32_t v, uint32_t nowMs) {
    if (!peers)
        return;
    Peer* peer = nullptr;
    for (int i = 0; i < count; ++i) {
        if (peers[i].active && peers[i].ssrc == ssrc) {
            peer = &peers[i];
            break;
        }
    }
    if (!peer)
        return;
    PeerStats& s = peer->stats;
    const uint32_t value = static_cast<uint32_t>(v);

    // A zero arrival time marks a peer not heard yet. The first packet only sets the baseline, so
    // it counts neither as a sequence error nor as jitter.
    if (s.lastArrivalMs == 0) {
        s.lastArrivalMs = nowMs;
        s.peakTimeMs = nowMs;
        s.peakJitterUs = 0;
        s.jitterUs = 0;
        s.lastInterArrivalUs = 0;
        s.sequenceErrors = 0;
        s.lastSequence = value;
        return;
    }

    // Compared modulo 65536 on both sides, so the step from 65536 (number 65535) to 1
    // (number 0) is in sequence.
    if (((value - s.lastSequence - 1) & 0xFFFF) != 0)
        ++s.sequenceErrors;
    s.lastSequence = value;

    uint32_t d = s.jitterUs;
    // When the millisecond clock has gone back, the gap is taken as the current jitter. Every gap
    // is capped at two seconds.
    if (nowMs >= s.lastArrivalMs) {
        const uint64_t us = uint64_t{nowMs - s.lastArrivalMs} * 1000;
        d = static_cast<uint32_t>(std::min<uint64_t>(us, kMaxInterArrivalUs));
    }
    d = std::min(d, kMaxInterArrivalUs);
    s.lastArrivalMs = nowMs;

    const uint32_t diff =
        d > s.lastInterArrivalUs ? d - s.lastInterArrivalUs : s.lastInterArrivalUs - d;
    s.lastInterArrivalUs = d;

    // A rise is taken at once, but a fall moves only a twentieth of the way: jitter 2000 µs and
    // diff 0 give 2000 + (0 - 2000) / 20 = 1900.
    if (diff > s.jitterUs) {
        s.jitterUs = diff;
    } else {
        const int64_t j = s.jitterUs;
        s.jitterUs = static_cast<uint32_t>(j + (int64_t{diff} - j) / 20);
    }

    // A lower jitter replaces the peak only once the peak is over kPeakHoldMs old.
    if (s.jitterUs > s.peakJitterUs) {
        s.peakJitterUs = s.jitterUs;
        s.peakTimeMs = nowMs;
    } else if (nowMs - s.peakTimeMs > kPeakHoldMs) {
        s.peakJitterUs = s.jitterUs;
    }
}

PeerMinimums MinimumOverPeers(const Peer* peers, int count) {
    PeerMinimums result;
    if (!peers)
        return result;
    for (int i = 0; i < count; ++i) {
        const Peer& p = peers[i];
        if (!p.active || p.ssrc == 0)
            continue;
        // Each minimum is taken on its own, so the two figures may come from different peers.
        if (!result.found) {
            result.found = true;
            result.peakJitterUs = p.stats.peakJitterUs;
            result.sequenceErrors = p.stats.sequenceErrors;
        } else {
            result.peakJitterUs = std::min(result.peakJitterUs, p.stats.peakJitterUs);
            result.sequenceErrors = std::min(result.sequenceErrors, p.stats.sequenceErrors);
        }
    }
    return result;
}

}  // namespace tavo::net
