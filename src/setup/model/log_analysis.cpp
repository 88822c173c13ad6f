/*
 * Reads a codec log in two passes and turns its link-state changes into report rows. The first
 * pass, SumLogSteps, adds up the tick steps between counted lines. AnalyseLogStream anchors that
 * sum to the file's modification time, rewinds, and replays the steps in a second pass to date
 * each row. LineReader and LeadingCounter decide which lines count, and both passes must apply the
 * same rules or the dates shift. AnalyseLogFile writes each row through FirstReportLine and
 * ConnectionsReportLine into two CSV files named after the log's folder.
 */
#include "setup/model/log_analysis.h"

#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace tavo::setup {
namespace {

// Texts whose presence sets a link state or is counted. Each is matched anywhere in the line,
// case-sensitive.
constexpr const char* kReceivingText = "header test";
constexpr const char* kDecodingText = "size=12,err=0,adok=1,scok=1";
constexpr const char* kInputLostText = "no input, RTPReceivedEncoder";
constexpr const char* kUnderrunText = "added PostOnRecMsg buffer";
constexpr const char* kScText = "saving at:";
constexpr const char* kStatusText = "Status";

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// One line of at most kLogLineMax characters, newline included; what follows a NUL byte is
// not part of the text, as for any C string.
class LineReader {
  public:
    explicit LineReader(std::FILE* f) : f_(f) {}
    // Reads one line into buf_, so the view stays valid only until the next call.
    bool Next(std::string_view& line) {
        if (!std::fgets(buf_, sizeof buf_, f_))
            return false;
        line = std::string_view(buf_, std::strlen(buf_));
        return true;
    }
    // The next counted line: "Status" lines go with their successor, lines without a leading
    // number are skipped.
    bool NextCounted(std::string_view& line, uint32_t& counter) {
        while (Next(line)) {
            if (line.find(kStatusText) != std::string_view::npos) {
                std::string_view successor;
                // A "Status" line that is the last line ends the reading. Its successor is dropped
                // even when that line begins with a number.
                if (!Next(successor))
                    return false;
                continue;
            }
            if (LeadingCounter(line, counter))
                return true;
        }
        return false;
    }

  private:
    std::FILE* f_;
    // One byte more than kLogLineMax, for the NUL that fgets writes.
    char buf_[kLogLineMax + 1];
};

bool Contains(std::string_view line, const char* text) {
    return line.find(text) != std::string_view::npos;
}

bool LocalTime(int64_t wallMs, std::tm& tm) {
    // Floor division, so times before the epoch still fall in the right second.
    int64_t secs = wallMs / 1000;
    if (wallMs % 1000 < 0)
        --secs;
    const std::time_t t = static_cast<std::time_t>(secs);
    // localtime_r need not pick up TZ by itself, so tzset runs first to honour it.
    tzset();
    return localtime_r(&t, &tm) != nullptr;
}

std::string Format(const char* fmt, auto... args) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    // A negative result from snprintf gives an empty string, and output past 511 characters is cut
    // off.
    return n < 0 ? std::string() : std::string(buf, std::min<size_t>(n, sizeof buf - 1));
}

std::string Reason(int err) {
    return std::strerror(err);
}

}  // namespace

bool LeadingCounter(std::string_view line, uint32_t& counter) {
    if (line.empty() || line[0] < '0' || line[0] > '9')
        return false;
    // Only the leading run of digits counts, so "0123 x" gives 123.
    uint32_t value = 0;
    for (char c : line) {
        if (c < '0' || c > '9')
            break;
        value = value * 10u + static_cast<uint32_t>(c - '0');  // wraps like the 32-bit tick
    }
    counter = value;
    return true;
}

int64_t SumLogSteps(std::FILE* log) {
    LineReader reader(log);
    std::string_view line;
    uint32_t counter = 0;
    uint32_t previous = 0;
    bool first = true;
    int64_t sum = 0;
    while (reader.NextCounted(line, counter)) {
        if (!first)
            sum += static_cast<uint32_t>(counter - previous);
        first = false;
        previous = counter;
    }
    return sum;
}

bool AnalyseLogStream(std::FILE* log, int64_t lastWriteMs,
                      const std::function<void(const LogRow&)>& onRow) {
    const int64_t sum = SumLogSteps(log);
    // Checked before the rewind, because rewind clears the stream's error indicator.
    if (std::ferror(log))
        return false;
    // The last counted line is placed at lastWriteMs and the first at lastWriteMs minus the whole
    // sum. running starts at 0 on the first line.
    const int64_t startMs = lastWriteMs - sum;
    std::rewind(log);

    LineReader reader(log);
    std::string_view line;
    uint32_t counter = 0;
    uint32_t previous = 0;
    bool first = true;
    int64_t running = 0;
    int state = kLinkNone;
    int64_t connectionStart = 0;
    int underruns = 0;
    int sc = 0;
    while (reader.NextCounted(line, counter)) {
        if (!first)
            running += static_cast<uint32_t>(counter - previous);
        first = false;
        previous = counter;

        const int before = state;
        // When one line holds several texts, the later check wins, so input lost overrides the
        // other two.
        if (Contains(line, kReceivingText))
            state = kLinkReceiving;
        if (Contains(line, kDecodingText))
            state = kLinkDecoding;
        if (Contains(line, kInputLostText))
            state = kLinkInputLost;
        // Underruns and the saving text count only while receiving. On the line that enters
        // receiving they are reset just after, so that line's own counts are lost.
        if (state == kLinkReceiving) {
            if (Contains(line, kUnderrunText))
                ++underruns;
            if (Contains(line, kScText))
                sc = 1;
        }
        // Only a change of state makes a row; repeated lines in the same state are ignored.
        if (state == before)
            continue;

        LogRow row;
        row.wallMs = startMs + running;
        // Entering receiving from any state, decoding included, starts a new connection and emits
        // a Start row. Entering decoding emits nothing and keeps connectionStart, so a later end
        // measures from the Start row.
        if (state == kLinkReceiving) {
            connectionStart = running;
            underruns = 0;
            sc = 0;
            row.kind = LogRowKind::Start;
            onRow(row);
        } else if (state == kLinkInputLost &&
                   (before == kLinkReceiving || before == kLinkDecoding)) {
            // The running sum moves by the counter steps, so a wrapped tick gives the same
            // duration as the counters' own difference.
            const int64_t seconds = (running - connectionStart) / 1000;
            // The end cause follows the state before: input lost after receiving is a time out,
            // and after decoding it is antenna off. Input lost from none emits nothing. Example:
            // 125400 ms of steps give 125 s, which is 2 minutes and 5 seconds.
            row.kind = before == kLinkReceiving ? LogRowKind::TimeOut : LogRowKind::AntennaOff;
            row.minutes = static_cast<int>(std::min<int64_t>(seconds / 60, INT32_MAX));
            row.seconds = static_cast<int>(seconds % 60);
            row.underruns = underruns;
            row.sc = sc;
            onRow(row);
        }
    }
    // A read error in the second pass also fails the call, after the rows already handed to onRow.
    return !std::ferror(log);
}

LogReportPaths ReportPathsFor(const std::string& logPath) {
    std::error_code ec;
    std::filesystem::path log = std::filesystem::absolute(logPath, ec);
    // If absolute fails, the path is used as given.
    if (ec)
        log = logPath;
    // Example: "/data/logs/tavolog.txt" gives the folder "/data/logs" and the reports
    // "/data/logs.csv" and "/data/logs_connections.csv".
    std::string folder = log.lexically_normal().parent_path().string();
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return {folder + ".csv", folder + "_connections.csv"};
}

std::string EnglishLongDate(int64_t wallMs) {
    // The English names are fixed here instead of taken from strftime, so the date does not follow
    // the locale.
    static constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
    std::tm tm{};
    // The range checks keep the indexes inside kDays and kMonths; any failure gives an empty date.
    if (!LocalTime(wallMs, tm) || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 ||
        tm.tm_mon > 11)
        return {};
    return Format("%s, %s %d, %lld", kDays[tm.tm_wday], kMonths[tm.tm_mon], tm.tm_mday,
                  static_cast<long long>(tm.tm_year) + 1900);
}

std::string LocaleTime(int64_t wallMs) {
    std::tm tm{};
    if (!LocalTime(wallMs, tm))
        return {};
    // The user's locale without touching the process-wide one; an unknown locale name falls
    // back to the C locale's "%H:%M:%S".
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!loc)
        loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    char buf[128];
    // strftime_l returns 0 when the result does not fit or is empty, and that falls through to the
    // fixed format below.
    size_t n = loc ? strftime_l(buf, sizeof buf, "%X", &tm, loc) : 0;
    if (loc)
        freelocale(loc);
    if (n == 0)
        n = std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return std::string(buf, n);
}

std::string FirstReportLine(const LogRow& row, const std::string& date, const std::string& time) {
    switch (row.kind) {
        case LogRowKind::Start:
            // The date is quoted because it contains commas. A start leaves the duration, underrun
            // and SC columns empty.
            return Format("\"%s\",%s,,start,,\n", date.c_str(), time.c_str());
        case LogRowKind::TimeOut:
            return Format("\"%s\",%s,%d:%02d,Time out,%d,%d\n", date.c_str(), time.c_str(),
                          row.minutes, row.seconds, row.underruns, row.sc);
        case LogRowKind::AntennaOff:
            return Format("\"%s\",%s,%d:%02d,Antenna off,%d,%d\n", date.c_str(), time.c_str(),
                          row.minutes, row.seconds, row.underruns, row.sc);
    }
    return {};
}

std::string ConnectionsReportLine(const LogRow& row, const std::string& date,
                                  const std::string& time) {
    if (!row.IsLongConnection())
        return {};
    return Format("\"%s\",%s,%d:%02d\n", date.c_str(), time.c_str(), row.minutes, row.seconds);
}

namespace {

bool OpenLog(const std::string& logPath, FilePtr& log, int64_t& lastWriteMs, std::string& error) {
    // Binary mode, so the bytes read are the file's own.
    log.reset(std::fopen(logPath.c_str(), "rb"));
    if (!log) {
        error = "Can not open the log " + logPath + ": " + Reason(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fileno(log.get()), &st) != 0) {
        error = "Can not read the time of the log " + logPath + ": " + Reason(errno);
        return false;
    }
    // Opening a directory for reading can succeed, so it is refused here with EISDIR.
    if (S_ISDIR(st.st_mode)) {
        error = "Can not read the log " + logPath + ": " + Reason(EISDIR);
        return false;
    }
    // The modification time, in milliseconds, anchors the row times.
    lastWriteMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return true;
}

}  // namespace

bool AnalyseLogRows(const std::string& logPath, const std::function<void(const LogRow&)>& onRow,
                    std::string& error) {
    FilePtr log;
    int64_t lastWriteMs = 0;
    if (!OpenLog(logPath, log, lastWriteMs, error))
        return false;
    if (!AnalyseLogStream(log.get(), lastWriteMs, onRow)) {
        // The reason is whatever errno the failed read left.
        error = "Can not read the log " + logPath + ": " + Reason(errno);
        return false;
    }
    return true;
}

bool AnalyseLogFile(const std::string& logPath, LogReportPaths& written, std::string& error) {
    FilePtr log;
    int64_t lastWriteMs = 0;
    if (!OpenLog(logPath, log, lastWriteMs, error))
        return false;
    const LogReportPaths paths = ReportPathsFor(logPath);
    // Both reports are created, or emptied if they exist, before the log is read.
    FilePtr first(std::fopen(paths.first.c_str(), "wb"));
    if (!first) {
        error = "Can not write the report " + paths.first + ": " + Reason(errno);
        return false;
    }
    FilePtr second(std::fopen(paths.connections.c_str(), "wb"));
    if (!second) {
        error = "Can not write the report " + paths.connections + ": " + Reason(errno);
        return false;
    }
    std::fputs(kFirstReportHeader, first.get());
    std::fputs(kConnectionsReportHeader, second.get());
    const bool read = AnalyseLogStream(log.get(), lastWriteMs, [&](const LogRow& row) {
        const std::string date = EnglishLongDate(row.wallMs);
        const std::string time = LocaleTime(row.wallMs);
        std::fputs(FirstReportLine(row, date, time).c_str(), first.get());
        // Only ends with minutes above 1 go to the second report.
        if (row.IsLongConnection())
            std::fputs(ConnectionsReportLine(row, date, time).c_str(), second.get());
    });
    // On a read failure, each FilePtr closes its partly written report, and the report stays on
    // disk.
    if (!read) {
        error = "Can not read the log " + logPath + ": " + Reason(errno);
        return false;
    }
    // A full disk shows only when the buffers are written out.
    const std::pair<std::FILE*, const std::string*> reports[] = {
        {first.release(), &paths.first}, {second.release(), &paths.connections}};
    bool ok = true;
    // Both files are closed even after a failure, and error keeps the first report that failed.
    for (const auto& [f, path] : reports) {
        const bool failed = std::ferror(f) != 0;
        const int closeResult = std::fclose(f);
        if (ok && (failed || closeResult != 0)) {
            // A stream error flag is reported as EIO, since errno may no longer describe it; a
            // failed fclose gives its own errno.
            error = "Can not write the report " + *path + ": " + Reason(failed ? EIO : errno);
            ok = false;
        }
    }
    if (ok)
        written = paths;
    return ok;
}

bool IsLogFileArgument(std::string_view arg) {
    // Only the file name counts, not a folder that happens to contain the text.
    const size_t slash = arg.find_last_of('/');
    if (slash != std::string_view::npos)
        arg.remove_prefix(slash + 1);
    // Only ASCII letters are lowered. For example, "/logs/TavoLog.TXT.old" matches, while
    // "/tavolog.txt/x" does not.
    std::string lower(arg);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower.find("tavolog.txt") != std::string::npos;
}

}  // namespace tavo::setup
