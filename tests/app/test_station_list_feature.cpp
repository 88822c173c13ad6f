/*
 * Checks that startup appends the stations of a station-list file after the stations already
 * loaded from settings, and that the built subsystems install that file reader. Each table case
 * gets a fresh context, a temporary directory and a fixed number of stored stations, and may write
 * a file. It then runs PrepareLoadedSettingsFirst. The checks are the final count, that the stored
 * entries are unchanged, that the appended names follow file order and take the global RtpPort,
 * and that nothing is logged. Unknown columns, junk, empty or absent files leave the count alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/startup.h"
#include "app/station_apply.h"
#include "app/station_list_feature.h"
#include "support/captured_log.h"
#include "support/stand_in_features.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

class StationListStartTest : public test::CapturedLogTest {};

// A header row, then two station rows, each line ending in a comma and CRLF; every case with room
// expects exactly "Listed A" then "Listed B" appended.
const char kTwoRows[] =
    "profile,Server,Protocol,Encoder,Bitrate,\r\n"
    "Listed A,192.0.2.10:5004,rtp,Opus Audio,128,\r\n"
    "Listed B,192.0.2.11,nacip,G722,64,\r\n";

TEST_F(StationListStartTest, FileStationsGoBehindTheStoredOnes) {
    struct Case {
        const char* name;
        int stored;                       // stations of the settings file
        std::optional<std::string> file;  // none: no "servers.txt"
        int count;                        // station count afterwards
    };
    // In the two full-table rows, 999 stored plus 2 listed gives 1000, so only "Listed A" is kept;
    // with 1000 stored, neither row is kept.
    const Case cases[] = {
        {"two rows", 3, kTwoRows, 5},
        {"no stored stations", 0, kTwoRows, 2},
        {"absent file", 3, std::nullopt, 3},
        {"three known columns", 3, "profile,Server,Protocol,Colour,\r\nX,h,rtp,red,\r\n", 3},
        {"binary junk", 3, std::string("\x01\xff\x00PK\x03\x04", 7), 3},
        {"empty file", 3, "", 3},
        // The table holds 1000 stations: what does not fit is dropped.
        {"nearly full table", 999, kTwoRows, 1000},
        {"full table", 1000, kTwoRows, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto ctx = std::make_unique<AppContext>();
        ctx->features = test::StandInFeatures();
        ctx->features.stationList = std::make_unique<StationListFile>();
        ctx->paths.stationListFile = dir / "servers.txt";
        // The captured log is compared only from this offset on, so only what this case logs is
        // checked.
        const size_t logBefore = LogContents().size();
        Settings& s = ctx->settings;
        for (int i = 0; i < c.stored; ++i) {
            s.Stations[i].Name = "Stored " + std::to_string(i);
            s.Stations[i].Server = "198.51.100.1";
        }
        s.StationCount = c.stored;
        // A copy taken before startup, to show the stored entries come through unchanged.
        const Settings before = s;
        if (c.file)
            test::WriteFileBytes(ctx->paths.stationListFile, *c.file);
        PrepareLoadedSettingsFirst(*ctx);
        // Holds the count from before the append, including when the file is absent or refused.
        EXPECT_EQ(ctx->active.stationsFromSettingsFile, c.stored);
        EXPECT_EQ(s.StationCount, c.count);
        for (int i = 0; i < c.stored; ++i) ASSERT_EQ(s.Stations[i], before.Stations[i]) << i;
        const char* listed[] = {"Listed A", "Listed B"};
        for (int i = c.stored; i < c.count; ++i) {
            // Maps the table slot to file order: with 999 stored, slot 999 must be "Listed A".
            EXPECT_EQ(s.Stations[i].Name, listed[i - c.stored]);
            // Every appended station takes the settings' RtpPort, even "Listed A", whose server
            // text carries its own port.
            EXPECT_EQ(s.Stations[i].RtpPort, s.RtpPort);
        }
        // A missing or unusable file is no error worth a line.
        EXPECT_EQ(LogContents().substr(logBefore), "");
    }
}

TEST(StationListInstallTest, TheBuiltSubsystemsHaveTheStationListFile) {
    auto ctx = std::make_unique<AppContext>();
    InstallBuiltSubsystems(*ctx);
    // The dynamic_cast succeeds only if the installed station-list feature really is a
    // StationListFile.
    EXPECT_NE(dynamic_cast<StationListFile*>(ctx->features.stationList.get()), nullptr);
}

}  // namespace
}  // namespace tavo
