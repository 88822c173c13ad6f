#pragma once
// The codec's run with or without its window. Plain C++: the program's main needs no Qt.
#include "app/startup.h"

namespace tavo::ui {

// Where the window can go: empty when a display can be opened, else why not (one line).
std::string WhyNoDisplay();

// Runs the codec: with the window when `windowWanted` and a display can be opened, else as
// the headless codec. Returns the exit code.
int RunCodec(const char* programName, StartOptions options, bool windowWanted);

}  // namespace tavo::ui
