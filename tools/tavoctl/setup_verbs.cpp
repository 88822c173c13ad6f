// The verbs of the configuration program's file tools: log analysis and station list import
// and export, with the same code the program uses.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/settings_file.h"
#include "core/settings_paths.h"
#include "platform/paths.h"
#include "setup/model/log_analysis.h"
#include "setup/model/setup_session.h"
#include "setup/model/station_transfer.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

// The settings file used when no FILE argument is given: the user's configuration home, then the
// folder "Tavo Vemo2/", then kSettingsFileName.
std::string DefaultSettingsFile() {
    return platform::DetectPathEnvironment().userConfigHome + "Tavo Vemo2/" + kSettingsFileName;
}

// Builds one report row as JSON; `connections` selects the connections report form, which carries
// only date, time and duration, while the first report adds end cause, buffer underruns and SC. A
// Start row in the first report stops after date and time with the end cause "start" and no
// duration.
nlohmann::json RowJson(const setup::LogRow& row, bool connections) {
    nlohmann::json j;
    j["report"] = connections ? "connections" : "first";
    j["Date"] = setup::EnglishLongDate(row.wallMs);
    j["Time"] = setup::LocaleTime(row.wallMs);
    if (row.kind == setup::LogRowKind::Start && !connections) {
        j["End cause"] = "start";
        return j;
    }
    char duration[32];
    // Seconds are padded to two digits, so 3 minutes and 7 seconds give "3:07".
    std::snprintf(duration, sizeof duration, "%d:%02d", row.minutes, row.seconds);
    j["Duration of connection"] = duration;
    if (!connections) {
        // Every kind other than TimeOut is reported as "Antenna off".
        j["End cause"] = row.kind == setup::LogRowKind::TimeOut ? "Time out" : "Antenna off";
        j["Buffer underrun"] = row.underruns;
        j["SC"] = row.sc;
    }
    return j;
}

// Without --json, AnalyseLogFile writes the two report files and their paths are printed, the
// first report's path before the connections report's. With --json, nothing is written to disk and
// the rows go to out as one object {"log": ..., "rows": [...]}.
int RunLogAnalyse(const Invocation& call) {
    const std::string& log = call.args[0];
    std::string error;
    if (!call.json) {
        setup::LogReportPaths written;
        if (!setup::AnalyseLogFile(log, written, error)) {
            call.err << "tavoctl: " << error << "\n";
            return 1;
        }
        call.out << written.first << "\n" << written.connections << "\n";
        return 0;
    }
    // Rows are printed as they are found, so a long log needs no more memory than a short one.
    call.out << "{\"log\":"
             << nlohmann::json(log).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
             << ",\"rows\":[";
    // Puts a comma before every row but the first, so the rows array stays valid JSON.
    bool first = true;
    auto print = [&](const nlohmann::json& j) {
        // A time text in a non-UTF-8 locale must not end the output.
        call.out << (first ? "\n" : ",\n")
                 << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        first = false;
    };
    const bool ok = setup::AnalyseLogRows(
        log,
        [&](const setup::LogRow& row) {
            print(RowJson(row, false));
            // A long connection shows up twice: first as a row of the first report, then as a row
            // of the connections report.
            if (row.IsLongConnection())
                print(RowJson(row, true));
        },
        error);
    // The array and object are closed even when the analysis fails, so the rows already printed
    // still form a whole JSON document; the failure then goes to err with exit 1.
    call.out << "\n]}\n";
    if (!ok) {
        call.err << "tavoctl: " << error << "\n";
        return 1;
    }
    return 0;
}

// The settings file a verb changes or reads: a missing, foreign, unreadable, damaged or cut
// short file is refused, as the configuration program refuses it, and left as it is.
bool LoadExisting(const std::string& file, Settings& settings, std::ostream& err) {
    // Only an existing regular file gets past here: a missing path or a folder is reported as "no
    // settings file" before the loader is tried.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        err << "tavoctl: no settings file at " << file << "\n";
        return false;
    }
    std::string message;
    // Only the incompatible result gets a message of its own; every other failure prints the
    // loader's message.
    switch (setup::LoadSettingsWhole(settings, file, message)) {
        case kLoadSettingsOk:
            return true;
        case kLoadSettingsIncompatible:
            err << "tavoctl: " << file << " is not a settings file (wrong magic number)\n";
            return false;
        default:
            err << "tavoctl: " << message << "\n";
            return false;
    }
}

// args[0] is the CSV to write and args[1] the optional settings file. Exit 2 for an unusable
// settings argument, 1 when loading or exporting fails, 0 otherwise.
int RunStationsExport(const Invocation& call) {
    if (!SettingsFileArgumentUsable(call, 1))
        return 2;
    const std::string file = call.args.size() > 1 ? call.args[1] : DefaultSettingsFile();
    auto settings = std::make_unique<Settings>();
    if (!LoadExisting(file, *settings, call.err))
        return 1;
    std::string message;
    int exported = 0;
    // Even on success `message` may hold warnings, one per line.
    if (!setup::ExportStationFile(*settings, call.args[0], message, &exported)) {
        call.err << "tavoctl: " << message << "\n";
        return 1;
    }
    // What the list can not keep is named; the rest is exported.
    for (size_t start = 0; start < message.size();) {
        const size_t end = std::min(message.find('\n', start), message.size());
        call.err << "tavoctl: warning: " << message.substr(start, end - start) << "\n";
        start = end + 1;
    }
    call.out << exported << " stations exported to " << call.args[0] << "\n";
    return 0;
}

// The settings file is saved only when the import reports a change. With no change, the outcome's
// message goes to err, the exit is 1 and the file is left as it was.
int RunStationsImport(const Invocation& call) {
    if (!SettingsFileArgumentUsable(call, 1))
        return 2;
    const std::string file = call.args.size() > 1 ? call.args[1] : DefaultSettingsFile();
    auto settings = std::make_unique<Settings>();
    if (!LoadExisting(file, *settings, call.err))
        return 1;
    const setup::ImportOutcome outcome = setup::ImportStationFile(call.args[0], *settings);
    if (!outcome.changed) {
        call.err << "tavoctl: " << outcome.message << "\n";
        return 1;
    }
    // Saving comes before any note from the import, so a failed save ends with exit 1 and prints
    // only the save error.
    if (!SaveSettings(*settings, file)) {
        call.err << "tavoctl: Can not save the settings to " << file << "\n";
        return 1;
    }
    if (!outcome.message.empty())
        call.err << "tavoctl: " << outcome.message << "\n";
    call.out << outcome.imported << " stations imported into " << file << "\n";
    return 0;
}

// The two numbers after each help text are the least and greatest argument counts: log analyse
// takes exactly one, the station verbs one or two.
constexpr Verb kSetupVerbs[] = {
    {"log analyse", "LOGFILE [--json]",
     "write the connection reports of a codec log beside the log's folder (FOLDER.csv and\n"
     "FOLDER_connections.csv) and print their paths; --json prints the rows instead\n",
     1, 1, RunLogAnalyse},
    {"stations export", "CSV [FILE]",
     "write the station table of the settings FILE as a station list file (mode 0600)\n", 1, 2,
     RunStationsExport},
    {"stations import", "CSV [FILE]",
     "replace the station table of the settings FILE with the stations of a station list\n"
     "file and save it; a file without stations changes nothing\n",
     1, 2, RunStationsImport},
};

}  // namespace

std::span<const Verb> SetupVerbs() {
    return kSetupVerbs;
}

}  // namespace tavo::ctl
