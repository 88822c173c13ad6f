#pragma once
// Program entry, start of the instance, initialisation and the shut-down order.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"

namespace tavo {

struct StartOptions {
    std::string commandLine;  // empty, a settings folder or a ".sup" file, optionally quoted
    bool headless = true;
    // Device names for this run only (the settings keep theirs), e.g. "tone:1000".
    std::string inputDevice;
    std::string outputDevice;
    // Headless: the status line each second even when stderr is not a terminal.
    bool statusEachSecond = false;
    // Rooms above the application (the SNMP subagent) started once the instance runs; what
    // each returns is kept until the loop ends.
    std::vector<std::function<std::shared_ptr<void>(AppContext&)>> services;
};

// Installs every subsystem, with the screens of a run without a window (a window puts its own
// in their place).
void InstallBuiltSubsystems(AppContext& ctx);

// Runs the whole program; returns the exit code.
int ProgramEntry(AppContext& ctx, const StartOptions& options);

// The window position and size from the size file, pulled onto a screen of the given size
// (0 for an unknown screen: only negative coordinates are corrected).
WindowGeometry LoadWindowGeometry(const std::string& sizeFile, bool serverView, int screenWidth,
                                  int screenHeight);

// Fallback ring hours: above 48 the value is minutes, and 0 becomes 1.
int FallbackRepeatHours(int stored);

}  // namespace tavo
