/*
 * Builds the codec's JSON status answer and its short levels answer. ReportObject turns the
 * model's rows and the report's fields into an insertion-ordered JSON object, adding the Stream
 * and Srt blocks only when the report flags them. The three-argument StatusReportJson appends an
 * Instance block after those keys. Both overloads print through Dump. LevelsText and
 * ParseLevelsText are the write and read sides of the four-number meter text, and MeterLevelDb
 * turns a meter display index into the dBFS value those numbers carry.
 */
#include "monitor/status_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/level_scale.h"

namespace tavo::monitor {

std::string LevelsText(const double levels[4]) {
    char text[96];
    const int n = std::snprintf(text, sizeof text, "%.1f %.1f %.1f %.1f", levels[0], levels[1],
                                levels[2], levels[3]);
    // snprintf returns the length it wanted, not what it wrote, so the count is clamped to the
    // buffer less its terminator, and a negative error result gives an empty string. Example: {-6,
    // -6, -120, -120} gives "-6.0 -6.0 -120.0 -120.0", n = 23.
    return std::string(text, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof text - 1) : 0);
}

bool ParseLevelsText(std::string_view text, double levels[4]) {
    // Values are parsed into this scratch array and copied out only after the whole text checks,
    // so a failed parse leaves the caller's levels as they were.
    double read[4];
    const char* p = text.data();
    const char* const end = p + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // Exactly one space must separate the numbers, so a leading, doubled or missing space
            // fails the parse.
            if (p == end || *p != ' ')
                return false;
            ++p;
        }
        // from_chars accepts no leading whitespace or '+', and "inf" or "nan" parse but are then
        // refused by the isfinite test.
        const auto [next, ec] = std::from_chars(p, end, read[i]);
        // The meters read from -120 (silence) to a little over full scale; anything else is
        // not a levels answer.
        if (ec != std::errc() || !std::isfinite(read[i]) || read[i] < -200 || read[i] > 100)
            return false;
        p = next;
    }
    // Anything after the fourth number, a trailing newline included, makes the answer invalid.
    if (p != end)
        return false;
    for (int i = 0; i < 4; ++i) levels[i] = read[i];
    return true;
}

double MeterLevelDb(int displayIndex) {
    // Negative indexes and every index from kLevelSilenceIndex upward count as silence.
    if (displayIndex < 0 || displayIndex >= kLevelSilenceIndex)
        return -120;
    return LevelDisplayDb(displayIndex);
}

namespace {

nlohmann::ordered_json ReportObject(const StatusModel& model, const StatusReport& report) {
    nlohmann::ordered_json j;
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    // One object per status row, in row order, pairing the row's type with its current text.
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
    // Stream and Srt keys are present only when flagged, so readers must treat both blocks as
    // optional.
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
    j["Levels"] = {{"InputL", report.levels[0]},
                   {"InputR", report.levels[1]},
                   {"OutputL", report.levels[2]},
                   {"OutputR", report.levels[3]}};
    return j;
}

// Device names and server texts come from files: never let bad bytes break the answer.
std::string Dump(const nlohmann::ordered_json& j) {
    // Two-space indent; ensure_ascii false keeps UTF-8 text as it is, and the replace handler
    // writes U+FFFD for invalid bytes instead of throwing.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Checked in order of precedence: transmit wins over connect, and connect over connecting, so
// transmit true with connect false still reads "transmitting".
const char* InstanceStateWord(const InstanceFacts& in) {
    if (in.transmit)
        return "transmitting";
    if (in.connect)
        return "connected";
    return in.connecting ? "connecting" : "idle";
}

std::string StatusReportJson(const StatusModel& model, const StatusReport& report) {
    return Dump(ReportObject(model, report));
}

std::string StatusReportJson(const StatusModel& model, const StatusReport& report,
                             const InstanceFacts& in) {
    // ordered_json keeps insertion order, so assigning Instance here places it after every key
    // ReportObject wrote.
    nlohmann::ordered_json j = ReportObject(model, report);
    j["Instance"] = {{"Name", in.name},
                     {"Version", in.version},
                     {"UptimeSec", in.uptimeSec},
                     {"State", InstanceStateWord(in)},
                     {"Station",
                      {{"Name", in.station},
                       {"Index", in.stationIndex},
                       {"Kind", in.kind},
                       {"Codec", in.codec},
                       {"Server", in.server},
                       {"SampleRate", in.sampleRate},
                       {"Channels", in.channels}}},
                     {"Switches",
                      {{"Connect", in.connect},
                       {"Connecting", in.connecting},
                       {"Transmit", in.transmit},
                       {"Record", in.record},
                       {"Play", in.play}}},
                     {"Alarms",
                      {{"NoAudio", in.noAudio},
                       {"TimeOut", in.timeOut},
                       {"LevelAlarm", in.levelAlarm},
                       {"Backup", in.backup},
                       {"StreamOffAir", in.streamOffAir}}},
                     {"Packets",
                      {{"Sent", in.packetsSent},
                       {"Received", in.packetsReceived},
                       {"Lost", in.packetsLost},
                       {"Concealed", in.packetsConcealed}}},
                     {"PlayoutLatencyMs", in.playoutLatencyMs},
                     {"Recording", {{"Name", in.recordingName}, {"Seconds", in.recordingSec}}},
                     {"Play",
                      {{"Loaded", in.playLoaded},
                       {"Name", in.playName},
                       {"PlayedSec", in.playedSec},
                       {"LengthSec", in.playLengthSec}}},
                     {"Title", in.title}};
    return Dump(j);
}

}  // namespace tavo::monitor
