/*
 * Drives the log analyser against fixture logs. Each fixture is copied into a temporary logs
 * folder, with its last-write time set so the first counted line falls on a fixed instant. The CSV
 * reports written beside that folder are then compared byte for byte. ScopedEnv pins TZ and LC_ALL
 * for the length of a test, so dates and times do not depend on the machine. Further tests cover
 * times in another zone, English long dates, files that cannot be opened, report path naming,
 * garbled streams, the leading tick counter and spotting a log file on the command line.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/model/log_analysis.h"
#include "support/temp_dir.h"

namespace tavo::setup {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The zone and locale of one test, put back afterwards.
class ScopedEnv {
  public:
    // Remembers any earlier value before overwriting it; tzset makes the time functions see a new
    // TZ at once.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        setenv(name, value, 1);
        tzset();
    }
    // Restores the old value or removes the variable; tzset again, or later tests would keep this
    // test's zone.
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
        tzset();
    }

  private:
    // name_ is copied so the destructor need not rely on the caller's pointer; old_ is meaningful
    // only when had_ is true.
    std::string name_, old_;
    bool had_ = false;
};

// 2026-12-12 10:00:00 UTC, a Saturday.
int64_t BaseMs() {
    // timegm reads the fields as UTC whatever TZ holds, so the base instant is the same in every
    // zone; it is returned in milliseconds.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 12;
    tm.tm_hour = 10;
    return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// Sets both access and modification times; 225000 ms splits into 225 s and 0 ns.
void SetLastWrite(const std::string& path, int64_t ms) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
    // ASSERT in a void helper ends only the helper; the calling test goes on after recording the
    // failure.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A fixture log copied into <tmp>/logs/TavoLog.txt, its last write set so that its first
// counted line falls on BaseMs().
std::string PlaceLog(const TempDir& dir, const std::string& fixture, int64_t sumMs) {
    // The last write is set to the base plus sumMs, so sumMs must equal the sum of the fixture's
    // counted steps for the expected rows to match.
    std::filesystem::create_directories(dir / "logs");
    const std::string log = dir / "logs/TavoLog.txt";
    std::filesystem::copy_file(std::string(TAVO_TEST_DATA) + "/logs/" + fixture, log);
    SetLastWrite(log, BaseMs() + sumMs);
    return log;
}

// The long date holds commas, so it is quoted to stay one CSV field.
const std::string kDay = "\"Saturday, December 12, 2026\"";

// first and connections are the rows expected after each report's fixed header.
struct ReportCase {
    const char* fixture;
    int64_t sumMs;  // the counted steps of the log
    std::string first;
    std::string connections;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.fixture;
}

class LogReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(LogReports, WritesBothReportsBesideTheLogsFolder) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv lc("LC_ALL", "C");
    const ReportCase& c = GetParam();
    TempDir dir;
    const std::string log = PlaceLog(dir, c.fixture, c.sumMs);
    LogReportPaths written;
    std::string error;
    ASSERT_TRUE(AnalyseLogFile(log, written, error)) << error;
    EXPECT_EQ(written.first, dir / "logs.csv");
    EXPECT_EQ(written.connections, dir / "logs_connections.csv");
    EXPECT_EQ(ReadFileBytes(written.first), kFirstReportHeader + c.first);
    EXPECT_EQ(ReadFileBytes(written.connections), kConnectionsReportHeader + c.connections);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LogReports,
    ::testing::Values(
        // 1:30 goes to the first report only, 2:05 to both; underruns and the SC flag are
        // those of the connection.
        ReportCase{"minute_rule.txt", 225000,
                   kDay + ",10:00:01,,start,,\n" + kDay + ",10:01:31,1:30,Time out,2,1\n" + kDay +
                       ",10:01:39,,start,,\n" + kDay + ",10:03:44,2:05,Time out,0,0\n",
                   kDay + ",10:03:44,2:05\n"},
        // Input lost after decoding; underruns outside state 1 do not count.
        ReportCase{"antenna_off.txt", 60000,
                   kDay + ",10:00:00,,start,,\n" + kDay + ",10:01:00,1:00,Antenna off,0,0\n", ""},
        // The successor of a "Status" line and lines without a number move neither the clock
        // nor the state.
        ReportCase{"status_skip.txt", 60000,
                   kDay + ",10:00:00,,start,,\n" + kDay + ",10:01:00,1:00,Time out,1,0\n", ""},
        // The tick counter wraps in the middle of the connection.
        ReportCase{"wrap.txt", 125000,
                   kDay + ",10:00:00,,start,,\n" + kDay + ",10:02:05,2:05,Time out,1,0\n",
                   kDay + ",10:02:05,2:05\n"},
        ReportCase{"start_only.txt", 20, kDay + ",10:00:00,,start,,\n", ""}),
    [](const ::testing::TestParamInfo<ReportCase>& info) {
        // The test name is the fixture name up to its first dot, so "minute_rule.txt" becomes
        // "minute_rule".
        std::string name = info.param.fixture;
        return name.substr(0, name.find('.'));
    });

TEST(LogAnalysis, TimesAreLocalToTheZoneInTz) {
    // POSIX TZ offsets count west as positive, so "-3" means UTC+3 and 10:02:05 UTC is shown as
    // 13:02:05.
    ScopedEnv tz("TZ", "ABC-3");  // three hours east of UTC, no zone file needed
    ScopedEnv lc("LC_ALL", "C");
    TempDir dir;
    const std::string log = PlaceLog(dir, "wrap.txt", 125000);
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(AnalyseLogRows(
        log,
        [&](const LogRow& row) {
            lines.push_back(
                FirstReportLine(row, EnglishLongDate(row.wallMs), LocaleTime(row.wallMs)));
        },
        error));
    ASSERT_EQ(lines.size(), 2u);
    // lines[0] is the start row; the second row is the time-out, with its time taken in the TZ
    // zone.
    EXPECT_EQ(lines[1], kDay + ",13:02:05,2:05,Time out,1,0\n");
}

TEST(LogAnalysis, LongDateIsEnglishWithoutLeadingZero) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv lc("LC_ALL", "C");
    const int64_t day = 24 * 3600 * 1000LL;
    // Steps back over a week, across a month end and a year end; day numbers carry no leading
    // zero.
    EXPECT_EQ(EnglishLongDate(BaseMs() - 7 * day), "Saturday, December 5, 2026");
    EXPECT_EQ(EnglishLongDate(BaseMs() + 2 * day), "Monday, December 14, 2026");
    EXPECT_EQ(EnglishLongDate(BaseMs() + 20 * day), "Friday, January 1, 2027");
    // The 999 ms are dropped, not rounded up to the next second.
    EXPECT_EQ(LocaleTime(BaseMs() + 999), "10:00:00");
}

TEST(LogAnalysis, UnopenableFilesGiveTheReasonAndWriteNothing) {
    TempDir dir;
    LogReportPaths written;
    std::string error;
    // No logs folder exists, so the open fails; the message must carry the path and the system's
    // reason text.
    EXPECT_FALSE(AnalyseLogFile(dir / "logs/TavoLog.txt", written, error));
    EXPECT_NE(error.find(dir / "logs/TavoLog.txt"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir / "logs.csv"));

    // A report path taken by a folder can not be opened (tests may run as root, so modes
    // would not stop the write).
    const std::string log = PlaceLog(dir, "minute_rule.txt", 225000);
    std::filesystem::create_directories(dir / "logs_connections.csv");
    error.clear();
    EXPECT_FALSE(AnalyseLogFile(log, written, error));
    EXPECT_NE(error.find(dir / "logs_connections.csv"), std::string::npos) << error;

    error.clear();
    // Passing the temporary folder itself as the log must fail with some message.
    EXPECT_FALSE(AnalyseLogFile(dir.path(), written, error));  // a folder is no log
    EXPECT_FALSE(error.empty());
}

TEST(LogAnalysis, ReportsOfARelativeLogLieBesideItsAbsoluteFolder) {
    // A relative log path is resolved against the working folder, so its logs folder is that
    // folder and the reports take its name plus ".csv".
    const LogReportPaths p = ReportPathsFor("TavoLog.txt");
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(p.first, cwd + ".csv");
    EXPECT_EQ(p.connections, cwd + "_connections.csv");
    EXPECT_EQ(ReportPathsFor("/srv/codec/logs/TavoLog.txt").first, "/srv/codec/logs.csv");
}

// rows is how many rows the analyser must report for the log text.
struct GarbleCase {
    const char* name;
    std::string log;
    int rows;
};

void PrintTo(const GarbleCase& c, std::ostream* os) {
    *os << c.name;
}

class GarbledLogs : public ::testing::TestWithParam<GarbleCase> {};

TEST_P(GarbledLogs, AreReadWithoutHarm) {
    const GarbleCase& c = GetParam();
    // The stream is read straight from the string's bytes; an empty log is read from an empty
    // temporary file instead.
    std::FILE* f = fmemopen(const_cast<char*>(c.log.data()), c.log.size(), "rb");
    if (c.log.empty())
        f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    int rows = 0;
    // The base instant stands in for the file's last write; every input, however garbled, must be
    // read to the end with a true result.
    EXPECT_TRUE(AnalyseLogStream(f, BaseMs(), [&](const LogRow&) { ++rows; }));
    std::fclose(f);
    EXPECT_EQ(rows, c.rows);
}

std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The "Nul" text is built with an explicit length of 21 so the NUL and the bytes after it stay in
// the string. In "FortyDigits" the huge numbers and "-5" are still read without failing.
INSTANTIATE_TEST_SUITE_P(
    Cases, GarbledLogs,
    ::testing::Values(
        GarbleCase{"Empty", "", 0},
        // What follows a NUL is not part of the line's text.
        GarbleCase{"Nul", std::string("1 ok\0header test\n2 x\n", 21), 0},
        GarbleCase{"InvalidUtf8",
                   "1 \xff\xfe header test \xc3\n9000 no input, RTPReceivedEncoder\n", 2},
        // CR-only ends make one long line, read in pieces of 1023 characters.
        GarbleCase{"CrOnly", Repeat("1 header test\r", 5000), 1},
        GarbleCase{"HundredKbLine", "1 header test\n" + Repeat("x", 100000) + "\n", 1},
        GarbleCase{"FortyDigits",
                   "1234567890123456789012345678901234567890 header test\n"
                   "-5 no input, RTPReceivedEncoder\n"
                   "99999999999999999999999999999999999999999 no input, RTPReceivedEncoder\n",
                   2}),
    [](const ::testing::TestParamInfo<GarbleCase>& info) { return info.param.name; });

TEST(LogAnalysis, CounterIsTheLeadingDigitsModulo32Bits) {
    uint32_t c = 0;
    // Digits past 32 bits wrap: 4294967296 is 2^32 and gives 0.
    EXPECT_TRUE(LeadingCounter("4294967296 x", c));
    EXPECT_EQ(c, 0u);
    EXPECT_TRUE(LeadingCounter("4294967295", c));
    EXPECT_EQ(c, 4294967295u);
    // Only digits at the very start count; a leading space or sign means there is no counter.
    EXPECT_FALSE(LeadingCounter(" 12 indented", c));
    EXPECT_FALSE(LeadingCounter("-12", c));
    EXPECT_FALSE(LeadingCounter("", c));
}

TEST(LogAnalysis, CommandLineNamesALogByItsFileName) {
    // Matching ignores case and looks only at the last path part, which may carry text before and
    // after the log name; a folder named like the log does not count.
    EXPECT_TRUE(IsLogFileArgument("/home/u/.config/Tavo Vemo2/TavoLog.txt"));
    EXPECT_TRUE(IsLogFileArgument("old-TAVOLOG.TXT.bak"));
    EXPECT_FALSE(IsLogFileArgument("/srv/tavolog.txt/Vemo2Ini.sup"));
    EXPECT_FALSE(IsLogFileArgument("/home/u/.config/Tavo Vemo2"));
}

}  // namespace
}  // namespace tavo::setup
