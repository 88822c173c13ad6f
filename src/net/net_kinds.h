#pragma once
// Connection kinds (the Protocol byte) as the network transport sees them, and the sizes of
// its fixed tables.
#include <cstddef>
#include <cstdint>

namespace tavo::net {

constexpr int kKindIcecast = 0;
constexpr int kKindShoutcast = 2;
constexpr int kKindRtp = 0x20;
constexpr int kKindUdp = 0x21;
constexpr int kKindSip = 0x22;
constexpr int kKindMulticastReceive = 0x23;
constexpr int kKindMulticastSource = 0x24;
constexpr int kKindTavo = 0x25;
constexpr int kKindScRtp = 0x26;
constexpr int kKindSipVideo = 0x27;
constexpr int kKindAvRtp = 0x28;
constexpr int kKindScAvRtp = 0x29;

constexpr int kMaxPeers = 16;
constexpr int kMaxSocketPairs = 16;
constexpr int kMaxInterfaces = 20;
constexpr int kReceiveSlots = 256;
constexpr size_t MAXUDPRECMSGSIZE = 2048;
constexpr int kMaxExtensionData = 1600;
constexpr int kSocketReceiveBuffer = 32768;

inline bool IsSipKind(int kind) {
    return kind == kKindSip || kind == kKindSipVideo;
}

// RTP, the two multicast kinds, SC-RTP, AV RTP and sc-avrtp: the kinds that send one empty
// packet at stop, whose learning side reports a new sender and that count as RTP in the
// status rows.
inline bool IsPlainRtpKind(int kind) {
    return kind == kKindRtp || kind == kKindMulticastReceive || kind == kKindMulticastSource ||
           kind == kKindScRtp || kind == kKindAvRtp || kind == kKindScAvRtp;
}

// Kinds carried over UDP by the transport (everything but the streaming servers).
inline bool IsUdpTransportKind(int kind) {
    return kind >= kKindRtp && kind <= kKindScAvRtp;
}

// Raw kinds: no RTP header on the wire (streaming kinds below 0x20 and raw UDP).
inline bool IsRawKind(int kind) {
    return kind < kKindRtp || kind == kKindUdp;
}

// Default remote port of a kind when the server text gives none.
inline int DefaultRemotePort(int kind) {
    switch (kind) {
        case kKindRtp:
        case kKindScRtp:
        case kKindAvRtp:
            return 5004;
        case kKindUdp:
            return 2002;
        case kKindSip:
            return 5060;
        default:
            return 8000;
    }
}

// Line event codes: why a link failed.
constexpr int kLineEventNewSsrc = -2;
constexpr int kLineEventReset = -1;
constexpr int kLineEventConnectionReset = 0;
constexpr int kLineEventLineError = 2;
constexpr int kLineEventLocalPort = 3;

// Receive indicator states.
constexpr int kReceiveNone = 0;
constexpr int kReceivePresent = 1;
constexpr int kReceiveError = 2;

}  // namespace tavo::net
