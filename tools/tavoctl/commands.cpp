/*
 * Implements the file-based and message-based tavoctl verbs as functions that report on the given
 * out and err streams and return the exit code: 0 on success, 1 when a file, the network or the
 * codec fails, 2 for a malformed command number. StationsFetch and SettingsShow check that the
 * settings file exists before loading it, then work from the loaded Settings record. Send builds
 * one control message and judges the codec's reply. The path helpers derive the per-file folder
 * "settings/<config name>/" beside a settings file, which both the run-state and the station-list
 * lookups use.
 */
#include "tavoctl/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "core/settings_file.h"
#include "core/settings_paths.h"
#include "platform/control_socket.h"
#include "platform/messages.h"
#include "stations/station_fetch.h"
#include "tavoctl/settings_json.h"

namespace tavo::ctl {
namespace {

// True only for an existing regular file, so a directory or a missing path counts as absent.
bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> RunStateCandidates(const std::string& settingsFile) {
    // The folder part is joined directly to "settings/" and to the file name, so it is expected to
    // end in a separator.
    std::string folder = FolderPart(settingsFile);
    return {folder + "settings/" + ConfigNameOf(settingsFile) + "/" + kRunStateFileName,
            folder + kRunStateFileName};
}

std::string StationListFileFor(const std::string& settingsFile, bool defaultFile) {
    const std::string folder = FolderPart(settingsFile);
    // The default settings file keeps its list directly in its own folder; any other file gets a
    // subfolder named after its config name.
    if (defaultFile)
        return folder + kStationListFileName;
    return folder + "settings/" + ConfigNameOf(settingsFile) + "/" + kStationListFileName;
}

int StationsFetch(const std::string& settingsFile, bool defaultFile, std::ostream& out,
                  std::ostream& err) {
    // Checked before LoadSettings for the same reason as in SettingsShow: fetching must not create
    // a settings file.
    if (!IsFile(settingsFile)) {
        err << "tavoctl: no settings file at " << settingsFile << "\n";
        return 1;
    }
    auto settings = std::make_unique<Settings>();
    if (LoadSettings(*settings, settingsFile) != kLoadSettingsOk) {
        err << "tavoctl: cannot read " << settingsFile << "\n";
        return 1;
    }
    // Without an address there is nothing to fetch, so this fails before any folder is made.
    if (settings->StationFileUrl.empty()) {
        err << "tavoctl: " << settingsFile << " names no station file address (StationFileUrl)\n";
        return 1;
    }
    const std::string target = StationListFileFor(settingsFile, defaultFile);
    std::error_code ec;
    // An error in creating the target's folder lands in ec and is not reported; only
    // FetchStationFile's result decides the message and the exit code.
    std::filesystem::create_directories(FolderPart(target), ec);
    // Each known fetch result maps to its own message; any other result is reported as a failure
    // to store the file.
    switch (stations::FetchStationFile(settings->StationFileUrl, target)) {
        case stations::kFetchOk:
            out << "station list stored in " << target << "\n";
            return 0;
        case stations::kFetchNoSession:
            err << "tavoctl: Can not establish connection with the internet\n";
            return 1;
        case stations::kFetchCannotOpen:
            err << "tavoctl: Can not connect to server\n";
            return 1;
        case stations::kFetchNotAList:
            err << "tavoctl: File not found (the answer is no station list)\n";
            return 1;
        default:
            err << "tavoctl: the station list could not be stored in " << target << "\n";
            return 1;
    }
}

int SettingsShow(const std::string& settingsFile, bool showSecrets, std::ostream& out,
                 std::ostream& err) {
    // Loading a missing file would create one from the defaults; showing must not write.
    if (!IsFile(settingsFile)) {
        err << "tavoctl: no settings file at " << settingsFile << "\n";
        return 1;
    }
    auto settings = std::make_unique<Settings>();
    int version = 0;
    // version is filled by LoadSettings and printed as the JSON's "Version" key.
    int result = LoadSettings(*settings, settingsFile, &version);
    switch (result) {
        case kLoadSettingsOk:
            break;
        case kLoadSettingsCannotOpen:
            err << "tavoctl: cannot open " << settingsFile << "\n";
            return 1;
        case kLoadSettingsIncompatible:
            err << "tavoctl: " << settingsFile << " is not a settings file (wrong magic number)\n";
            return 1;
        default:
            err << "tavoctl: " << settingsFile << " is damaged (a read failed)\n";
            return 1;
    }
    RunState runState;
    const RunState* shown = nullptr;
    // Only the first candidate that exists is used. If it cannot be loaded, a warning goes to err
    // and the later candidate is not tried; shown stays null, so the JSON has no RunState key, and
    // the exit code is still 0.
    for (const std::string& candidate : RunStateCandidates(settingsFile)) {
        if (IsFile(candidate)) {
            if (LoadRunState(*settings, runState, candidate)) {
                shown = &runState;
            } else {
                err << "tavoctl: run-state file " << candidate << " is unreadable; not shown\n";
            }
            break;
        }
    }
    out << SettingsJsonText(*settings, version, shown, showSecrets) << "\n";
    return 0;
}

int Send(const std::string& className, const std::string& command, const std::string& text,
         std::ostream& out, std::ostream& err) {
    // errno is cleared because strtol only sets it on overflow. Examples: "1" and "-1" pass; "",
    // "1x" (end stops at 'x') and "99999999999" (outside int) are refused with exit code 2. Any
    // int passes, not only the four listed.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(command.c_str(), &end, 10);
    if (command.empty() || *end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX) {
        err << "tavoctl: command must be a number (0, 1, 2 or -1), not \"" << command << "\"\n";
        return 2;
    }
    // The command travels in wParam and the optional text in data, under message number WM_APP +
    // 1.
    platform::ControlMessage m;
    m.msg = WM_APP + 1;
    m.wParam = value;
    m.data = text;
    platform::ControlMessage reply;
    if (!platform::SendControlMessage(className, m, 2000, &reply)) {
        err << "tavoctl: no running codec answers as " << className << "\n";
        return 1;
    }
    // A reply counts as acceptance only when it carries a message and its wParam is 1.
    if (reply.msg == 0 || reply.wParam != 1) {
        err << "tavoctl: the codec did not accept the command\n";
        return 1;
    }
    out << "sent command " << value << " to " << className << "\n";
    return 0;
}

}  // namespace tavo::ctl
