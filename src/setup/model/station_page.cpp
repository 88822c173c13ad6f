/*
 * Keeps the station table of the settings consistent while the Stations1 page edits it. Every
 * function bounds the live count by StationCount, the table size and kMaxStations, and adds or
 * removes stations only within that count. Leaving the page copies the shown station into the
 * active settings. ControlsFor derives the visible controls from a station's protocol and RTP
 * fields alone.
 */
#include "setup/model/station_page.h"

#include <algorithm>

#include "core/station_kind.h"
#include "stations/station_settings.h"

namespace tavo::setup {
namespace {

constexpr int kCompatibilityMayah = 1;

// The live station count is clamped to [0, min(kMaxStations, Stations.size())], so a bad
// StationCount never indexes past the table.
int Count(const Settings& s) {
    return std::clamp<int>(s.StationCount, 0,
                           std::min<int>(kMaxStations, static_cast<int>(s.Stations.size())));
}

}  // namespace

std::vector<std::string> ProfileEntries(const Settings& s) {
    const int count = Count(s);
    std::vector<std::string> entries;
    entries.reserve(static_cast<size_t>(count) + 2);
    // For example, one station gives {name, "New"}, and a full table of kMaxStations gives the
    // names, then "Delete".
    for (int i = 0; i < count; ++i) entries.push_back(s.Stations[i].Name);
    if (count < kMaxStations)
        entries.push_back(kNewEntry);
    if (count > 1)
        entries.push_back(kDeleteEntry);
    return entries;
}

void EnsureStation(Settings& s) {
    if (Count(s) > 0)
        return;
    // Requires a non-empty Stations vector; slot 0 is rebuilt from defaults plus the active
    // connection and format values.
    Station& st = s.Stations[0];
    st = Station{};
    st.Server = s.Server;
    st.Failover = s.Failover;
    st.User = s.User;
    st.Password = s.Password;
    st.Mount = s.Mount;
    st.Description = s.Description;
    st.Protocol = s.Protocol;
    st.Codec = s.iEncoder;
    st.BitrateIndex = s.BitrateIndex;
    st.Channels = s.iChannels;
    s.StationCount = 1;
}

int AddStation(Settings& s) {
    const int count = Count(s);
    if (count >= kMaxStations)
        return -1;
    // The rest of the station keeps what the slot held, as the table is never cleared above
    // the count; only these fields start fresh.
    Station& st = s.Stations[count];
    st.Name = kNewStationName;
    st.Server.clear();
    st.User.clear();
    st.Password.clear();
    st.Mount.clear();
    st.Description.clear();
    st.ExtraDelayMs = 0;
    s.StationCount = count + 1;
    return count;
}

int DeleteStation(Settings& s, int shown) {
    const int count = Count(s);
    if (count <= 1 || shown < 0 || shown >= count)
        return std::clamp(shown, 0, std::max(count - 1, 0));
    // Later stations move up one slot and the freed last slot is reset. With 3 stations, deleting
    // index 2 returns 1, and deleting index 0 returns 0.
    std::move(s.Stations.begin() + shown + 1, s.Stations.begin() + count,
              s.Stations.begin() + shown);
    s.Stations[count - 1] = Station{};
    s.StationCount = count - 1;
    return std::min(shown, count - 2);
}

void LeaveStationPage(Settings& s, int shown) {
    const int count = Count(s);
    // An index outside the live count leaves the active settings and SelectedStation untouched.
    if (shown < 0 || shown >= count)
        return;
    stations::CopyStationConnection(s.Stations[shown], s);
    s.SelectedStation = shown;
}

void ChangeProtocol(Station& st, int32_t protocol) {
    // Only an actual protocol change of a station on the default user clears its credentials.
    if (st.Protocol != protocol && st.User == kDefaultUser) {
        st.User.clear();
        st.Password.clear();
    }
    st.Protocol = protocol;
}

StationControls ControlsFor(const Station& st) {
    StationControls c;
    switch (st.Protocol) {
        case Stored(StationKind::Icecast):
        case Stored(StationKind::Shoutcast):
            c.mount = c.streamName = c.password = c.test = true;
            // Shoutcast stations get no user control; only Icecast ones do.
            c.user = IsKind(st.Protocol, StationKind::Icecast);
            break;
        case Stored(StationKind::Sip): {
            const bool defaultUser = st.User == kDefaultUser;
            c.stunServer = c.defaultUser = true;
            // With the default user, the user and password controls are hidden.
            c.user = c.password = !defaultUser;
            break;
        }
        case Stored(StationKind::MulticastReceive):
            c.failover = true;
            break;
        case Stored(StationKind::Srt):
            // User: the stream id; Password: the passphrase; Failover: the backup link.
            c.user = c.password = c.failover = true;
            break;
        case Stored(StationKind::MulticastSource):
        case Stored(StationKind::Udp):
            break;
        default:
            c.user = c.password = true;
            break;
    }
    // The flow-control and request-format controls show only when the station uses its own RTP
    // values rather than the global set.
    c.perStationRtp = st.UseGlobalRtp == 0;
    c.flowControl = c.perStationRtp && st.Qos != 0;
    c.requestFormat = c.perStationRtp && st.Compatibility == kCompatibilityMayah;
    c.extraDelayLabel = DelaysPlayout(st.Protocol) ? "Extra delay on audio-output (ms)"
                                                   : "Extra delay on audio-input (ms)";
    return c;
}

}  // namespace tavo::setup
