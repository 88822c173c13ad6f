#pragma once
// Wire form of the live control requests (stations, station choice, connect, transmit), shared
// by the codec and tavoctl.
#include <cstddef>
#include <cstdint>

#include "platform/messages.h"

namespace tavo {

// wParam: the first index wanted. Reply: lParam the number of stations; text a JSON array of
// stations from that index on (index, name, kind, server, codec, selected), as many as fit.
constexpr uint32_t kMsgStationsList = kControlBlockLive + 0;
// lParam 0: wParam is the index; lParam 1: the text is the name. Reply: lParam the index,
// text the station's name; refused (with the reason) for an unknown station.
constexpr uint32_t kMsgStationSelect = kControlBlockLive + 1;
// wParam 1 on, 0 off: the Connect and Transmit switches.
constexpr uint32_t kMsgConnect = kControlBlockLive + 2;
constexpr uint32_t kMsgTransmit = kControlBlockLive + 3;

constexpr int64_t kSelectByIndex = 0;
constexpr int64_t kSelectByName = 1;

// Names and server texts longer than this are cut in the list, so one station always fits.
constexpr size_t kStationListTextMax = 1024;

}  // namespace tavo
