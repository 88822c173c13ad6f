/*
 * Decides before Qt starts whether a window can be shown, and gathers the machine's lists that the
 * setup pages offer. DisplayAvailable reads environment variables and, for X, opens and closes a
 * test connection; DetectPageEnvironment fills one PageEnvironment from platform and audio
 * enumerations.
 */
#include "setup/setup_start.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "audio/jack_host.h"
#include "platform/wave_device.h"
#include "setup/model/options_lists.h"

namespace tavo::setup {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::vector<std::string> Names(const std::vector<platform::WaveDeviceInfo>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    return names;
}

}  // namespace

bool DisplayAvailable(std::string& reason) {
    const std::string platform = Env("QT_QPA_PLATFORM");
    // rfind(x, 0) is a prefix test: "xcb" or "wayland-egl" count as those platforms, while
    // "offscreen" is accepted without any display.
    if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0)
        return true;
    // A Wayland display is enough unless xcb was asked for, which then needs DISPLAY below.
    if (!Env("WAYLAND_DISPLAY").empty() && platform.rfind("xcb", 0) != 0)
        return true;
    const std::string display = Env("DISPLAY");
    if (display.empty()) {
        reason = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
        return false;
    }
    // The connection only proves that the display opens; it is closed at once.
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const bool ok = c && xcb_connection_has_error(c) == 0;
    if (c)
        xcb_disconnect(c);
    if (!ok)
        reason = "can not open the display \"" + display + "\"";
    return ok;
}

PageEnvironment DetectPageEnvironment(const SettingsPaths& paths) {
    PageEnvironment env;
    env.programFolder = paths.programFolder;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd))
        env.currentFolder = std::string(cwd) + "/";
    env.captureDevices = Names(platform::EnumerateCaptureDevices());
    env.playbackDevices = Names(platform::EnumeratePlaybackDevices());
    for (const auto& d : audio::JackHost::EnumerateDrivers()) env.jackServers.push_back(d.name);
    // The channel lookup runs later, when a page asks for a server; a nonzero DriverChannels
    // result reads as false.
    env.serverChannels = [](const std::string& server, std::vector<std::string>& in,
                            std::vector<std::string>& out) {
        return audio::JackHost::DriverChannels(server, in, out) == 0;
    };
    env.netInterfaces = NetInterfaceChoices();
    env.serverViews = ServerViewChoices(paths.programFolder);
    env.jackControlInstalled = ::access("/usr/bin/qjackctl", X_OK) == 0;
    return env;
}

}  // namespace tavo::setup
