#pragma once
// Wire form of the recording control requests, shared by the codec and tavoctl.
#include <cstdint>

#include "platform/messages.h"

namespace tavo {

// wParam 1 on, 0 off: the Record button. Refused when there is no recorder.
constexpr uint32_t kMsgRecordSwitch = kControlBlockRecording + 0;

}  // namespace tavo
