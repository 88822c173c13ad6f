/*
 * Tests of the station table and of which controls a station shows. `ProfileEntries`,
 * `AddStation`, `DeleteStation`, `EnsureStation` and `LeaveStationPage` read and edit the
 * `Stations` array of `Settings` together with `StationCount`, which marks how many slots are in
 * use. `ControlsFor` turns a station's protocol, user and RTP fields into visibility flags and
 * labels, and `ChangeProtocol` switches the protocol, clearing the login when the protocol really
 * changes. Every test builds its own record, so no state is shared between them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "setup/model/station_page.h"

namespace tavo::setup {
namespace {

// A record with `count` stations named "S0", "S1" and so on; `count` must not exceed
// `kMaxStations`.
std::unique_ptr<Settings> Table(int count) {
    auto s = std::make_unique<Settings>();
    for (int i = 0; i < count; ++i) s->Stations[i].Name = "S" + std::to_string(i);
    s->StationCount = count;
    return s;
}

// The combo lists every station name, then "New" while there is room, then "Delete" once there are
// two or more. A full table refuses `AddStation` with -1.
TEST(StationPage, ProfileComboOffersNewAndDeleteByCount) {
    auto one = Table(1);
    EXPECT_EQ(ProfileEntries(*one), (std::vector<std::string>{"S0", "New"}));
    auto two = Table(2);
    EXPECT_EQ(ProfileEntries(*two), (std::vector<std::string>{"S0", "S1", "New", "Delete"}));
    auto full = Table(kMaxStations);
    const std::vector<std::string> entries = ProfileEntries(*full);
    ASSERT_EQ(entries.size(), static_cast<size_t>(kMaxStations) + 1);
    EXPECT_EQ(entries.back(), "Delete");  // no "New" at 1000 stations
    // Nothing is added, and the count stays at the maximum.
    EXPECT_EQ(AddStation(*full), -1);
    EXPECT_EQ(full->StationCount, kMaxStations);

    // Deleting one brings "New" back.
    EXPECT_EQ(DeleteStation(*full, 0), 0);
    EXPECT_EQ(full->Stations[0].Name, "S1");
    // After one deletion, "New" follows the 999 remaining names at index `kMaxStations` - 1.
    EXPECT_EQ(ProfileEntries(*full)[kMaxStations - 1], "New");
}

TEST(StationPage, NewAndDeleteKeepTheTableInOrder) {
    auto s = Table(3);
    // A slot beyond `StationCount` holding old values; `AddStation` must reset it rather than
    // reuse them.
    s->Stations[3].Name = "stale";
    s->Stations[3].Server = "old.example";
    s->Stations[3].ExtraDelayMs = 40;
    s->Stations[3].User = kDefaultUser;
    // The new station takes index 3, the old count, and gets the name "New name" with server, user
    // and extra delay cleared.
    EXPECT_EQ(AddStation(*s), 3);
    EXPECT_EQ(s->StationCount, 4);
    EXPECT_EQ(s->Stations[3].Name, "New name");
    EXPECT_EQ(s->Stations[3].Server, "");
    EXPECT_EQ(s->Stations[3].User, "");
    EXPECT_EQ(s->Stations[3].ExtraDelayMs, 0);

    EXPECT_EQ(DeleteStation(*s, 1), 1);  // the next one moves into its place
    EXPECT_EQ(s->Stations[1].Name, "S2");
    EXPECT_EQ(DeleteStation(*s, 2), 1);  // deleting the last shows the one before
    EXPECT_EQ(s->StationCount, 2);
    // With two stations left, deleting index 1 shows index 0.
    EXPECT_EQ(DeleteStation(*s, 1), 0);
    EXPECT_EQ(DeleteStation(*s, 0), 0);  // the last station stays
    EXPECT_EQ(s->StationCount, 1);
    EXPECT_EQ(s->Stations[0].Name, "S0");
}

// An empty table gets one station made from the active fields, with `iEncoder` becoming `Codec`.
// `LeaveStationPage` copies a station back into the active fields and selects it.
TEST(StationPage, EmptyTableGetsTheActiveStationAndLeavingSetsIt) {
    auto s = Table(0);
    s->Server = "192.0.2.9:5004";
    s->Protocol = 34;
    s->iEncoder = 9;
    s->iChannels = 2;
    s->BitrateIndex = 4;
    EnsureStation(*s);
    ASSERT_EQ(s->StationCount, 1);
    EXPECT_EQ(s->Stations[0].Server, "192.0.2.9:5004");
    EXPECT_EQ(s->Stations[0].Codec, 9);
    EXPECT_EQ(s->Stations[0].Channels, 2);
    EXPECT_EQ(s->Stations[0].BitrateIndex, 4);

    AddStation(*s);
    s->Stations[1].Server = "studio.example";
    s->Stations[1].Mount = "/live";
    s->Stations[1].Protocol = 0;
    LeaveStationPage(*s, 1);
    EXPECT_EQ(s->Server, "studio.example");
    EXPECT_EQ(s->Mount, "/live");
    EXPECT_EQ(s->Protocol, 0);
    EXPECT_EQ(s->SelectedStation, 1);
}

// One protocol row with the expected flags in this order: user, password, failover, STUN server,
// default user, mount, test.
struct VisibilityCase {
    const char* name;
    int32_t protocol;
    const char* user;
    bool userShown, passwordShown, failover, stun, defaultUser, mount, test;
};

// Lets the test framework print a row by its name instead of its raw bytes.
void PrintTo(const VisibilityCase& c, std::ostream* os) {
    *os << c.name;
}

class ProtocolVisibility : public ::testing::TestWithParam<VisibilityCase> {};

// The stream-name field is expected to follow the mount flag, and the output format to show for
// every protocol.
TEST_P(ProtocolVisibility, ShowsTheControlsOfTheProtocol) {
    const VisibilityCase& c = GetParam();
    Station st;
    st.Protocol = c.protocol;
    st.User = c.user;
    const StationControls v = ControlsFor(st);
    EXPECT_EQ(v.user, c.userShown);
    EXPECT_EQ(v.password, c.passwordShown);
    EXPECT_EQ(v.failover, c.failover);
    EXPECT_EQ(v.stunServer, c.stun);
    EXPECT_EQ(v.defaultUser, c.defaultUser);
    EXPECT_EQ(v.mount, c.mount);
    EXPECT_EQ(v.streamName, c.mount);
    EXPECT_EQ(v.test, c.test);
    EXPECT_TRUE(v.outputFormat);
}

// The same protocol shows different fields by user: SIP with the fixed default user hides user and
// password. UDP (33) and multicast source (36) show none of the listed fields.
INSTANTIATE_TEST_SUITE_P(
    Protocols, ProtocolVisibility,
    ::testing::Values(
        VisibilityCase{"Icecast", 0, "", true, true, false, false, false, true, true},
        VisibilityCase{"Shoutcast", 2, "", false, true, false, false, false, true, true},
        VisibilityCase{"Sip", 34, "alice", true, true, false, true, true, false, false},
        VisibilityCase{"SipDefaultUser", 34, "Default user", false, false, false, true, true, false,
                       false},
        VisibilityCase{"MulticastReceive", 35, "", false, false, true, false, false, false, false},
        VisibilityCase{"MulticastSource", 36, "", false, false, false, false, false, false, false},
        VisibilityCase{"Udp", 33, "", false, false, false, false, false, false, false},
        VisibilityCase{"Rtp", 32, "", true, true, false, false, false, false, false},
        VisibilityCase{"AvRtp", 40, "", true, true, false, false, false, false, false},
        // SRT: the stream id, the passphrase and the backup server.
        VisibilityCase{"Srt", 48, "", true, true, true, false, false, false, false}),
    [](const ::testing::TestParamInfo<VisibilityCase>& info) { return info.param.name; });

// The extra-delay label names audio output for protocol 35 and audio input for 32. `UseGlobalRtp`
// hides the per-station RTP, flow-control and request-format controls even though `Qos` and
// `Compatibility` stay set.
TEST(StationPage, RtpControlsLabelsAndProtocolChange) {
    Station st;
    st.Protocol = 35;
    st.Qos = 1;
    st.Compatibility = 1;
    StationControls v = ControlsFor(st);
    EXPECT_EQ(v.extraDelayLabel, "Extra delay on audio-output (ms)");
    EXPECT_TRUE(v.perStationRtp && v.flowControl && v.requestFormat);
    st.UseGlobalRtp = 1;
    st.Protocol = 32;
    v = ControlsFor(st);
    EXPECT_EQ(v.extraDelayLabel, "Extra delay on audio-input (ms)");
    EXPECT_FALSE(v.perStationRtp || v.flowControl || v.requestFormat);

    st.Protocol = 34;
    st.User = kDefaultUser;
    st.Password = "x";
    ChangeProtocol(st, 34);  // the same protocol keeps the user
    EXPECT_EQ(st.User, kDefaultUser);
    // A real change clears both the user and the password and stores the new protocol.
    ChangeProtocol(st, 32);
    EXPECT_EQ(st.User, "");
    EXPECT_EQ(st.Password, "");
    EXPECT_EQ(st.Protocol, 32);
}

}  // namespace
}  // namespace tavo::setup
