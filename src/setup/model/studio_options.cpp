/*
 * Reads and writes the studio.ini options that the setup pages edit, through StudioIni and the
 * audio module's low-latency key; with no run-state file, both calls do nothing.
 */
#include "setup/model/studio_options.h"

#include <cerrno>
#include <cstring>

#include "audio/low_latency_mode.h"
#include "core/studio_ini.h"

namespace tavo::setup {

StudioOptions LoadStudioOptions(const std::string& runStateFile) {
    StudioOptions o;
    if (runStateFile.empty())
        return o;
    o.lowLatency = audio::LowLatencyRequested(StudioIniPath(runStateFile));
    return o;
}

bool SaveStudioOptions(const StudioOptions& options, const std::string& runStateFile,
                       std::string& message) {
    if (runStateFile.empty())
        return true;
    const std::string path = StudioIniPath(runStateFile);
    StudioIni ini = StudioIni::Load(path);
    // Only the value 1 counts as on, and a missing key reads as 0, so an untouched file matches
    // the default false and nothing is written.
    const bool stored = ini.GetInt(audio::kLowLatencySection, audio::kLowLatencyKey, 0) == 1;
    if (stored == options.lowLatency)
        return true;
    ini.Set(audio::kLowLatencySection, audio::kLowLatencyKey, options.lowLatency ? "1" : "0");
    if (ini.Save(path))
        return true;
    // The reason comes from errno as the failed Save left it.
    message = "Can not save the settings to " + path + ":\n" + std::strerror(errno);
    return false;
}

}  // namespace tavo::setup
