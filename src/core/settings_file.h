#pragma once
// Reading and writing the settings file ("TSUP") and the run-state file ("TSUS"), and the two
// built-in station lists.
#include <string>

#include "core/settings.h"

namespace tavo {

constexpr int kSettingsFileVersion = 86;
constexpr int kRunStateFileVersion = 16;
constexpr size_t kMaxPublicAddressBytes = 256;

enum LoadSettingsResult {
    kLoadSettingsOk = 0,
    kLoadSettingsCannotOpen = 1,
    kLoadSettingsIncompatible = 2,
    kLoadSettingsDamaged = 3,
};

// 0 loaded (or created from the first default list), 1 can not be opened, 2 wrong magic,
// 3 a read failed or the file is damaged. Clears the station table first. The version read is
// stored in *fileVersion (86 when the file was created). *cutShort tells whether the file ended
// before its last field (the missing fields read as zero).
int LoadSettings(Settings& s, const std::string& settingsFile, int* fileVersion = nullptr,
                 bool* cutShort = nullptr);
// Writes version 86; the old file stays as it was unless every write succeeded.
bool SaveSettings(const Settings& s, const std::string& path);

// False when the file is missing, not a run-state file, or damaged; fields read before the
// problem keep their new values.
bool LoadRunState(Settings& s, RunState& r, const std::string& runStateFile);
// programFile: path of the running program; a CurrentFile below its folder is stored relative.
bool SaveRunState(const Settings& s, const RunState& r, const std::string& runStateFile,
                  const std::string& programFile);

// list 1: when no settings file exists; list 2: after a load result of 1 or 3 (also sets
// SelectedStation, Protocol and, for machineClass >= 1, AudioBufferMs; the caller saves).
void InstallDefaultStations(Settings& s, int list, int machineClass);

}  // namespace tavo
