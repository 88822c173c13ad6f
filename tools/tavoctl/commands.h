#pragma once
// The verbs of tavoctl, as functions that write to the given streams and return the exit code.
#include <ostream>
#include <string>
#include <vector>

namespace tavo::ctl {

// Run-state files that may belong to a settings file, in the order they are tried: the
// per-file folder "settings/<name>/" beside it, then the file's own folder.
std::vector<std::string> RunStateCandidates(const std::string& settingsFile);

// settings show: the record as loading leaves it, as JSON.
int SettingsShow(const std::string& settingsFile, bool showSecrets, std::ostream& out,
                 std::ostream& err);

// The station list file that belongs to a settings file: "settings/<name>/servers.txt" beside
// a named ".sup" file, "servers.txt" in the settings folder for the default file.
std::string StationListFileFor(const std::string& settingsFile, bool defaultFile);

// stations fetch: the station list file from the settings' StationFileUrl.
int StationsFetch(const std::string& settingsFile, bool defaultFile, std::ostream& out,
                  std::ostream& err);

// send: one external command to a running codec of the given window class name.
int Send(const std::string& className, const std::string& command, const std::string& text,
         std::ostream& out, std::ostream& err);

}  // namespace tavo::ctl
