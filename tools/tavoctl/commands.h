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

// send: one external command to a running codec of the given window class name.
int Send(const std::string& className, const std::string& command, const std::string& text,
         std::ostream& out, std::ostream& err);

}  // namespace tavo::ctl
