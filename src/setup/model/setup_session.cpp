/*
 * Loads and saves the settings, run state and studio options, starts the codec process and runs a
 * timed streaming-server login for a station. While a load or save runs, CapturedNotices diverts
 * the file layer's message boxes and keeps only the first box's text as the failure reason.
 * LoadSetup builds on LoadSettingsWhole and calls SaveSetup when the reader did not create a
 * missing settings file.
 */
#include "setup/model/setup_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/file_ops.h"
#include "core/log.h"
#include "core/notice.h"
#include "core/settings_file.h"
#include "platform/process.h"
#include "setup/model/format_lists.h"
#include "setup/model/station_transfer.h"
#include "streaming/source_connection.h"
#include "streaming/streaming_source.h"

namespace tavo::setup {
namespace {

// While a save runs, the boxes of the file layer are kept instead of shown: their text is
// the reason of the one message the window shows.
class CapturedNotices : public NoticeSink {
  public:
    // Installs itself as the notice sink and restores the previous one when destroyed, so it lives
    // for one load or save; copying is deleted so the restore happens once.
    CapturedNotices() : previous_(&CurrentNoticeSink()) { SetNoticeSink(this); }
    ~CapturedNotices() override { SetNoticeSink(previous_); }
    CapturedNotices(const CapturedNotices&) = delete;
    CapturedNotices& operator=(const CapturedNotices&) = delete;
    void ShowBox(const std::string& text, const std::string&, NoticeIcon) override {
        if (first_.empty())
            first_ = text;
    }
    const std::string& first() const { return first_; }

  private:
    NoticeSink* previous_;
    std::string first_;
};

// An empty reason, as when the file layer showed no box, becomes a generic sentence.
std::string SaveFailure(const std::string& path, const std::string& reason) {
    return "Can not save the settings to " + path + ":\n" +
           (reason.empty() ? std::string("the file could not be written") : reason);
}

// A file the user made read-only is not replaced behind their back (a rename would).
bool Writable(const std::string& path, std::string& reason) {
    // A path that does not exist yet counts as writable; errno is read straight after the failed
    // access call.
    if (!PathExists(path) || ::access(path.c_str(), W_OK) == 0)
        return true;
    reason = std::strerror(errno);
    return false;
}

}  // namespace

int LoadSettingsWhole(Settings& s, const std::string& settingsFile, std::string& message) {
    int result = kLoadSettingsOk;
    {
        // A missing file is created by the reader; its failure is reported here, once.
        CapturedNotices notices;
        // cutShort turns an otherwise successful load into kLoadSettingsDamaged.
        bool cutShort = false;
        result = LoadSettings(s, settingsFile, nullptr, &cutShort);
        if (result == kLoadSettingsOk && cutShort)
            result = kLoadSettingsDamaged;
        // Only these two results take the first captured box as the message; for
        // kLoadSettingsIncompatible it is passed on unchanged.
        if (result == kLoadSettingsIncompatible || result == kLoadSettingsCannotOpen)
            message = notices.first();
    }
    switch (result) {
        case kLoadSettingsCannotOpen:
            message = "Can not read the settings file " + settingsFile + ":\n" + message;
            break;
        case kLoadSettingsDamaged:
            message = "The settings file " + settingsFile +
                      " is damaged or cut short; it is left as it is.";
            break;
        default:
            break;
    }
    return result;
}

LoadOutcome LoadSetup(Settings& s, RunState& r, const SettingsPaths& paths, std::string& message) {
    // Checked before loading, because the reader creates a missing file, and that would hide that
    // the file was new.
    const bool existed = PathExists(paths.settingsFile);
    switch (LoadSettingsWhole(s, paths.settingsFile, message)) {
        case kLoadSettingsIncompatible:
            return LoadOutcome::kIncompatible;
        case kLoadSettingsCannotOpen:
        case kLoadSettingsDamaged:
            return LoadOutcome::kUnusable;
        default:
            break;
    }
    LoadRunState(s, r, paths.runStateFile);
    if (existed)
        return LoadOutcome::kLoaded;
    // A file still missing after the load is saved here; a failed save leaves its text in message,
    // but the outcome stays kCreated.
    if (!PathExists(paths.settingsFile))
        SaveSetup(s, r, paths.settingsFile, paths.runStateFile, paths.programFile, message);
    return LoadOutcome::kCreated;
}

bool SaveSetup(const Settings& s, const RunState& r, const std::string& settingsFile,
               const std::string& runStateFile, const std::string& programFile,
               std::string& message, const StudioOptions* studio) {
    // Steps run in the order settings, run state, studio options, and the first failure stops the
    // rest.
    std::string reason;
    if (!Writable(settingsFile, reason)) {
        message = SaveFailure(settingsFile, reason);
        return false;
    }
    CapturedNotices notices;
    if (!SaveSettings(s, settingsFile)) {
        message = SaveFailure(settingsFile, notices.first());
        return false;
    }
    // An empty run-state path, or one that exists but may not be written, skips the run state
    // without failing the save.
    if (!runStateFile.empty() && Writable(runStateFile, reason) &&
        !SaveRunState(s, r, runStateFile, programFile)) {
        message = SaveFailure(runStateFile, notices.first());
        return false;
    }
    // Without studio options the save is done; otherwise SaveStudioOptions decides the result and
    // fills message.
    return !studio || SaveStudioOptions(*studio, runStateFile, message);
}

bool StartCodec(const std::string& programFolder, const std::string& settingsFile) {
    // programFolder must end in a separator, as PageEnvironment::programFolder does, because the
    // program name is appended directly.
    return platform::SpawnProgram(programFolder + "tavo-studio", {settingsFile});
}

int TestStreamingServer(const Station& station, int timeoutMs) {
    streaming::StreamConfig config;
    config.server = station.Server;
    config.password = station.Password;
    config.mount = station.Mount;
    config.user = station.User;
    config.description = station.Description;
    config.protocol = station.Protocol;
    config.encoder = station.Codec;
    // ExportBitrate gives bits per second; for example, L16 at 48000 Hz stereo is 48000*16*2 =
    // 1536000, sent as 1536 kbps.
    config.bitrateKbps =
        ExportBitrate(station.Codec, station.BitrateIndex, station.SampleRate, station.Channels) /
        1000;
    const streaming::SourceSetup setup = streaming::SetUpSource(config, false);
    // A configuration that SetUpSource rejects is reported as kShoutInsane without any connection
    // attempt.
    if (!setup.ok)
        return streaming::kShoutInsane;
    streaming::SourceConnection connection;
    int state = connection.Open(setup.params, 64 * 1024);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (state == streaming::kShoutBusy && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state = connection.Poll();
    }
    connection.Close();
    if (state == streaming::kShoutConnected)
        return kTestOk;
    // A login still busy at the deadline is reported as kShoutNoConnect; other states are returned
    // as they are.
    return state == streaming::kShoutBusy ? streaming::kShoutNoConnect : state;
}

TestMessage TestResultMessage(const Station& station, int result) {
    // A station whose protocol is not a streaming server gets the no-test message, whatever result
    // was passed.
    if (!IsStreamingServer(station.Protocol))
        return {"No test possible.\nCan only test shoutcast\nor icecast server", "Sorry"};
    if (result == kTestOk)
        return {"Server Ok.", "Success!"};
    return {"Error=" + std::to_string(result), "Error!"};
}

}  // namespace tavo::setup
