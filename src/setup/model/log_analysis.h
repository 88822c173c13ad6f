#pragma once
// Turns a log file of the codec into two connection reports: every start and end of a
// reception in the first, every connection longer than a minute in the second.
// The log is read twice as a stream, line by line, so memory does not grow with the file.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace tavo::setup {

constexpr size_t kLogLineMax = 1023;  // longer lines are read as several lines

// Link states a log line can set.
enum LinkState : int {
    kLinkNone = 0,
    kLinkReceiving = 1,  // "header test"
    kLinkDecoding = 2,   // "size=12,err=0,adok=1,scok=1"
    kLinkInputLost = 4,  // "no input, RTPReceivedEncoder"
};

enum class LogRowKind { Start, TimeOut, AntennaOff };

// One event of the analysis: a start, or an end with its duration. wallMs is the local wall
// time of the line in milliseconds since the epoch.
struct LogRow {
    LogRowKind kind = LogRowKind::Start;
    int64_t wallMs = 0;
    int minutes = 0;
    int seconds = 0;
    int underruns = 0;
    int sc = 0;
    // Ends longer than one minute go to the second report as well.
    bool IsLongConnection() const { return kind != LogRowKind::Start && minutes > 1; }
};

// The leading decimal counter of a line, taken modulo 2^32 like the tick it was written
// from; false when the line does not begin with a digit.
bool LeadingCounter(std::string_view line, uint32_t& counter);

// First pass: the sum of the steps between consecutive counted lines, each step taken
// modulo 2^32 so a wrapped tick counter keeps the sum right. Reads from the current position.
int64_t SumLogSteps(std::FILE* log);

// Both passes over an open, seekable log: the start time is lastWriteMs minus the first
// pass's sum. Each row is handed to onRow in file order. False when the log can not be read.
bool AnalyseLogStream(std::FILE* log, int64_t lastWriteMs,
                      const std::function<void(const LogRow&)>& onRow);

// Paths of the reports: the log's folder (made absolute, without its final '/') with ".csv"
// and "_connections.csv" appended.
struct LogReportPaths {
    std::string first;
    std::string connections;
};
LogReportPaths ReportPathsFor(const std::string& logPath);

// "Saturday, December 12, 2026" of the local time (TZ honoured), whatever the locale.
std::string EnglishLongDate(int64_t wallMs);
// The time of day in the user's locale format (LC_ALL / LC_TIME / LANG), local time.
std::string LocaleTime(int64_t wallMs);

// The report lines of a row: the first report's line, and the second's (empty when the row
// does not go there).
std::string FirstReportLine(const LogRow& row, const std::string& date, const std::string& time);
std::string ConnectionsReportLine(const LogRow& row, const std::string& date,
                                  const std::string& time);

constexpr const char* kFirstReportHeader =
    "Date,Time,Duration of connection,End cause,Buffer underrun,SC\n";
constexpr const char* kConnectionsReportHeader = "Date,Time,Duration of connection\n";

// The whole analysis of the file at logPath into its two reports. False, with the reason
// (naming the file) in error, when the log or a report can not be opened or written.
bool AnalyseLogFile(const std::string& logPath, LogReportPaths& written, std::string& error);

// The rows of the file at logPath, writing no report. False, with error, when the log can not
// be opened or read.
bool AnalyseLogRows(const std::string& logPath, const std::function<void(const LogRow&)>& onRow,
                    std::string& error);

// True when a command-line file names a log to analyse: its name contains "tavolog.txt" in
// any letter case.
bool IsLogFileArgument(std::string_view arg);

}  // namespace tavo::setup
