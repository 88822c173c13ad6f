/*
 * Renders a FleetSnapshot as Prometheus exposition text. Writer appends HELP and TYPE lines and
 * samples to one string; every sample carries the instance_name label, which is escaped once when
 * the Writer is built. The JSON overload parses first and falls back to a tavo_up 0 text when
 * parsing fails. Families whose data may be absent (the levels and the numbers read from status
 * rows) are left out entirely rather than written with placeholder values.
 */
#include "monitor/metrics.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "monitor/status_model.h"

namespace tavo::monitor {
namespace {

class Writer {
  public:
    // The label is built and escaped once and then prefixed to every sample.
    explicit Writer(const std::string& instanceName)
        : instance_("instance_name=\"" + PrometheusLabelValue(instanceName) + "\"") {}

    // HELP and TYPE once per family, before its first sample.
    void Family(const char* name, const char* type, const char* help) {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    // A sample; extra is more labels ("switch=\"connect\""), empty for none.
    void Sample(const char* name, const std::string& extra, const std::string& value) {
        out_ += name;
        out_ += '{';
        out_ += instance_;
        if (!extra.empty()) {
            out_ += ',';
            out_ += extra;
        }
        out_ += "} ";
        out_ += value;
        out_ += '\n';
    }
    void Sample(const char* name, const std::string& extra, int64_t value) {
        Sample(name, extra, std::to_string(value));
    }
    void Unsigned(const char* name, const std::string& extra, uint64_t value) {
        Sample(name, extra, std::to_string(value));
    }
    void Real(const char* name, const std::string& extra, double value) {
        char buf[32];
        // %.6g keeps six significant digits: -100 gives "-100", -12.345678 gives "-12.3457".
        std::snprintf(buf, sizeof buf, "%.6g", value);
        Sample(name, extra, buf);
    }
    // Moves the buffer out, leaving the Writer empty.
    std::string Take() { return std::move(out_); }

  private:
    std::string instance_;
    std::string out_;
};

std::string Label(const char* key, const std::string& value) {
    return std::string(key) + "=\"" + PrometheusLabelValue(value) + "\"";
}

// The whole number a status row shows, when it shows one.
bool RowNumber(const FleetSnapshot& s, int row, int64_t& value) {
    if (row >= static_cast<int>(s.rows.size()))
        return false;
    const std::string& text = s.rows[static_cast<size_t>(row)].status;
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end && *end == '\0';
}

}  // namespace

// Example: a"b becomes a\"b. Every other character, including a carriage return, is copied
// unchanged.
std::string PrometheusLabelValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string PrometheusDownText(const std::string& instanceName) {
    Writer w(instanceName);
    w.Family("tavo_up", "gauge", "Whether the codec answered its status request.");
    w.Sample("tavo_up", "", 0);
    return w.Take();
}

std::string PrometheusText(const std::string& statusJson, const std::string& fallbackName) {
    const std::optional<FleetSnapshot> s = ParseFleetSnapshot(statusJson);
    // An unparsable answer still produces a valid text, so a scraper sees tavo_up 0 instead of an
    // error.
    return s ? PrometheusText(*s) : PrometheusDownText(fallbackName);
}

std::string PrometheusText(const FleetSnapshot& s) {
    Writer w(s.instanceName);
    w.Family("tavo_up", "gauge", "Whether the codec answered its status request.");
    w.Sample("tavo_up", "", 1);
    w.Family("tavo_info", "gauge", "The program version and the applied station.");
    w.Sample("tavo_info",
             Label("version", s.version) + "," + Label("station", s.station) + "," +
                 Label("kind", s.kind) + "," + Label("codec", s.codec) + "," +
                 Label("server", s.server),
             1);
    w.Family("tavo_uptime_seconds", "gauge", "Time since the codec started.");
    w.Unsigned("tavo_uptime_seconds", "", s.uptimeSec);
    w.Family("tavo_sample_rate_hertz", "gauge", "Network sample rate of the sent audio.");
    w.Sample("tavo_sample_rate_hertz", "", s.sampleRate);
    w.Family("tavo_channels", "gauge", "Channels of the sent audio.");
    w.Sample("tavo_channels", "", s.channels);

    w.Family("tavo_switch_on", "gauge", "The live switches: 1 on, 0 off.");
    const std::pair<const char*, bool> switches[] = {
        {"connect", s.connect}, {"transmit", s.transmit}, {"record", s.record}, {"play", s.play}};
    // Each switch is one sample with its own switch label; the bool is written as 1 or 0.
    for (const auto& [name, on] : switches) w.Sample("tavo_switch_on", Label("switch", name), on);

    w.Family("tavo_alarm_state", "gauge",
             "The failover's alarm state: 0 normal, 1 link time-out, 2 no-audio level alarm.");
    w.Sample("tavo_alarm_state", "", s.alarmState);
    w.Family("tavo_alarm_active", "gauge", "Each alarm: 1 raised, 0 clear.");
    const std::pair<const char*, bool> alarms[] = {{"no_audio", s.noAudio},
                                                   {"time_out", s.timeOut},
                                                   {"level_alarm", s.levelAlarm},
                                                   {"backup", s.backup},
                                                   {"stream_off_air", s.streamOffAir}};
    for (const auto& [name, on] : alarms) w.Sample("tavo_alarm_active", Label("alarm", name), on);

    // Both level families are skipped when the status carried no levels, so floor values never
    // pose as readings.
    if (s.levelsKnown) {
        w.Family("tavo_input_level_dbfs", "gauge", "Input peak level per channel, dB full scale.");
        w.Real("tavo_input_level_dbfs", Label("channel", "left"), s.inputDbfs[0]);
        w.Real("tavo_input_level_dbfs", Label("channel", "right"), s.inputDbfs[1]);
        w.Family("tavo_output_level_dbfs", "gauge",
                 "Output peak level per channel, dB full scale.");
        w.Real("tavo_output_level_dbfs", Label("channel", "left"), s.outputDbfs[0]);
        w.Real("tavo_output_level_dbfs", Label("channel", "right"), s.outputDbfs[1]);
    }

    w.Family("tavo_packets_sent_total", "counter", "Audio packets sent.");
    w.Unsigned("tavo_packets_sent_total", "", s.packetsSent);
    w.Family("tavo_packets_received_total", "counter", "Audio packets received and accepted.");
    w.Unsigned("tavo_packets_received_total", "", s.packetsReceived);
    w.Family("tavo_packets_lost_total", "counter",
             "Received packets the playout could not use (late, duplicate or out of window).");
    w.Unsigned("tavo_packets_lost_total", "", s.packetsLost);
    w.Family("tavo_packets_concealed_total", "counter",
             "Packets missing at playout and replaced by concealment.");
    w.Unsigned("tavo_packets_concealed_total", "", s.packetsConcealed);
    w.Family("tavo_playout_latency_seconds", "gauge", "Latency of the playout.");
    // Milliseconds to seconds: 250 becomes 0.25.
    w.Real("tavo_playout_latency_seconds", "", s.playoutLatencyMs / 1000.0);

    int64_t n = 0;
    // The row indices come from status_model.h. A row that is missing or not a whole number drops
    // its whole family from this text.
    if (RowNumber(s, kRowUnderruns, n)) {
        w.Family("tavo_buffer_underruns", "gauge",
                 "Playout buffer underruns since the playout last started.");
        w.Sample("tavo_buffer_underruns", "", n);
    }
    if (RowNumber(s, kRowOverruns, n)) {
        w.Family("tavo_buffer_overruns", "gauge",
                 "Playout buffer overruns since the playout last started.");
        w.Sample("tavo_buffer_overruns", "", n);
    }
    if (RowNumber(s, kRowConnectionsLost, n)) {
        w.Family("tavo_connections_lost", "gauge", "Times the playout had to start again.");
        w.Sample("tavo_connections_lost", "", n);
    }
    if (RowNumber(s, kRowPeakJitter, n)) {
        w.Family("tavo_peak_jitter_seconds", "gauge", "Peak jitter of the received packets.");
        // The row is read in milliseconds: 35 becomes 0.035 s.
        w.Real("tavo_peak_jitter_seconds", "", static_cast<double>(n) / 1000.0);
    }

    w.Family("tavo_recording_seconds", "gauge",
             "Length of the take being recorded, 0 when not recording.");
    // With the record switch off, the value is 0 whatever recordingSec holds.
    w.Sample("tavo_recording_seconds", "", s.record ? s.recordingSec : 0);
    return w.Take();
}

}  // namespace tavo::monitor
