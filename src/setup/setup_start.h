#pragma once
// What the configuration program needs before its window: whether a display can be opened,
// and the machine's lists for the pages.
#include <string>

#include "core/settings_paths.h"
#include "setup/model/setup_pages.h"

namespace tavo::setup {

// True when a window can be shown: a platform named in QT_QPA_PLATFORM other than xcb and
// wayland (offscreen, for tests), a Wayland display, or an X display that accepts a
// connection. Otherwise false with the reason, checked before Qt would abort on it.
bool DisplayAvailable(std::string& reason);

// The devices, JACK servers, interfaces and server views the pages offer.
PageEnvironment DetectPageEnvironment(const SettingsPaths& paths);

}  // namespace tavo::setup
