#include "monitor/status_report.h"

#include <nlohmann/json.hpp>

namespace tavo::monitor {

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
    if (report.srt.present) {
        const SrtFacts& t = report.srt;
        j["Srt"] = {{"State", t.state},
                    {"Peer", t.peer},
                    {"RoundTripMs", t.rttMs10 / 10.0},
                    {"Retransmitted", t.retransmitted},
                    {"Lost", t.lost},
                    {"Dropped", t.dropped},
                    {"SendKbps", t.sendKbps},
                    {"ReceiveKbps", t.receiveKbps},
                    {"LatencyMs", t.latencyMs},
                    {"Refused", t.refused}};
    }
    // Device names and server texts come from files: never let bad bytes break the answer.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavo::monitor
