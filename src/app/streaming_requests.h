#pragma once
// Wire form of the streaming control requests, shared by the codec and tavoctl.
#include <cstdint>

#include "platform/messages.h"

namespace tavo {

// The text is the live event's title, set as the title dialog would; a codec live on a
// streaming kind sends it as the stream's title. Refused for a text holding NUL.
constexpr uint32_t kMsgEventTitle = kControlBlockStreaming + 0;

}  // namespace tavo
