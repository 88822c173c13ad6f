#pragma once
// The figures of one SRT link, written by the link's thread about once a second and read by
// the status list and the status report without a lock (each value on its own).
#include <atomic>
#include <cstdint>

namespace tavo::srt {

enum class LinkState : int {
    Off = 0,
    Waiting = 1,  // calling, or listening for a caller
    Connected = 2,
};

struct SrtStatistics {
    std::atomic<int> state{static_cast<int>(LinkState::Off)};
    std::atomic<int> rttMs10{0};            // round-trip time in tenths of a millisecond
    std::atomic<int64_t> retransmitted{0};  // packets this side sent again
    std::atomic<int64_t> lost{0};           // packets found missing on receive
    std::atomic<int64_t> dropped{0};        // packets given up as too late (both ways)
    std::atomic<int> sendKbps{0};
    std::atomic<int> receiveKbps{0};
    std::atomic<int64_t> messagesSent{0};
    std::atomic<int64_t> messagesReceived{0};
    std::atomic<int64_t> refused{0};  // callers turned away (second caller, wrong passphrase)
    std::atomic<int> latencyMs{0};

    // Zero for a new connection.
    void ClearLinkFigures() {
        rttMs10 = 0;
        retransmitted = 0;
        lost = 0;
        dropped = 0;
        sendKbps = 0;
        receiveKbps = 0;
    }
};

}  // namespace tavo::srt
