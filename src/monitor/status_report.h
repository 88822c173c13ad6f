#pragma once
// The status as JSON for `tavoctl status`: the rows, alarm state, indicators and status text.
#include <string>

#include "monitor/failover.h"
#include "monitor/status_model.h"

namespace tavo::monitor {

struct StatusReport {
    int alarmState = 0;
    bool levelAlarm = false;
    bool onBackup = false;
    int receive = 0;  // receive indicator: 0 no input, 1 input, 2 error
    Indicators indicators;
    int notifications = 0;
};

std::string StatusReportJson(const StatusModel& model, const StatusReport& report);

}  // namespace tavo::monitor
