// The fleet monitoring's reading of the status answer, and the Prometheus text made from it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/fleet_snapshot.h"
#include "monitor/metrics.h"
#include "monitor/status_model.h"
#include "monitor/status_report.h"

namespace tavo::monitor {
namespace {

// The facts set every field the snapshot reads back. packetsSent is above 32 bits, so any 32-bit
// step between writing and parsing would show up as a mismatch at the check of 5000000000. The
// station name carries quotes so that both JSON escaping and Prometheus label escaping are
// exercised.
InstanceFacts SomeInstance() {
    InstanceFacts in;
    in.name = "studio-b";
    in.version = "4.6.22";
    in.uptimeSec = 93;
    in.station = "Newsroom \"B\"";
    in.kind = "rtp";
    in.codec = "MP2";
    in.server = "10.0.0.7:5004";
    in.sampleRate = 48000;
    in.channels = 2;
    in.connect = true;
    in.transmit = true;
    in.record = true;
    in.noAudio = true;
    in.levelAlarm = true;
    in.packetsSent = 5000000000ull;  // beyond 32 bits
    in.packetsReceived = 12;
    in.packetsLost = 3;
    in.packetsConcealed = 4;
    in.playoutLatencyMs = 85;
    in.recordingName = "take07";
    in.recordingSec = 61;
    return in;
}

// Renders through StatusReportJson with a default StatusModel. The alarm state and level alarm
// therefore come from the report, and every other field comes from `in`. The rows still hold the
// model's defaults, which is why only their count and one type are checked.
std::string StatusAnswer(const InstanceFacts& in) {
    StatusModel model;
    StatusReport report;
    report.alarmState = 2;
    report.levelAlarm = true;
    return StatusReportJson(model, report, in);
}

// A round trip: whatever StatusReportJson writes must come back unchanged through
// ParseFleetSnapshot. Switches and alarms left unset in the facts must read false, and levelsKnown
// stays false because the answer has no Levels block.
TEST(FleetSnapshot, ReadsWhatTheStatusAnswerCarries) {
    const std::optional<FleetSnapshot> s = ParseFleetSnapshot(StatusAnswer(SomeInstance()));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->instanceName, "studio-b");
    EXPECT_EQ(s->version, "4.6.22");
    EXPECT_EQ(s->uptimeSec, 93u);
    EXPECT_EQ(s->station, "Newsroom \"B\"");
    EXPECT_EQ(s->kind, "rtp");
    EXPECT_EQ(s->codec, "MP2");
    EXPECT_EQ(s->server, "10.0.0.7:5004");
    EXPECT_EQ(s->sampleRate, 48000);
    EXPECT_EQ(s->channels, 2);
    EXPECT_TRUE(s->connect && s->transmit && s->record);
    EXPECT_FALSE(s->play);
    EXPECT_EQ(s->alarmState, 2);
    EXPECT_TRUE(s->noAudio && s->levelAlarm);
    EXPECT_FALSE(s->timeOut || s->backup || s->streamOffAir);
    EXPECT_EQ(s->packetsSent, 5000000000ull);
    EXPECT_EQ(s->packetsReceived, 12u);
    EXPECT_EQ(s->packetsLost, 3u);
    EXPECT_EQ(s->packetsConcealed, 4u);
    EXPECT_EQ(s->playoutLatencyMs, 85);
    EXPECT_EQ(s->recordingName, "take07");
    EXPECT_EQ(s->recordingSec, 61);
    ASSERT_EQ(s->rows.size(), static_cast<size_t>(kStatusRowCount));
    EXPECT_EQ(s->rows[kRowPeakJitter].type, "Peak jitter");
    EXPECT_FALSE(s->levelsKnown);
}

TEST(FleetSnapshot, AnswersThatAreNoStatusGiveNothingAndBadValuesKeepDefaults) {
    // Each of these texts is not JSON, not an object, or has no Instance object. The parse returns
    // no snapshot at all rather than a default one.
    for (const char* text : {"", "not json", "[]", "{}", "{\"Rows\":[]}", "{\"Instance\":5}",
                             "{\"Instance\":{\"Name\":", "\xff\xfe"})
        EXPECT_FALSE(ParseFleetSnapshot(text)) << text;
    // Once Instance is an object, a field of the wrong type or out of range drops to its default
    // instead of failing the parse. The name 7 gives "" and the uptime -3 gives 0. Connect given
    // as 1 reads false, so only a boolean counts. A string or fractional packet count gives 0, a
    // latency too large gives 0, and a string AlarmState gives 0. Every entry of Rows still
    // becomes a row, even one that is not an object.
    const std::optional<FleetSnapshot> s = ParseFleetSnapshot(
        R"({"Instance":{"Name":7,"UptimeSec":-3,"Station":"x","Switches":{"Connect":1},
            "Packets":{"Sent":"many","Received":1.5},"PlayoutLatencyMs":99999999999},
            "Rows":[{"Type":1},"row",{"Status":"5"}],"AlarmState":"2"})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->instanceName, "");
    EXPECT_EQ(s->uptimeSec, 0u);
    EXPECT_FALSE(s->connect);
    EXPECT_EQ(s->packetsSent, 0u);
    EXPECT_EQ(s->packetsReceived, 0u);
    EXPECT_EQ(s->playoutLatencyMs, 0);
    EXPECT_EQ(s->alarmState, 0);
    ASSERT_EQ(s->rows.size(), 3u);
    EXPECT_EQ(s->rows[2].status, "5");
}

// Each side may be an array, a Left/Right object or a single number, which is used for both
// channels; a one-element array also fills both. A side that is missing, or an element that is not
// a number, reads -100. Values are clamped to -100..0, so -500 becomes -100 and 3 becomes 0. A
// Levels value with neither Input nor Output, or one that is not an object, leaves levelsKnown
// false.
TEST(FleetSnapshot, LevelsInEachShapeAreClampedToTheMeterRange) {
    const struct {
        const char* levels;
        bool known;
        double inL, inR, outL, outR;
    } cases[] = {
        {R"({"Input":[-12.5,-20],"Output":[-3,-4]})", true, -12.5, -20, -3, -4},
        {R"({"Input":{"Left":-6,"Right":-7},"Output":-9})", true, -6, -7, -9, -9},
        {R"({"Input":[-30]})", true, -30, -30, -100, -100},
        {R"({"Input":[-500, 3],"Output":["loud"]})", true, -100, 0, -100, -100},
        {R"({"Other":1})", false, -100, -100, -100, -100},
        {R"("quiet")", false, -100, -100, -100, -100},
    };
    for (const auto& c : cases) {
        // An Instance object, even an empty one, is needed for the parse to return a snapshot at
        // all.
        const std::string json = std::string(R"({"Instance":{},"Levels":)") + c.levels + "}";
        const std::optional<FleetSnapshot> s = ParseFleetSnapshot(json);
        ASSERT_TRUE(s) << c.levels;
        EXPECT_EQ(s->levelsKnown, c.known) << c.levels;
        EXPECT_DOUBLE_EQ(s->inputDbfs[0], c.inL) << c.levels;
        EXPECT_DOUBLE_EQ(s->inputDbfs[1], c.inR) << c.levels;
        EXPECT_DOUBLE_EQ(s->outputDbfs[0], c.outL) << c.levels;
        EXPECT_DOUBLE_EQ(s->outputDbfs[1], c.outR) << c.levels;
    }
}

// AlarmChanges compares the previous snapshot `a` with the current `b` and returns one entry for
// each alarm that flipped, with raised true when it turned on. The two steps show the order: no
// audio before backup and before stream off air. levelAlarm changes produce no entry.
TEST(FleetSnapshot, AlarmChangesNameEachRaiseAndClearOnce) {
    FleetSnapshot a, b;
    EXPECT_TRUE(AlarmChanges(a, b).empty());
    b.noAudio = true;
    b.backup = true;
    b.levelAlarm = true;  // shown, but no notification of its own
    std::vector<FleetAlarmChange> c = AlarmChanges(a, b);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].alarm, FleetAlarm::kNoAudio);
    EXPECT_TRUE(c[0].raised);
    EXPECT_EQ(c[1].alarm, FleetAlarm::kBackup);
    // Starting from the raised state, backup stays on and so gives no entry. Clearing noAudio and
    // raising streamOffAir give exactly two.
    a = b;
    b.noAudio = false;
    b.streamOffAir = true;
    c = AlarmChanges(a, b);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].alarm, FleetAlarm::kNoAudio);
    EXPECT_FALSE(c[0].raised);
    EXPECT_EQ(c[1].alarm, FleetAlarm::kStreamOffAir);
    EXPECT_TRUE(c[1].raised);
    EXPECT_STREQ(AlarmName(FleetAlarm::kTimeOut), "time-out");
}

// Take turns 32-bit readings into a 64-bit total that never falls. A higher reading adds the
// difference, and a lower one is treated as a restart and adds the reading itself. Trace of the
// second case: 10, then 25, then 3 gives 25+3=28, then 7 gives 28+4=32. A repeated reading adds
// nothing.
TEST(GrowingCounter, ARestartOfTheSourceCountsOnFromTheTotal) {
    const struct {
        std::vector<uint32_t> readings;
        uint64_t total;
    } cases[] = {
        {{0, 10, 25}, 25},
        {{10, 25, 3, 7}, 32},  // a new link at 3
        {{4000000000u, 100}, 4000000100ull},
        {{5, 5, 5}, 5},
    };
    for (const auto& c : cases) {
        GrowingCounter g;
        uint64_t last = 0;
        for (uint32_t r : c.readings) {
            const uint64_t t = g.Take(r);
            EXPECT_GE(t, last);
            last = t;
        }
        EXPECT_EQ(last, c.total);
    }
}

// Samples of the text: "name{labels}" -> value.
std::map<std::string, std::string> Samples(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The split is at the last space because label values such as the station name may contain
        // spaces.
        const size_t space = line.rfind(' ');
        out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

// Walks the whole exposition text and checks its rules. There are no blank lines. Each family has
// one TYPE line, and a HELP and a TYPE precede its samples. Every name starts with tavo_, every
// sample starts its labels with instance_name, and a name ends in _total exactly when its type is
// counter. Finally, tavo_up appears exactly once.
TEST(PrometheusText, FollowsTheNamingRulesAndLabelsEverySample) {
    FleetSnapshot s = *ParseFleetSnapshot(StatusAnswer(SomeInstance()));
    // The status answer has no Levels block, so the levels are set by hand to make the level
    // families appear.
    s.levelsKnown = true;
    s.inputDbfs = {-12.5, -14};
    const std::string text = PrometheusText(s);
    std::istringstream in(text);
    std::string line;
    std::map<std::string, std::string> types;
    std::set<std::string> helped;
    int up = 0;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        if (line.rfind("# HELP ", 0) == 0) {
            // The family name lies between the seven characters of "# HELP " and the next space.
            helped.insert(line.substr(7, line.find(' ', 7) - 7));
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            const std::string rest = line.substr(7);
            const std::string name = rest.substr(0, rest.find(' '));
            EXPECT_EQ(types.count(name), 0u) << "family twice: " << name;
            types[name] = rest.substr(rest.find(' ') + 1);
            continue;
        }
        // Every sample is expected to be labelled, so the name ends at the first brace.
        const std::string name = line.substr(0, line.find('{'));
        EXPECT_EQ(name.rfind("tavo_", 0), 0u) << line;
        ASSERT_TRUE(types.count(name)) << "sample before its TYPE: " << line;
        EXPECT_TRUE(helped.count(name)) << line;
        EXPECT_NE(line.find("{instance_name=\"studio-b\""), std::string::npos) << line;
        const bool total = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
        EXPECT_EQ(total, types[name] == "counter") << line;
        if (name == "tavo_up")
            ++up;
    }
    EXPECT_EQ(up, 1);
    const std::map<std::string, std::string> v = Samples(text);
    EXPECT_EQ(v.at("tavo_up{instance_name=\"studio-b\"}"), "1");
    // The 64-bit count prints whole, without an exponent. The latency of 85 ms becomes 0.085
    // seconds, and the station label shows its quotes backslash-escaped.
    EXPECT_EQ(v.at("tavo_packets_sent_total{instance_name=\"studio-b\"}"), "5000000000");
    EXPECT_EQ(v.at("tavo_playout_latency_seconds{instance_name=\"studio-b\"}"), "0.085");
    EXPECT_EQ(v.at("tavo_alarm_active{instance_name=\"studio-b\",alarm=\"no_audio\"}"), "1");
    EXPECT_EQ(v.at("tavo_alarm_active{instance_name=\"studio-b\",alarm=\"backup\"}"), "0");
    EXPECT_EQ(v.at("tavo_switch_on{instance_name=\"studio-b\",switch=\"record\"}"), "1");
    EXPECT_EQ(v.at("tavo_input_level_dbfs{instance_name=\"studio-b\",channel=\"left\"}"), "-12.5");
    EXPECT_EQ(v.at("tavo_recording_seconds{instance_name=\"studio-b\"}"), "61");
    EXPECT_NE(text.find("station=\"Newsroom \\\"B\\\"\""), std::string::npos);
}

// A family is written only when its source is usable. Level families need levelsKnown. Row figures
// need the full kStatusRowCount rows, and then a row whose status is not a plain whole number is
// left out entirely. A peak jitter of "12" becomes 0.012 seconds.
TEST(PrometheusText, LevelsAndRowFiguresOnlyWhenTheStatusHasThem) {
    FleetSnapshot s;
    s.instanceName = "a";
    s.rows = {{"Peak jitter", "12"}};  // too few rows: none is read
    std::string text = PrometheusText(s);
    EXPECT_EQ(text.find("level_dbfs"), std::string::npos);
    EXPECT_EQ(text.find("tavo_peak_jitter_seconds"), std::string::npos);
    s.rows.assign(kStatusRowCount, {"", "n/a"});
    s.rows[kRowPeakJitter].status = "12";
    s.rows[kRowConnectionsLost].status = "3 ";  // not a whole number alone
    text = PrometheusText(s);
    const std::map<std::string, std::string> v = Samples(text);
    EXPECT_EQ(v.at("tavo_peak_jitter_seconds{instance_name=\"a\"}"), "0.012");
    EXPECT_EQ(text.find("tavo_connections_lost"), std::string::npos);
    EXPECT_EQ(text.find("tavo_buffer_underruns"), std::string::npos);
}

// An unparseable answer gives exactly the same text as PrometheusDownText: only tavo_up at 0, with
// its HELP and TYPE lines.
TEST(PrometheusText, AnAnswerThatIsNoStatusIsDown) {
    for (const std::string& text :
         {PrometheusText("garbage", "studio-b"), PrometheusDownText("studio-b")}) {
        EXPECT_EQ(text,
                  "# HELP tavo_up Whether the codec answered its status request.\n"
                  "# TYPE tavo_up gauge\n"
                  "tavo_up{instance_name=\"studio-b\"} 0\n");
    }
}

// Backslash, double quote and newline each gain a backslash, with the newline written as
// backslash-n. An empty value stays empty.
TEST(PrometheusText, LabelValuesAreEscaped) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"plain", "plain"},
                 {"a\"b", "a\\\"b"},
                 {"c:\\d", "c:\\\\d"},
                 {"two\nlines", "two\\nlines"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(PrometheusLabelValue(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavo::monitor
