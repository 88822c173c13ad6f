#pragma once
// Where the settings, run state, log and side files live, from the command line and the
// program's location.
#include <string>

namespace tavo {

// What the resolver needs to know about the machine; filled by the platform layer, or by tests.
struct PathEnvironment {
    std::string programFile;     // absolute path of the running program
    std::string userConfigHome;  // per-user application data folder, with trailing '/'
    std::string currentFolder;   // with trailing '/'
    std::string driveRoot;       // mount point holding the program, with trailing '/'
    bool programOnRemovableDrive = false;
};

struct SettingsPaths {
    std::string programFile;
    std::string programFolder;  // all folders end in '/'
    std::string settingsFolder;
    std::string settingsFile;     // "Vemo2Ini.sup", or the ".sup" file of the command line
    std::string runStateFile;     // "vemo2set.dat"
    std::string sizeFile;         // "size.txt"
    std::string stationListFile;  // "servers.txt"
    std::string logFile;          // "TavoLog.txt"
    std::string eqPresetFile;     // settings file without extension + ".DARUR.ini"
    std::string videoSdpFile;     // folder of the run-state file + "tavovideo.sdp"
    std::string configFolder;     // holds the fallback recording
    std::string configName;       // base name of the settings file
    bool supFileGiven = false;    // the command line named a ".sup" file
    bool commandLineEmpty = true;
    // The settings folder becomes the process's current folder (not when the program runs
    // from a removable drive without a command line).
    bool settingsFolderIsCurrent = false;
};

constexpr char kSettingsFileName[] = "Vemo2Ini.sup";
constexpr char kRunStateFileName[] = "vemo2set.dat";
constexpr char kSizeFileName[] = "size.txt";
constexpr char kStationListFileName[] = "servers.txt";
constexpr char kLogFileName[] = "TavoLog.txt";

// Resolves every path, creates the folders it needs and makes the first-time copies from the
// current folder. Logs as it goes (the log path is still the initial one then).
SettingsPaths ResolveSettingsPaths(const std::string& commandLine, const PathEnvironment& env);

// Why a settings argument of a command line can not be used; "" when it can. An argument that
// is empty, or holds only quotes and spaces, would make "/" the settings folder.
std::string SettingsArgumentProblem(const std::string& argument);

// A path named on a command line. A relative one is taken from the folder the program was
// started in (`startFolder`, ending in '/'), so it must be resolved before anything changes the
// current folder; "." and ".." parts are resolved by name. An absolute path, an empty one, or
// any path without a start folder is returned as it is.
std::string PathFromStartFolder(const std::string& path, const std::string& startFolder);

// Text between the last '/' and the last '.' of a settings file path; empty for paths of three
// characters or fewer.
std::string ConfigNameOf(const std::string& settingsFile);

// The folder part of a path, with its trailing '/'; "" when the path has no '/'.
std::string FolderPart(const std::string& path);

}  // namespace tavo
