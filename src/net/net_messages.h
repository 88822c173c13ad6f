#pragma once
// The window messages and commands the transport posts to the main window. The numbers are
// the main window's; they are repeated here so that the transport does not depend on it.
#include <cstdint>

#include "platform/messages.h"

namespace tavo::net {

// wParam: the line event code (0 closed, 2 error, 3 local port); lParam: the local port.
constexpr uint32_t kMsgLineState = WM_APP;
// Raised with every line event; the main window takes no action.
constexpr uint32_t kMsgLineEventNote = WM_APP + 4;
// Status for the external control (wParam: status code).
constexpr uint32_t kMsgExternalStatus = WM_APP + 22;
constexpr uintptr_t kStatusNewSender = 3;

// WM_COMMAND identifiers.
constexpr uintptr_t kCommandConnectOff = 40066;
constexpr uintptr_t kCommandTransmitOff = 40076;

}  // namespace tavo::net
