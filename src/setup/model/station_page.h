#pragma once
// The rules of the "Stations1" page without its widgets: the "Profile" combo and its "New"
// and "Delete" entries, the station made from the active settings, what leaving the page
// sets, and which controls a station shows.
#include <string>
#include <vector>

#include "core/settings.h"

namespace tavo::setup {

constexpr const char* kNewEntry = "New";
constexpr const char* kDeleteEntry = "Delete";
constexpr const char* kNewStationName = "New name";
constexpr const char* kDefaultUser = "Default user";

// The combo's entries: the station names, then "New" while fewer than 1000 stations exist,
// then "Delete" while more than one exists.
std::vector<std::string> ProfileEntries(const Settings& s);

// An empty table first gets station 0 made from the active settings.
void EnsureStation(Settings& s);

// "New": a station named "New name" at the end; returns its index, or -1 at 1000 stations.
int AddStation(Settings& s);

// "Delete": removes the shown station (the following ones move up) and returns the index to
// show next, the station now in its place or the last one. The last station is never deleted.
int DeleteStation(Settings& s, int shown);

// Leaving the page: the shown station's texts and protocol become the active values and it
// becomes SelectedStation.
void LeaveStationPage(Settings& s, int shown);

// A protocol change of a station that used "Default user" clears user, password and the box.
void ChangeProtocol(Station& st, int32_t protocol);

// Which controls of the page a station shows.
struct StationControls {
    bool user = false;
    bool password = false;
    bool failover = false;
    bool stunServer = false;
    bool defaultUser = false;
    bool mount = false;
    bool streamName = false;
    bool test = false;
    bool outputFormat = true;
    bool perStationRtp = false;   // the RTP/UDP controls of the station
    bool flowControl = false;     // with QOS not "Off"
    bool requestFormat = false;   // compatibility mode "Mayah"
    std::string extraDelayLabel;  // "Extra delay on audio-output (ms)" or "...-input (ms)"
};
StationControls ControlsFor(const Station& st);

}  // namespace tavo::setup
