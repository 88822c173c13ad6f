/*
 * Covers StatusModel, which turns StatusFacts into status rows and a two-line status text worded
 * per station kind, and the JSON from StatusReportJson and LevelsText. Refresh rewrites the rows
 * and calls the row listener only for rows whose text changed. Counter methods such as
 * BufferStatus, BufferError, SetInterpolatedTotal and PlayoutRestarted drive further rows between
 * refreshes. StatusReportJson combines the model's rows and text with a StatusReport and,
 * optionally, InstanceFacts. Station kinds are given as stored numbers, and each case is
 * identified by its name.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "monitor/status_model.h"
#include "monitor/status_report.h"
#include "support/captured_log.h"

namespace tavo::monitor {
namespace {

// The received codec, rate and channels differ from the outgoing ones, so each row shows which
// source it read; in the rtp case, received codec 9 reads "G722 64kbps M". The input, network and
// output rates also differ from one another for the same reason.
StatusFacts RtpFacts() {
    StatusFacts f;
    f.kind = 0x20;
    f.inputDevice = "hw:1";
    f.outputDevice = "hw:2";
    f.networkRate = 48000;
    f.codec = 0;
    f.bitrateKbps = 128;
    f.channels = 2;
    f.receivedCodec = 9;
    f.receivedBitrateKbps = 64;
    f.receivedChannels = 1;
    f.networkInputRate = 16000;
    f.outputRate = 48000;
    f.inputRate = 44100;
    f.estimatedFps = 50;
    f.lastConnectionIp = "10.0.0.7";
    f.serverText = "10.0.0.7:5004";
    f.failoverText = "239.2.2.2:5004";
    return f;
}

class StatusRows : public test::CapturedLogTest {};

// Each case changes four facts of the baseline and checks only the rows it lists. A received codec
// of -1 reads "No input". An unnamed codec number falls back to "codec:31". A row that does not
// apply to the kind reads "NA", alone or appended. onBackup prefixes the last IP with "Failover!
// ".
TEST_F(StatusRows, RowsAreWordedPerKind) {
    const struct {
        const char* name;
        int kind;
        int receivedCodec;
        int codec;
        bool onBackup;
        std::vector<std::pair<int, std::string>> rows;
    } cases[] = {
        {"rtp",
         0x20,
         9,
         0,
         false,
         {{kRowAudioInput, "hw:1"},
          {kRowOutgoingRate, "48000"},
          {kRowOutgoingCodec, "mp2 128kbps S"},
          {kRowIncomingCodec, "G722 64kbps M"},
          {kRowIncomingRate, "16000"},
          {kRowAudioOutput, "hw:2"},
          {kRowEstimatedFps, "50"},
          {kRowLastConnectionIp, "10.0.0.7"}}},
        {"no input",
         0x20,
         -1,
         17,
         false,
         {{kRowIncomingCodec, "No input"}, {kRowOutgoingCodec, "FLAC ~500kbps S"}}},
        {"multicast receive on backup",
         0x23,
         9,
         31,
         true,
         {{kRowAudioInput, "NA"},
          {kRowOutgoingCodec, "codec:31 128kbps S NA"},
          {kRowLastConnectionIp, "Failover! 10.0.0.7"}}},
        {"multicast source",
         0x24,
         -1,
         0,
         false,
         {{kRowIncomingCodec, "No input NA"}, {kRowAudioOutput, "NA"}}},
    };
    for (const auto& c : cases) {
        StatusModel m;
        StatusFacts f = RtpFacts();
        f.kind = c.kind;
        f.receivedCodec = c.receivedCodec;
        f.codec = c.codec;
        f.onBackup = c.onBackup;
        m.Refresh(f);
        for (const auto& [row, text] : c.rows)
            EXPECT_EQ(m.Row(row), text) << c.name << " row " << row;
    }
    // The setup's log analysis reads this line.
    EXPECT_NE(LogContents().find("no input, RTPReceivedEncoder=-1\r\n"), std::string::npos);
}

// A row index past the SRT rows, kAllStatusRowCount, returns an empty name rather than failing.
TEST(StatusModel, TypesAreTheFifteenRowNames) {
    EXPECT_STREQ(StatusModel::RowType(0), "Audio Input");
    EXPECT_STREQ(StatusModel::RowType(3), "Incoming codec");
    EXPECT_STREQ(StatusModel::RowType(11), "Connection time");
    EXPECT_STREQ(StatusModel::RowType(14), "Peak jitter");
    // The link rows of an SRT station follow the fifteen.
    EXPECT_STREQ(StatusModel::RowType(kRowSrtRoundTrip), "SRT round trip");
    EXPECT_STREQ(StatusModel::RowType(kRowSrtReceiveRate), "SRT receive rate");
    EXPECT_STREQ(StatusModel::RowType(kAllStatusRowCount), "");
}

// The link rows are filled for an SRT station only; every other kind never hears of them.
TEST(StatusModel, SrtRowsOnlyForTheSrtKind) {
    // The SRT facts are present, but the kind is not SRT, so the listener must report no row at or
    // beyond kStatusRowCount.
    StatusFacts f = RtpFacts();
    f.srt.present = true;
    f.srt.rttMs10 = 123;
    f.srt.retransmitted = 7;
    f.srt.lost = 9;
    f.srt.dropped = 1;
    f.srt.sendKbps = 140;
    f.srt.receiveKbps = 130;
    f.srt.state = "connected";
    StatusModel rtp;
    std::vector<int> changed;
    rtp.SetRowListener([&](int row, const std::string&) { changed.push_back(row); });
    rtp.Refresh(f);
    for (int row : changed) EXPECT_LT(row, kStatusRowCount);
    f.kind = Stored(StationKind::Srt);
    StatusModel srt;
    srt.Refresh(f);
    // rttMs10 holds tenths of a millisecond: 123 reads "12.3 ms".
    EXPECT_EQ(srt.Row(kRowSrtRoundTrip), "12.3 ms");
    EXPECT_EQ(srt.Row(kRowSrtRetransmitted), "7");
    EXPECT_EQ(srt.Row(kRowSrtLost), "9");
    EXPECT_EQ(srt.Row(kRowSrtDropped), "1");
    EXPECT_EQ(srt.Row(kRowSrtSendRate), "140 kbps");
    EXPECT_EQ(srt.Row(kRowSrtReceiveRate), "130 kbps");
    f.serverText = "studio:9000";
    f.receivedCodec = -1;
    EXPECT_EQ(srt.BuildText(f), "SRT connected:studio:9000\nNo input");
}

// A second Refresh with the same facts calls the listener for no row. Show(true) twice notifies
// once, and Toggle then flips the state and notifies false.
TEST(StatusModel, ListenersHearOnlyChanges) {
    StatusModel m;
    std::vector<int> changed;
    m.SetRowListener([&](int row, const std::string&) { changed.push_back(row); });
    m.Refresh(RtpFacts());
    const size_t first = changed.size();
    m.Refresh(RtpFacts());
    EXPECT_EQ(changed.size(), first);
    std::vector<bool> shown;
    m.SetShownListener([&](bool on) { shown.push_back(on); });
    m.Show(true);
    m.Show(true);
    m.Toggle();
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
}

TEST(StatusModel, BufferStatusIsSmoothedAndShownWhenItsRoundedValueChanges) {
    StatusModel m;
    std::vector<std::string> shown;
    m.SetRowListener([&](int row, const std::string& s) {
        if (row == kRowBufferStatus)
            shown.push_back(s);
    });
    // The three shown values fit f = 0.9 × f + 0.1 × 10, starting from 0. The value converges on
    // 10, which is what the row reads after 200 more calls.
    for (int i = 0; i < 3; ++i) m.BufferStatus(10);
    // f: 1.0, 1.9, 2.71 -> shown 1, 2, 3 (integer part of f + 0.55).
    EXPECT_EQ(shown, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_NEAR(m.bufferFill(), 2.71, 1e-9);
    for (int i = 0; i < 200; ++i) m.BufferStatus(10);
    EXPECT_EQ(m.Row(kRowBufferStatus), "10");
}

// Of the calls with 1, -1 and 0, one counts as an overrun and two as underruns. The interpolated
// row shows the total minus the total at the last playout restart: 9 after 7 reads 2, and a total
// below that baseline reads 0. A negative connections-lost count reads 0. The time 3723500 ms is 1
// h 2 min 3.5 s and reads "01:02:03", with the half second cut off.
TEST(StatusModel, CountersClearWhenThePlayoutRestarts) {
    StatusModel m;
    m.SetInterpolatedTotal(7);
    m.BufferError(1);
    m.BufferError(-1);
    m.BufferError(0);
    m.BufferError(5);  // neither
    EXPECT_EQ(m.Row(kRowInterpolated), "7");
    EXPECT_EQ(m.Row(kRowOverruns), "1");
    EXPECT_EQ(m.Row(kRowUnderruns), "2");
    m.PlayoutRestarted();
    EXPECT_EQ(m.Row(kRowInterpolated), "0");
    EXPECT_EQ(m.Row(kRowUnderruns), "0");
    m.SetInterpolatedTotal(9);
    EXPECT_EQ(m.Row(kRowInterpolated), "2");
    m.SetInterpolatedTotal(1);  // the network counter started again
    EXPECT_EQ(m.Row(kRowInterpolated), "0");
    m.SetConnectionsLost(-1);
    EXPECT_EQ(m.Row(kRowConnectionsLost), "0");
    m.SetConnectionsLost(3);
    EXPECT_EQ(m.Row(kRowConnectionsLost), "3");
    m.SetConnectionTime(3723500);
    EXPECT_EQ(m.Row(kRowConnectionTime), "01:02:03");
}

// The first line names the mode and server, or the failover address when on backup. The second
// line gives "input - output" rates or "No input". An output delay appends ", DLY: n ms" to the
// second line, and for the src case an input delay goes on the first line. SIP returns its state
// text, and icecast returns the previous text set by SetText.
TEST(StatusText, WordedPerKind) {
    const struct {
        const char* name;
        int kind;
        int receivedCodec;
        bool onBackup;
        int outputDelay, inputDelay;
        const char* text;
    } cases[] = {
        {"rtp no input", 0x20, -1, false, 0, 0, "RTP IP:10.0.0.7:5004\nNo input"},
        {"rtp", 0x26, 9, false, 0, 0, "RTP IP:10.0.0.7:5004\n16000 - 48000"},
        {"rcv", 0x23, 9, false, 0, 0, "RCV IP:10.0.0.7:5004\n16000 - 48000"},
        {"rcv delay no input", 0x23, -1, false, 300, 0,
         "RCV IP:10.0.0.7:5004\nNo input, DLY: 300 ms"},
        {"rcv backup delay", 0x23, 9, true, 300, 0,
         "Failover! IP:239.2.2.2:5004\n16000 - 48000 , DLY: 300 ms"},
        {"src", 0x24, -1, false, 0, 0, "SRC: 44100 - 48000\nIP:10.0.0.7:5004"},
        {"src delay", 0x24, -1, false, 0, 200,
         "SRC: 44100 - 48000 , DLY: 200 ms\nIP:10.0.0.7:5004"},
        {"sip", 0x22, -1, false, 0, 0, "Registered"},
        {"icecast keeps the previous text", 0, 9, false, 0, 0, "before"},
    };
    for (const auto& c : cases) {
        StatusModel m;
        m.SetText("before");
        StatusFacts f = RtpFacts();
        f.kind = c.kind;
        f.receivedCodec = c.receivedCodec;
        f.onBackup = c.onBackup;
        f.outputDelayMs = c.outputDelay;
        f.inputDelayMs = c.inputDelay;
        f.sipStateText = "Registered";
        EXPECT_EQ(m.BuildText(f), c.text) << c.name;
    }
}

TEST(StatusReport, JsonHasRowsAlarmAndIndicators) {
    StatusModel m;
    m.Refresh(RtpFacts());
    m.SetText("RTP IP:x\nNo input");
    StatusReport r;
    r.alarmState = 2;
    r.levelAlarm = true;
    r.onBackup = true;
    r.receive = 1;
    r.indicators = {1, 2, 1};
    r.notifications = 4;
    const std::string j = StatusReportJson(m, r);
    // The substrings assume the `"key": value` spacing of the serialised text. The three
    // indicators appear as Primary, Backup and Fifo, in that order.
    for (const char* part : {"\"Rows\"", "\"Type\": \"Audio Input\"", "\"Status\": \"hw:1\"",
                             "\"AlarmState\": 2", "\"LevelAlarm\": true", "\"OnBackup\": true",
                             "\"Receive\": 1", "\"Primary\": 1", "\"Backup\": 2", "\"Fifo\": 1",
                             "\"StatusText\": \"RTP IP:x\\nNo input\"", "\"Notifications\": 4"})
        EXPECT_NE(j.find(part), std::string::npos) << part << "\n" << j;
}

// The SRT block appears for an SRT link only, with the link's figures.
TEST(StatusReport, SrtBlockOnlyWithALink) {
    StatusModel m;
    StatusReport r;
    EXPECT_EQ(StatusReportJson(m, r).find("\"Srt\""), std::string::npos);
    r.srt.present = true;
    r.srt.state = "connected";
    // rttMs10 of 15 appears as RoundTripMs 1.5.
    r.srt.rttMs10 = 15;
    r.srt.retransmitted = 42;
    r.srt.dropped = 3;
    const std::string j = StatusReportJson(m, r);
    for (const char* part : {"\"Srt\"", "\"State\": \"connected\"", "\"RoundTripMs\": 1.5",
                             "\"Retransmitted\": 42", "\"Dropped\": 3"})
        EXPECT_NE(j.find(part), std::string::npos) << part << "\n" << j;
}

// The remote page reads the live screen from the Instance block: the state word follows the
// switches as the window lights them, and the title and the play and recording times are there.
TEST(StatusReport, InstanceCarriesTheLiveScreen) {
    struct Case {
        bool connect, connecting, transmit;
        const char* state;
    };
    // Transmit gives "transmitting" whether or not connect is set. Connect gives "connected" even
    // while connecting is also set. Connecting alone gives "connecting", and nothing set gives
    // "idle".
    const Case cases[] = {
        {false, false, false, "idle"},       {false, true, false, "connecting"},
        {true, false, false, "connected"},   {true, true, false, "connected"},
        {true, false, true, "transmitting"}, {false, false, true, "transmitting"}};
    StatusModel m;
    for (const Case& c : cases) {
        InstanceFacts in;
        in.station = "Far studio";
        in.stationIndex = 1;
        in.connect = c.connect;
        in.connecting = c.connecting;
        in.transmit = c.transmit;
        in.record = true;
        in.recordingName = "take07";
        in.recordingSec = 65;
        in.title = "Evening news";
        in.playLoaded = true;
        in.playName = "jingle.wav";
        in.playedSec = 3;
        in.playLengthSec = 200;
        const auto j = nlohmann::json::parse(StatusReportJson(m, StatusReport{}, in));
        const auto& i = j.at("Instance");
        EXPECT_EQ(i.at("State"), c.state) << c.state;
        EXPECT_EQ(i.at("Switches").at("Connect"), c.connect) << c.state;
        EXPECT_EQ(i.at("Switches").at("Connecting"), c.connecting) << c.state;
        EXPECT_EQ(i.at("Switches").at("Transmit"), c.transmit) << c.state;
        EXPECT_EQ(i.at("Switches").at("Play"), false);
        EXPECT_EQ(i.at("Station").at("Name"), "Far studio");
        EXPECT_EQ(i.at("Station").at("Index"), 1);
        EXPECT_EQ(i.at("Title"), "Evening news");
        EXPECT_EQ(i.at("Recording"), (nlohmann::json{{"Name", "take07"}, {"Seconds", 65}}));
        EXPECT_EQ(
            i.at("Play"),
            (nlohmann::json{
                {"Loaded", true}, {"Name", "jingle.wav"}, {"PlayedSec", 3}, {"LengthSec", 200}}));
    }
    // No station chosen, nothing loaded.
    const auto j = nlohmann::json::parse(StatusReportJson(m, StatusReport{}, InstanceFacts{}));
    EXPECT_EQ(j.at("Instance").at("Station").at("Index"), -1);
    EXPECT_EQ(j.at("Instance").at("Play").at("Loaded"), false);
    EXPECT_EQ(j.at("Instance").at("Title"), "");
}

TEST(StatusReport, BadBytesInTextsDoNotBreakTheAnswer) {
    StatusModel m;
    StatusFacts f = RtpFacts();
    // The bytes after "card" are not valid UTF-8. The answer must still be produced and still
    // contain the readable part.
    f.inputDevice = std::string("card\xFF\xFE", 6);
    m.Refresh(f);
    EXPECT_NE(StatusReportJson(m, StatusReport{}).find("card"), std::string::npos);
}

TEST(StatusReport, LevelsAnswerReadsBackAndRefusesAnythingElse) {
    const double sent[4] = {-6.02, -6.0, -120, 0.4};
    // Each value is written with one decimal and separated by single spaces, so -6.02 reads -6.0.
    EXPECT_EQ(LevelsText(sent), "-6.0 -6.0 -120.0 0.4");
    double read[4] = {};
    ASSERT_TRUE(ParseLevelsText(LevelsText(sent), read));
    EXPECT_DOUBLE_EQ(read[0], -6.0);
    EXPECT_DOUBLE_EQ(read[2], -120.0);
    EXPECT_DOUBLE_EQ(read[3], 0.4);
    // Whatever is not exactly four sane numbers leaves the levels as they were.
    for (const char* bad :
         {"", "-6 -6 -120", "-6 -6 -120 -120 -120", "-6  -6 -120 -120", " -6 -6 -120 -120",
          "-6 -6 -120 -120 ", "-6,-6,-120,-120", "-6 -6 nan -120", "-6 -6 inf -120",
          "-6 -6 -1e300 -120", "-6 -6 -120 1e9", "-6 -6 x -120", "{\"InputL\": -6}"}) {
        double levels[4] = {1, 2, 3, 4};
        EXPECT_FALSE(ParseLevelsText(bad, levels)) << bad;
        EXPECT_EQ(levels[0], 1) << bad;
        EXPECT_EQ(levels[3], 4) << bad;
    }
}

}  // namespace
}  // namespace tavo::monitor
