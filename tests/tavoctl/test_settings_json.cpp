/*
 * Checks how SettingsToJson and SettingsJsonText turn a Settings record into JSON. Field names
 * follow the record. Only the stations in use are written, and never more than the station table
 * holds. Passwords are masked unless secrets are asked for. A RunState section appears only when
 * one is passed. Bytes that are not UTF-8 come out as replacement characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "tavoctl/settings_json.h"

namespace tavo {
namespace {

// Two stations in use. Station 2 gets a name anyway, so writing a station past StationCount would
// show up in the output.
Settings TwoStations() {
    Settings s;
    s.StationCount = 2;
    s.Password = "top";
    s.SipPassword = "sip";
    s.Stations[0].Name = "Studio";
    s.Stations[0].Password = "st";
    s.Stations[1].Server = "192.0.2.1:5004";
    s.Stations[2].Name = "not in use";
    return s;
}

TEST(SettingsJson, FieldsUseTheRecordsNames) {
    Settings s = TwoStations();
    s.iEncoder = 9;
    s.FifoDelayMin = 300;
    s.EqProfiles[1].name = "voice";
    s.EqBands[2].gain = -15;
    // Version 86, no RunState, secrets masked. BitrateIndex, Jitter10ms, Legacy48k and the first
    // EQ band's frequency are not set above, so the checks on them test the Settings defaults.
    nlohmann::json j = SettingsToJson(s, 86, nullptr, false);
    EXPECT_EQ(j["Version"], 86);
    EXPECT_EQ(j["iEncoder"], 9);
    EXPECT_EQ(j["BitrateIndex"], 7);
    EXPECT_EQ(j["Jitter10ms"], 10);
    EXPECT_EQ(j["Legacy48k"], 1);
    EXPECT_EQ(j["FifoDelayMin"], 300);
    EXPECT_EQ(j["EqBands"][2]["gain"], -15);
    EXPECT_EQ(j["EqBands"][0]["frequency"], 5000);
    EXPECT_EQ(j["EqProfiles"].size(), 5u);
    EXPECT_EQ(j["EqProfiles"][1]["name"], "voice");
    ASSERT_EQ(j["Stations"].size(), 2u);  // only the stations in use
    EXPECT_EQ(j["Stations"][0]["Name"], "Studio");
    EXPECT_EQ(j["Stations"][1]["Server"], "192.0.2.1:5004");
    EXPECT_TRUE(j["Stations"][1].contains("RtpPort"));
    EXPECT_FALSE(j.contains("RunState"));
}

TEST(SettingsJson, PasswordsAreMaskedUnlessAsked) {
    struct Case {
        bool showSecrets;
        const char* password;
        const char* sipPassword;
        const char* stationPassword;
    };
    // Masked passwords become eight asterisks. With showSecrets they come out as stored.
    const Case cases[] = {{false, "********", "********", "********"}, {true, "top", "sip", "st"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.showSecrets);
        nlohmann::json j = SettingsToJson(TwoStations(), 86, nullptr, c.showSecrets);
        EXPECT_EQ(j["Password"], c.password);
        EXPECT_EQ(j["SipPassword"], c.sipPassword);
        EXPECT_EQ(j["Stations"][0]["Password"], c.stationPassword);
        EXPECT_EQ(j["Stations"][1]["Password"], "");  // empty stays empty
    }
}

TEST(SettingsJson, RunStateAndHostileValues) {
    Settings s = TwoStations();
    // A count of 5000 is clamped: the output holds kMaxStations stations, not 5000 and not past
    // the table.
    s.StationCount = 5000;  // never beyond the table
    s.Server = std::string("bad \xFF\xFE utf8");
    RunState r;
    r.CurrentFile = "show.tsp";
    r.StationChooserRect = {1, 2, 3, 4};
    nlohmann::json j = SettingsToJson(s, 86, &r, false);
    EXPECT_EQ(j["Stations"].size(), static_cast<size_t>(kMaxStations));
    EXPECT_EQ(j["RunState"]["CurrentFile"], "show.tsp");
    EXPECT_EQ(j["RunState"]["StationChooserRect"]["width"], 3);
    EXPECT_EQ(j["RunState"]["DigitalGain"], 20);

    std::string text = SettingsJsonText(s, 86, &r, false);
    // Each of the two bytes 0xFF and 0xFE is replaced by U+FFFD, written as EF BF BD in UTF-8. The
    // text stays parseable, as the next line shows.
    EXPECT_NE(text.find("\"Server\": \"bad \xEF\xBF\xBD\xEF\xBF\xBD utf8\""), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text)["RunState"]["CurrentFile"], "show.tsp");
}

}  // namespace
}  // namespace tavo
