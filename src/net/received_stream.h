#pragma once
// What the receive side last saw (written by the receive thread, read by the playout and the
// status display without a lock: readers accept a value from the previous packet) and the
// format of the received stream (written by the playout's format detection).
#include <atomic>
#include <cstdint>

#include "net/net_kinds.h"

namespace tavo::net {

struct ReceivedStream {
    std::atomic<uint32_t> ssrc{0};
    std::atomic<int> payloadType{-1};
    // The header extension of the last packet that had one: 4-byte header, then its data.
    std::atomic<bool> extensionPresent{false};
    uint8_t extension[4 + kMaxExtensionData] = {};
    std::atomic<int> extensionLength{0};  // bytes in extension, header included
    // Byte 4 of the last one-word "TA" format extension of this stream, -1 before one came. A
    // listening side puts its "TS" report in place of the format extension in every 8th
    // packet, so the last packet alone does not always say the rate.
    std::atomic<int> formatCode{-1};
    // Packet counters for the status line.
    std::atomic<uint32_t> packetsAccepted{0};
    std::atomic<uint32_t> packetsRejected{0};

    void Clear() {
        ssrc = 0;
        payloadType = -1;
        extensionPresent = false;
        extensionLength = 0;
        formatCode = -1;
    }
};

// The received format. codec -1: no input.
struct ReceivedFormat {
    std::atomic<int> codec{-1};
    std::atomic<int> networkInputRate{48000};
    std::atomic<int> decodeChannels{1};
    std::atomic<int> receivedChannels{0};
    std::atomic<int> bitrateKbps{0};
    std::atomic<int> aacFlag{1};
    std::atomic<int> ulccDepth{16};
};

}  // namespace tavo::net
