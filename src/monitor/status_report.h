#pragma once
// The status as JSON for `tavoctl status`: the rows, alarm state, indicators and status text.
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/failover.h"
#include "monitor/status_model.h"

namespace tavo::monitor {

// Private message of the control socket (not a window message of the original): asks a
// running codec for its status as JSON. Read-only.
constexpr uint32_t kMsgStatusRequest = 0x8000 + 0x120;  // WM_APP + 0x120
// Private message too: asks for the four meter levels only, for a poller that wants them ten
// times a second without the cost of the whole status. Read-only.
constexpr uint32_t kMsgLevelsRequest = 0x8000 + 0x121;  // WM_APP + 0x121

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

    // The meters: levels in dBFS of the input pair and the output pair (left, right); -120
    // stands for silence or audio that does not run.
    double levels[4] = {-120, -120, -120, -120};
};

// The levels answer: the four dBFS values (input L, R, output L, R) separated by spaces, one
// decimal each ("-6.0 -6.0 -120.0 -120.0").
std::string LevelsText(const double levels[4]);
// Reads a levels answer; false (and `levels` untouched) unless it holds exactly four finite
// numbers in the meters' range.
bool ParseLevelsText(std::string_view text, double levels[4]);

// The dBFS a meter's display index stands for; -120 for silence.
double MeterLevelDb(int displayIndex);
// A total that keeps growing over a source counter that starts again from 0 (a new link): a
// smaller reading than the last is taken as a restart.
class GrowingCounter {
  public:
    uint64_t Take(uint32_t reading) {
        total_ += reading >= last_ ? reading - last_ : reading;
        last_ = reading;
        return total_;
    }

  private:
    uint64_t total_ = 0;
    uint32_t last_ = 0;
};

// What the fleet monitoring (SNMP, Prometheus) reads beside the status list: who this codec
// is, its station, switches, alarms and counters. A block of its own ("Instance"), so the
// keys above stay as they were.
struct InstanceFacts {
    std::string name;     // the settings name (the configuration, else the settings folder)
    std::string version;  // "4.6.22"
    uint64_t uptimeSec = 0;
    std::string station;    // the applied station's name
    int stationIndex = -1;  // its place in the station list; -1 none
    std::string kind;     // the station-kind word
    std::string codec;    // the sent codec's label
    std::string server;
    int sampleRate = 0;  // network rate of the sent audio, Hz
    int channels = 0;
    // The switches as the live screen lights them; connecting while a connect waits for its
    // server.
    bool connect = false;
    bool connecting = false;
    bool transmit = false;
    bool record = false;
    bool play = false;
    std::string title;  // the event title
    // Alarms: the no-audio alarm of the level watch, the link time-out, the alarm state being
    // the level alarm, the backup server in use, and a stream meant to be on air that is not.
    bool noAudio = false;
    bool timeOut = false;
    bool levelAlarm = false;
    bool backup = false;
    bool streamOffAir = false;
    // Counters since the codec started (they only grow).
    uint64_t packetsSent = 0;
    uint64_t packetsReceived = 0;
    uint64_t packetsLost = 0;       // received but unusable (late, duplicate, outside the window)
    uint64_t packetsConcealed = 0;  // missing at playout and replaced
    int playoutLatencyMs = 0;
    std::string recordingName;  // the take being recorded; empty when the switch is off
    int recordingSec = 0;
    // The loaded file or clip (the play position shows while one is loaded).
    bool playLoaded = false;
    std::string playName;
    int playedSec = 0;
    int playLengthSec = 0;  // 0 when unknown
};

// The live screen's state in one word: "idle", "connecting", "connected", "transmitting".
const char* InstanceStateWord(const InstanceFacts& instance);

std::string StatusReportJson(const StatusModel& model, const StatusReport& report);
// The same with the "Instance" block after the other keys.
std::string StatusReportJson(const StatusModel& model, const StatusReport& report,
                             const InstanceFacts& instance);

}  // namespace tavo::monitor
