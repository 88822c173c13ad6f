#pragma once
// Turning the stored settings into working values: preparing the record once at start, and
// applying a station.
#include "app/app_context.h"

namespace tavo {

// Steps 1 to 6 of preparing the loaded record (global sets, station list file, server view,
// output channels of the driver host, global format, device rates).
void PrepareLoadedSettingsFirst(AppContext& ctx);
// Steps 7 to 13 (devices, run state, gains, equaliser profile, station names, applying the
// selected station). The encoder set-up and status update run between steps 7 and 8.
void PrepareLoadedSettingsSecond(AppContext& ctx);

// Makes station `index` the active one; the caller has set SelectedStation to it.
void ApplyStation(AppContext& ctx, int index);

// Capture channels and input selection of a channel mode; false for unknown modes.
bool ChannelModeCapture(int channels, int& captureChannels, InputSelection& selection);

// The window title after a station was applied.
std::string StationTitle(const Settings& s, const Station& station, const std::string& configName);

}  // namespace tavo
