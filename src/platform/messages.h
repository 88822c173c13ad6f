#pragma once
// Window-message numbers kept from the original message-driven design: worker threads, the
// control socket and the window procedure all speak them.
#include <cstdint>

namespace tavo {

constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t MM_WOM_DONE = 957;
constexpr uint32_t MM_WIM_DATA = 960;
constexpr uint32_t WM_APP = 0x8000;

// Not a window message of the original: asks a running instance to come to the foreground
// (the control socket's stand-in for bringing a window forward).
constexpr uint32_t kMsgBringToFront = WM_APP + 0x3F00;

// Private control requests of this user's tools (tavoctl), above the window messages of the
// original. Each subsystem owns one block of 16 numbers and defines its requests in its own
// files (see src/app/control_requests.h), so a new request touches nobody else's code.
constexpr uint32_t kControlBlockSize = 16;
constexpr uint32_t kControlBlockLive = WM_APP + 0x3F10;  // stations, connect, transmit
constexpr uint32_t kControlBlockStreaming = WM_APP + 0x3F20;
constexpr uint32_t kControlBlockRecording = WM_APP + 0x3F30;
constexpr uint32_t kControlBlockMonitoring = WM_APP + 0x3F40;

}  // namespace tavo
