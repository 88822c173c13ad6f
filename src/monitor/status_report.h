#pragma once
// The status as JSON for `tavoctl status`: the rows, alarm state, indicators and status text.
#include <cstdint>
#include <string>

#include "monitor/failover.h"
#include "monitor/status_model.h"

namespace tavo::monitor {

// Private message of the control socket (not a window message of the original): asks a
// running codec for its status as JSON. Read-only.
constexpr uint32_t kMsgStatusRequest = 0x8000 + 0x120;  // WM_APP + 0x120

struct StatusReport {
    int alarmState = 0;
    bool levelAlarm = false;
    bool onBackup = false;
    int receive = 0;  // receive indicator: 0 no input, 1 input, 2 error
    Indicators indicators;
    int notifications = 0;
    // A streaming kind: the source connection's state ("live", "not connected, retrying in
    // 4 s"...), the seconds until the next reconnect (-1 none planned), the attempts since the
    // stream was lost, and what failed last.
    bool streaming = false;
    std::string streamState;
    int retryInSec = -1;
    int reconnectAttempts = 0;
    std::string lastFailure;
    // An SRT station: its link's figures (present false otherwise).
    SrtFacts srt;
};

std::string StatusReportJson(const StatusModel& model, const StatusReport& report);

}  // namespace tavo::monitor
