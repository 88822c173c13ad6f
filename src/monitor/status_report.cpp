#include "monitor/status_report.h"

#include <nlohmann/json.hpp>

#include "core/level_scale.h"

namespace tavo::monitor {

double MeterLevelDb(int displayIndex) {
    if (displayIndex < 0 || displayIndex >= kLevelSilenceIndex)
        return -120;
    return LevelDisplayDb(displayIndex);
}

std::string StatusReportJson(const StatusModel& model, const StatusReport& report) {
    nlohmann::ordered_json j;
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (int r = 0; r < kStatusRowCount; ++r)
        rows.push_back({{"Type", StatusModel::RowType(r)}, {"Status", model.Row(r)}});
    j["Rows"] = rows;
    j["AlarmState"] = report.alarmState;
    j["LevelAlarm"] = report.levelAlarm;
    j["OnBackup"] = report.onBackup;
    j["Indicators"] = {{"Receive", report.receive},
                       {"Primary", report.indicators.primary},
                       {"Backup", report.indicators.backup},
                       {"Fifo", report.indicators.fifo}};
    j["StatusText"] = model.text();
    j["Notifications"] = report.notifications;
    if (report.streaming)
        j["Stream"] = {{"State", report.streamState},
                       {"RetryInSec", report.retryInSec},
                       {"ReconnectAttempts", report.reconnectAttempts},
                       {"LastFailure", report.lastFailure}};
    j["Levels"] = {{"InputL", report.levels[0]},
                   {"InputR", report.levels[1]},
                   {"OutputL", report.levels[2]},
                   {"OutputR", report.levels[3]}};
    // Device names and server texts come from files: never let bad bytes break the answer.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavo::monitor
