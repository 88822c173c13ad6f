// The one copy of a station into the active settings that the codec and the configuration
// program share: it takes the connection and nothing else, so each caller's own steps stay
// its own.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/station_kind.h"
#include "stations/station_settings.h"

namespace tavo::stations {
namespace {

Station FullStation(int32_t protocol) {
    Station st;
    st.Name = "Morning";
    st.Server = "studio.example:5004";
    st.Failover = "backup.example";
    st.User = "dj";
    st.Password = "secret";
    st.Mount = "/live";
    st.Description = "Morning show";
    st.StunServer = "stun.example";
    st.Protocol = protocol;
    st.Codec = 9;
    st.BitrateIndex = 4;
    st.Channels = 2;
    st.ExtraDelayMs = 300;
    st.RtpPort = 6000;
    return st;
}

Settings ActiveSettings() {
    Settings s;
    s.Server = "old.example";
    s.Failover = "old-backup.example";
    s.User = "old user";
    s.Password = "old password";
    s.Mount = "/old";
    s.Description = "old";
    s.Protocol = Stored(StationKind::Rtp);
    s.SelectedStation = 3;
    s.iEncoder = 2;
    s.BitrateIndex = 1;
    s.iChannels = 1;
    s.RtpPort = 5004;
    return s;
}

TEST(StationSettingsTest, TakesTheConnectionAndNothingElse) {
    struct Case {
        int32_t protocol;
        uint8_t active;
    };
    // The active record keeps the kind in one byte: a stored number above it wraps.
    for (const Case& c : {Case{Stored(StationKind::Icecast), 0}, Case{Stored(StationKind::Sip), 34},
                          Case{256 + 35, 35}, Case{-1, 255}}) {
        SCOPED_TRACE(c.protocol);
        const Station st = FullStation(c.protocol);
        Settings s = ActiveSettings();
        Settings want = s;
        want.Server = st.Server;
        want.Failover = st.Failover;
        want.User = st.User;
        want.Password = st.Password;
        want.Mount = st.Mount;
        want.Description = st.Description;
        want.Protocol = c.active;
        CopyStationConnection(st, s);
        EXPECT_EQ(s, want);
    }
}

}  // namespace
}  // namespace tavo::stations
