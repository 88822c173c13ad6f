/*
 * Runs the program from entry to exit. ProgramEntry resolves the paths and log, installs the
 * message handler and calls StartInstance, which loads the settings, applies the instance rule,
 * initialises, creates the window and may go live at once. The loop then runs together with the
 * web server and any extra services, and after it the streaming, fallback ring, window and player
 * are shut down in a fixed order. ProgramEntry dereferences ctx.features, so
 * InstallBuiltSubsystems, or a window's replacement of the screens, must have run first.
 */
#include "app/startup.h"

#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/audio_control.h"
#include "app/codec_control.h"
#include "app/commands.h"
#include "app/headless.h"
#include "app/instance.h"
#include "app/live_control.h"
#include "app/monitor_control.h"
#include "app/network_control.h"
#include "app/recording_control.h"
#include "app/station_apply.h"
#include "app/station_list_feature.h"
#include "app/streaming_feature.h"
#include "app/window_proc.h"
#include "app/windowless_screens.h"
#include "core/key_file.h"
#include "core/log.h"
#include "core/notice.h"
#include "core/settings_file.h"
#include "core/studio_ini.h"
#include "core/text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "web/server.h"

namespace tavo {
namespace {

constexpr int kVersionMajor = TAVO_VERSION_MAJOR;
constexpr int kVersionMinor = TAVO_VERSION_MINOR;
constexpr int kVersionPatch = TAVO_VERSION_PATCH;
// The command line is cut to this many characters before the paths are resolved.
constexpr size_t kMaxCommandLine = 1024;

// Before the second default list replaces a settings file that could not be read, the file
// is kept beside it, so a damaged or locked file is never lost.
void KeepUnreadableSettings(const std::string& settingsFile) {
    // Only a regular file is kept; when there is none, nothing is renamed.
    if (!RegularFileExists(settingsFile))
        return;
    // rename replaces an existing ".bak", so only the latest unreadable file is kept; a failed
    // rename leaves the file in place without a log line.
    std::string kept = settingsFile + ".bak";
    if (::rename(settingsFile.c_str(), kept.c_str()) == 0) {
        Log("Kept unreadable settings as %s", kept.c_str());
    }
}

// Niceness -10 for this process (PRIO_PROCESS with id 0).
void RaiseProcessPriority() {
    // Best effort: an unprivileged user may not raise it; the codec runs all the same.
    if (::setpriority(PRIO_PROCESS, 0, -10) != 0) {
        Log("process priority not raised: %s", std::strerror(errno));
    }
}

void Initialise(AppContext& ctx) {
    Log("Start TAVO v%d.%d.%d", kVersionMajor, kVersionMinor, kVersionPatch);
    if (!ctx.paths.settingsFile.empty()) {
        ctx.paths.configName = ConfigNameOf(ctx.paths.settingsFile);
        Log("Ember name:%s", ctx.paths.configName.c_str());
    }
    ctx.features.audio->AllocateWaveBuffers();

    // A nonzero result means the file could not be used: it is kept aside and replaced by default
    // stations, which are saved at once.
    int result = LoadSettings(ctx.settings, ctx.paths.settingsFile);
    // Set right after loading so every later log line follows the configured level.
    LogConfig::SetLevel(ctx.settings.LogLevel);
    if (result != 0) {
        KeepUnreadableSettings(ctx.paths.settingsFile);
        InstallDefaultStations(ctx.settings, 2, ctx.machineClass);
        SaveSettings(ctx.settings, ctx.paths.settingsFile);
    }
    // The first preparation must come before the equaliser and recording set-up, and the second
    // one, which applies the selected station, after them.
    PrepareLoadedSettingsFirst(ctx);
    ctx.features.codecs->ComputeEqualiserCoefficients();
    ctx.features.recording->SetupRecordingFormat();
    RaiseProcessPriority();
    PrepareLoadedSettingsSecond(ctx);
    // Device overrides are applied after the station is applied, so the loaded settings can not
    // replace them.
    if (!ctx.inputDeviceOverride.empty())
        ctx.settings.InputDeviceName = ctx.inputDeviceOverride;
    if (!ctx.outputDeviceOverride.empty())
        ctx.settings.OutputDeviceName = ctx.outputDeviceOverride;
    Log("AudioDevice=%d", ctx.settings.InputDevice);
}

// Creating the main window: the screens, the last recording project, and the control socket
// through which other programs reach this instance.
bool CreateMainWindow(AppContext& ctx) {
    // A run without a window skips creation and goes on with the screens and the control socket.
    if (ctx.window && !ctx.window->Create())
        return false;
    ctx.features.screens->Create();
    ctx.features.screens->ShowScreen(0);
    Settings& s = ctx.settings;
    // The last recording project is reopened only when its file still exists.
    if (!ctx.runState.LastRecordBaseName.empty() && RegularFileExists(ctx.runState.LastRecordBaseName)) {
        s.RecordBaseName = ctx.runState.LastRecordBaseName;
        ctx.features.recording->OpenProject(s.RecordBaseName);
    }
    // windowExists is set only after the control socket listens; it decides whether OnDestroy runs
    // at exit.
    if (!ListenAsInstance(ctx))
        return false;
    ctx.windowExists = true;
    return true;
}

// Loads the settings once before Initialise loads them again; a result of 2 ends the start here,
// and other failures are left to Initialise, which replaces the file.
bool StartInstance(AppContext& ctx) {
    ctx.active.windowTitle = "Tavo Studio";
    CloseSetupProgram();
    int result = LoadSettings(ctx.settings, ctx.paths.settingsFile);
    LogConfig::SetLevel(ctx.settings.LogLevel);
    if (result == 2)
        return false;
    // The instance rule can end the start before anything is initialised.
    if (!ApplyInstanceRule(ctx))
        return false;

    Initialise(ctx);
    // Computed twice, as the start-up log has always shown it: for the loaded index, and again
    // after the codec libraries' set-up (which needs nothing here).
    ctx.features.codecs->ComputeBitrate();
    ctx.features.codecs->ComputeBitrate();

    // Without a window the screen size stays 0, so the geometry only corrects negative
    // coordinates.
    int screenWidth = 0;
    int screenHeight = 0;
    if (ctx.window)
        ctx.window->ScreenSize(screenWidth, screenHeight);
    ctx.geometry =
        LoadWindowGeometry(ctx.paths.sizeFile, ctx.settings.ServerView, screenWidth, screenHeight);
    if (!CreateMainWindow(ctx))
        return false;

    Settings& s = ctx.settings;
    ctx.features.monitor->SendExternalStatus(0);
    // The status window opens only outside server view, when the run state recorded it open and
    // ShowStatus is set.
    bool statusWindowOpen = s.ServerView ? false : ctx.runState.StatusWindowOpen != 0;
    ctx.features.monitor->CreateStatusWindow(s.ShowStatus && statusWindowOpen);
    if (ctx.window)
        ctx.window->Show();

    ctx.features.screens->ShowScreen(0);
    ctx.features.codecs->SetupEncoder();
    ctx.features.monitor->UpdateStatusAndFailover();

    // The file or project open for playing at the last exit (CurrentFile names the playing
    // side) is loaded again when it has an extension.
    const std::string current = ctx.runState.CurrentFile;
    // Reopened only when a dot follows the last slash: "/rec/show.wav" loads, while "/rec.d/show"
    // does not.
    const size_t dot = current.rfind('.');
    if (!current.empty() && dot != std::string::npos && current.find('/', dot) == std::string::npos)
        ctx.features.recording->OpenFileForPlaying(current);

    // After connecting, RTP-like kinds always transmit; other kinds transmit only when neither in
    // multicast receive mode nor set to auto-answer.
    if (s.GoLiveAtStart) {
        ctx.features.live->ConnectOn();
        if (IsRtpLikeKind(s.Protocol) ||
            !(ctx.features.network->InMulticastReceiveMode() || ctx.active.autoAnswer)) {
            ctx.features.live->TransmitOn();
        }
    }
    return true;
}

}  // namespace

// Built in dependency order, each object created before those that take a reference to it (live
// before monitor, audio before live). Moving the unique_ptrs into ctx.features afterwards leaves
// those references valid, as the objects themselves do not move.
void InstallBuiltSubsystems(AppContext& ctx) {
    auto codecs = std::make_unique<CodecsControl>(ctx.settings, ctx.active);
    auto network = std::make_unique<NetworkControl>(ctx, *codecs);
    auto audio = std::make_unique<AudioControl>(ctx, *codecs, network.get());
    network->SetAudio(audio.get());
    auto live = std::make_unique<LiveSwitches>(ctx, *audio, *network);
    ctx.features.monitor = std::make_unique<MonitorControl>(ctx, *live, *network, *audio, *codecs);
    ctx.features.live = std::move(live);
    ctx.features.streaming = std::make_unique<StreamingFeature>(ctx, *network);
    ctx.features.recording = std::make_unique<RecordingControl>(ctx, *audio);
    ctx.features.codecs = std::move(codecs);
    ctx.features.network = std::move(network);
    ctx.features.audio = std::move(audio);
    ctx.features.stationList = std::make_unique<StationListFile>();
    ctx.features.screens = MakeWindowlessScreens();
}

// Above 48 the value is divided by 60: 120 gives 2, 59 gives 0 and then 1; 48 stays 48 and 0 gives
// 1.
int FallbackRepeatHours(int stored) {
    int hours = stored > 48 ? stored / 60 : stored;
    return hours == 0 ? 1 : hours;
}

WindowGeometry LoadWindowGeometry(const std::string& sizeFile, bool serverView, int screenWidth,
                                  int screenHeight) {
    WindowGeometry g;
    // Loading also writes Landscape and Big as 0 into the size file each time.
    g.resizable = ReadKeyInt("Size", "Sizeable", 0, sizeFile) != 0;
    ReadKeyInt("Size", "Smalledge", 0, sizeFile);  // read and not used
    WriteKeyInt("Size", "Landscape", 0, sizeFile);
    WriteKeyInt("Size", "Big", 0, sizeFile);
    // A missing position reads as INT_MIN, which the final clamps turn into 0.
    g.x = ReadKeyInt("Pos", "x", INT_MIN, sizeFile);
    g.y = ReadKeyInt("Pos", "y", INT_MIN, sizeFile);
    // Server view always uses the minimum height; otherwise the stored height is clamped to the
    // range kClientMinHeight to kClientMaxHeight.
    g.height =
        serverView ? kClientMinHeight : ReadKeyInt("Size", "Height", kClientMaxHeight, sizeFile);
    if (g.height < kClientMinHeight)
        g.height = kClientMinHeight;
    if (g.height > kClientMaxHeight)
        g.height = kClientMaxHeight;
    Log("hor res=%d", screenWidth);
    Log("vert res=%d", screenHeight);
    // With a known screen a window past the right or bottom edge is moved so it ends at that edge,
    // then negative coordinates are raised to 0.
    if (screenWidth > 0 && g.x > screenWidth - g.width)
        g.x = screenWidth - g.width;
    if (screenHeight > 0 && g.y > screenHeight - g.height)
        g.y = screenHeight - g.height;
    if (g.x < 0)
        g.x = 0;
    if (g.y < 0)
        g.y = 0;
    return g;
}

// Returns the loop's exit code, or 0 when the instance did not start; the shut-down steps below
// run in both cases.
int ProgramEntry(AppContext& ctx, const StartOptions& options) {
    DeleteLog();
    ctx.commandLine = options.commandLine.substr(0, kMaxCommandLine);
    ctx.headless = options.headless;
    ctx.inputDeviceOverride = options.inputDevice;
    ctx.outputDeviceOverride = options.outputDevice;
    Log("start log file");
    ctx.machineClass = platform::MachineClass();
    Log("checked machines: version=%d", ctx.machineClass);

    ctx.paths = ResolveSettingsPaths(ctx.commandLine, platform::DetectPathEnvironment());
    // The folder is made current only when the resolved paths ask for it; a failed chdir is logged
    // and the start goes on.
    if (ctx.paths.settingsFolderIsCurrent && ::chdir(ctx.paths.settingsFolder.c_str()) != 0) {
        Log("chdir %s failed", ctx.paths.settingsFolder.c_str());
    }
    LogConfig::SetPath(ctx.paths.logFile);
    // The log is deleted again, this time at the resolved log path set just before.
    DeleteLog();

    Features& f = ctx.features;
    if (RegularFileExists(ctx.paths.eqPresetFile))
        f.codecs->LoadEqualiserPresets(ctx.paths.eqPresetFile);

    // Set before StartInstance so messages sent during the start already reach WindowProc.
    ctx.loop.SetHandler([&ctx](const platform::Message& m) { WindowProc(ctx, m); });
    int code = 0;
    // From here on a termination signal closes the codec, also while the start still waits (a
    // call placed by GoLiveAtStart) and while it shuts down (the waits end at once).
    HeadlessSession headless(ctx, options.statusEachSecond);
    // When the start fails, the loop never runs and the code goes straight to shut-down.
    if (StartInstance(ctx)) {
        Settings& s = ctx.settings;
        f.recording->CreateFallbackRing(s.FifoOn != 0, FallbackRepeatHours(s.FifoRepeatHours),
                                        s.FifoDelayMin);
        // The web page and API reach the codec through its control socket, as tavoctl does.
        web::WebServer webServer;
        std::string webProblem;
        // A failed web server only shows a notice; the codec keeps running.
        if (webServer.Begin(ctx.className, StudioIniPath(ctx.paths.runStateFile), &webProblem) ==
            web::WebServer::Start::kFailed)
            ShowBox("The web server " + webProblem + "; the codec runs on without it.",
                    "Web server", NoticeIcon::kInformation);
        // Each service's returned object is held until the loop ends and released before the web
        // server stops.
        std::vector<std::shared_ptr<void>> services;
        for (const auto& start : options.services) services.push_back(start(ctx));
        code = ctx.loop.Run();
        services.clear();
        webServer.Stop();
    }

    // Shut-down order: streaming stops, the fallback ring closes, the window is destroyed only if
    // it was created, and the player and recorder go last.
    if (f.streaming->IsActive())
        f.streaming->Stop();
    f.recording->CloseFallbackRing();
    if (ctx.windowExists)
        OnDestroy(ctx);
    f.recording->DeletePlayerAndRecorder();
    return code;
}

}  // namespace tavo
