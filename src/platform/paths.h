#pragma once
#include "core/settings_paths.h"

namespace tavo::platform {

// Reads the program's location, the per-user configuration folder ($XDG_CONFIG_HOME, else
// ~/.config), the current folder, and whether the program lies on a removable block device.
PathEnvironment DetectPathEnvironment();

// Mount point that holds path (walks up while the device stays the same), with trailing '/'.
std::string MountPointOf(const std::string& path);

// True when the block device holding path has the sysfs "removable" flag set.
bool IsOnRemovableDrive(const std::string& path);

}  // namespace tavo::platform
