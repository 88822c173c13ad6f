#pragma once
// Loading and saving what the configuration program edits, starting the codec on it, and the
// streaming server test of a station.
#include <string>

#include "core/settings.h"
#include "core/settings_paths.h"
#include "setup/model/studio_options.h"

namespace tavo::setup {

enum class LoadOutcome {
    kLoaded,
    kCreated,       // there was no file: the default stations, saved at once
    kIncompatible,  // not a settings file; its message is shown by the reader
    kUnusable,      // can not be read, or damaged; nothing is written over it
};

// Loads an existing settings file to change it: a file that is not a settings file, can not be
// read, or is damaged or cut short (its missing fields would read as zero and be saved as
// values) is refused with a kLoadSettings* result other than kLoadSettingsOk and a message
// naming the file. A missing file is created from the first default list, as the reader does.
int LoadSettingsWhole(Settings& s, const std::string& settingsFile, std::string& message);

// Loads the settings and the run state. `message` says what went wrong (kUnusable), or that a
// new file could not be saved (kCreated).
LoadOutcome LoadSetup(Settings& s, RunState& r, const SettingsPaths& paths, std::string& message);

// Writes the settings file, then the run state, then (when given) the options that changed
// into studio.ini beside the run state, each replaced only when written whole.
// False with "Can not save the settings to <path>:\n<reason>" in `message`; the old files
// then stay as they were. A settings file that exists but may not be written is not replaced.
bool SaveSetup(const Settings& s, const RunState& r, const std::string& settingsFile,
               const std::string& runStateFile, const std::string& programFile,
               std::string& message, const StudioOptions* studio = nullptr);

// Starts the codec of the program folder on the settings file; false when it could not be
// started.
bool StartCodec(const std::string& programFolder, const std::string& settingsFile);

// The "Test" of a streaming-server station: a source login with its settings. kTestOk, or
// the number of the step that failed. Waits at most timeoutMs.
constexpr int kTestOk = 0;
int TestStreamingServer(const Station& station, int timeoutMs);
// The message and title the window shows for a test result or a station that can not be
// tested.
struct TestMessage {
    std::string text;
    std::string title;
};
TestMessage TestResultMessage(const Station& station, int result);

}  // namespace tavo::setup
