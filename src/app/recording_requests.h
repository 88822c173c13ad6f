#pragma once
// Wire form of the recording control requests, shared by the codec and tavoctl.
#include <cstdint>

#include "platform/messages.h"

namespace tavo {

// wParam 1 on, 0 off: the Record button. Refused when there is no recorder.
constexpr uint32_t kMsgRecordSwitch = kControlBlockRecording + 0;
// data: the project path; wParam 1 replaces an existing project (as the save dialog asks).
constexpr uint32_t kMsgProjectNew = kControlBlockRecording + 1;
// data: the project path to open for recording.
constexpr uint32_t kMsgProjectOpen = kControlBlockRecording + 2;
// data: a WAV or MP2 file or a project (".tpr") to load and play; empty: the Play button, on
// (wParam 1, the file already loaded) or off (wParam 0).
constexpr uint32_t kMsgPlay = kControlBlockRecording + 3;
// Posted by the playout when the fallback ring completed a chunk; not a request of the tools.
constexpr uint32_t kMsgFifoAdvanced = kControlBlockRecording + 4;

}  // namespace tavo
