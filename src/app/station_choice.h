#pragma once
// Choosing a station: the steps around the station chooser's dialog. The window's chooser and
// the control request of tavoctl run the same steps, so both stop and apply alike.
#include <string>

#include "app/app_context.h"

namespace tavo {

// Before the choice: when connected, connect off; when transmitting, transmit off.
void StopLiveForStationChoice(AppContext& ctx);

// After the choice: `chosen` becomes SelectedStation when it names a station (-1 when the
// choice was cancelled); the station SelectedStation is applied in both cases.
void EndStationChoice(AppContext& ctx, int chosen);

// The Station... command (kCmdStation): stop, the chooser's dialog, then the chosen station.
void ChooseStation(AppContext& ctx);

// A station chosen without the dialog (by index, checked by the caller).
void SelectStation(AppContext& ctx, int index);

// The station of that name: the first with exactly that name, else the only one whose name
// matches without regard to case; -1 when there is none or the name is ambiguous.
int FindStationByName(const Settings& s, const std::string& name);

}  // namespace tavo
