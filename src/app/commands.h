#pragma once
// Command numbers of the menus and the private messages of the main window.
#include <cstdint>

#include "platform/messages.h"

namespace tavo {

enum Command : uint32_t {
    kCmdAccelQuit = 1,  // Ctrl+Q: passed on to the default handling, no action
    kCmdGoLive = 40007,
    kCmdAbout = 40008,
    kCmdExit = 40024,
    kCmdOpenFileForPlaying = 40039,
    kCmdOpenProjectForPlaying = 40055,
    kCmdNewProjectForRecording = 40058,
    kCmdStation = 40063,
    kCmdConnectOff = 40066,
    kCmdInputOptions = 40067,
    kCmdStatusWindow = 40068,
    kCmdConnectOffTransmitOff = 40070,
    kCmdStopCaptureAndPlayout = 40072,
    kCmdSelectAudioIo = 40074,
    kCmdOpenProjectForRecording = 40075,
    kCmdTransmitOff = 40076,
    kCmdGoToSetUp = 40077,
};

constexpr uint32_t WM_APP_LINE_STATE = WM_APP;
constexpr uint32_t WM_APP_EXTERNAL_COMMAND = WM_APP + 1;
constexpr uint32_t WM_APP_FOLLOW_FORMAT = WM_APP + 2;
constexpr uint32_t WM_APP_TAKE_OVER_FORMAT = WM_APP + 3;
constexpr uint32_t WM_APP_NO_ACTION = WM_APP + 4;
constexpr uint32_t WM_APP_LIVE_VALUE = WM_APP + 5;
constexpr uint32_t WM_APP_FAILOVER = WM_APP + 6;
constexpr uint32_t WM_APP_LEVELS = WM_APP + 7;
constexpr uint32_t WM_APP_PLAYOUT_STATUS = WM_APP + 8;
constexpr uint32_t WM_APP_SNMP = WM_APP + 10;
constexpr uint32_t WM_APP_NO_ANSWER = WM_APP + 11;
constexpr uint32_t WM_APP_RECONNECT = WM_APP + 12;
constexpr uint32_t WM_APP_PLAY_LOADED_FILE = WM_APP + 21;
constexpr uint32_t WM_APP_EXTERNAL_STATUS = WM_APP + 22;
// A notice for the window from another thread: the text comes as the message's data.
constexpr uint32_t WM_APP_TEXT_NOTICE = WM_APP + 23;

// Line-state codes of WM_APP.
enum LineState : uintptr_t {
    kLineClosed = 0,
    kLineBusy = 1,
    kLineError = 2,
    kLocalPortUnavailable = 3,
    kAudioInputRemoved = 4,
};

// Timers of the main window; each runs its own callback.
constexpr uint32_t kTimerMonitoring = 53;        // 100 ms while capture runs
constexpr uint32_t kTimerSipPoll = 65;           // 50 ms while the SIP agent runs
constexpr uint32_t kTimerCardCapture = 2;        // 10 ms, dedicated capture card
constexpr uint32_t kTimerHeadlessStatus = 9001;  // once a second, headless status line
constexpr uint32_t kTimerProjectSave = 9711;     // 30 s while kept takes miss the project file

}  // namespace tavo
