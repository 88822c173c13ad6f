/*
 * Runs the station choice: live connection and transmission are stopped first, then the chosen
 * index becomes SelectedStation if it names a station, and that station is applied. A name lookup
 * gives the index for callers that only have a name.
 */
#include "app/station_choice.h"

#include <algorithm>

#include "app/station_apply.h"
#include "core/text.h"

namespace tavo {

void StopLiveForStationChoice(AppContext& ctx) {
    LiveControl& live = *ctx.features.live;
    if (live.IsConnected())
        live.ConnectOff();
    if (live.IsTransmitting())
        live.TransmitOff();
}

void EndStationChoice(AppContext& ctx, int chosen) {
    Settings& s = ctx.settings;
    if (chosen >= 0 && chosen < s.StationCount && chosen < kMaxStations)
        s.SelectedStation = chosen;
    ApplyStation(ctx, s.SelectedStation);
}

void ChooseStation(AppContext& ctx) {
    StopLiveForStationChoice(ctx);
    EndStationChoice(ctx, ctx.features.screens->ChooseStation());
}

void SelectStation(AppContext& ctx, int index) {
    StopLiveForStationChoice(ctx);
    EndStationChoice(ctx, index);
}

int FindStationByName(const Settings& s, const std::string& name) {
    const int count = std::min(s.StationCount, kMaxStations);
    for (int i = 0; i < count; ++i) {
        if (s.Stations[static_cast<size_t>(i)].Name == name)
            return i;
    }
    int found = -1;
    for (int i = 0; i < count; ++i) {
        if (EqualsNoCase(s.Stations[static_cast<size_t>(i)].Name, name)) {
            // A second case-insensitive match makes the name ambiguous: with "News" and "news"
            // stored, "NEWS" gives -1, while "news" is already found by the exact pass.
            if (found >= 0)
                return -1;
            found = i;
        }
    }
    return found;
}

}  // namespace tavo
