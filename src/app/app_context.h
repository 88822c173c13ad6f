#pragma once
// Everything one run of the codec owns: settings, run state, working values, the message loop,
// the subsystems and the window's state. Passed by reference; there is one per process.
#include <atomic>
#include <cstdint>
#include <string>

#include "app/active_state.h"
#include "app/display_changes.h"
#include "app/features.h"
#include "app/window_host.h"
#include "core/settings.h"
#include "core/settings_paths.h"
#include "platform/control_socket.h"
#include "platform/file_chooser.h"
#include "platform/message_loop.h"

namespace tavo {

constexpr int kClientWidth = 240;
constexpr int kClientMinHeight = 80;
constexpr int kClientMaxHeight = 270;

struct WindowGeometry {
    bool resizable = false;
    int x = 0;
    int y = 0;
    int width = kClientWidth;
    int height = kClientMaxHeight;
};

struct AppContext {
    std::string commandLine;
    bool headless = true;
    int machineClass = 2;
    std::string inputDeviceOverride;   // --input-device
    std::string outputDeviceOverride;  // --output-device

    SettingsPaths paths;
    Settings settings;
    RunState runState;
    ActiveState active;
    // The loop outlives the subsystems: they stop their timers when they go.
    platform::MessageLoop loop;
    // Marked whenever what the live screen shows changed; the window draws from it. Outlives
    // the subsystems, which mark it.
    DisplayChanges displayChanges;
    // Empty until InstallBuiltSubsystems (or a test) fills it.
    Features features;
    // The open and save dialogs; null without a window (a dialog is then not shown).
    platform::FileChooser* fileChooser = nullptr;

    std::string className = "TavoStudio";
    platform::ControlServer control;
    bool windowExists = false;
    WindowGeometry geometry;
    // The window, when the codec has one; null when headless. Not owned.
    WindowHost* window = nullptr;
    std::atomic<bool> closing{false};
    bool inputRemovedBoxShowing = false;
    // Last capture levels of the first meter pair (WM_APP_LEVELS), for the headless status line.
    uintptr_t inputLevels = (79u << 16) | 79u;  // silence
    // The second pair's (the output's), and the ticks each pair last came, for the status.
    uintptr_t outputLevels = (79u << 16) | 79u;
    uint32_t inputLevelsTick = 0;
    uint32_t outputLevelsTick = 0;

    // Time spent in the capture and playout handlers, for the processor-load row.
    uint64_t captureMicros = 0;
    uint64_t playoutMicros = 0;
};

}  // namespace tavo
