#pragma once
// What the configuration program edits beside the settings record: keys of studio.ini, the key
// file beside the run state (core/studio_ini.h). The pages change these values; saving writes
// only the keys that changed, so the file's other lines (the web and SNMP settings, comments)
// stay as they are.
#include <string>

namespace tavo::setup {

struct StudioOptions {
    bool lowLatency = false;  // [Audio] LowLatency: the JACK low-latency mode
};

// The options in studio.ini beside `runStateFile`; the defaults when the file or a key is
// missing.
StudioOptions LoadStudioOptions(const std::string& runStateFile);

// Writes the options that differ from the file into studio.ini beside `runStateFile`, read
// again at the moment of saving so that a change another program made meanwhile is kept. A
// missing file is created (mode 0600) only when an option differs from its default. False with
// "Can not save the settings to <path>:\n<reason>" in `message` when it could not be written.
bool SaveStudioOptions(const StudioOptions& options, const std::string& runStateFile,
                       std::string& message);

}  // namespace tavo::setup
