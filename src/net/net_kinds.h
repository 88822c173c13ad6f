#pragma once
// The sizes of the network transport's fixed tables and its event codes. The station kinds
// are in core/station_kind.h.
#include <cstddef>
#include <cstdint>

namespace tavo::net {

constexpr int kMaxPeers = 16;
constexpr int kMaxSocketPairs = 16;
constexpr int kMaxInterfaces = 20;
constexpr int kReceiveSlots = 256;
constexpr size_t MAXUDPRECMSGSIZE = 2048;
constexpr int kMaxExtensionData = 1600;
constexpr int kSocketReceiveBuffer = 32768;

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
