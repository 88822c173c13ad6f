/*
 * Checks how the station list is turned into rows and sorted. StationRows builds one row per
 * station, SortStationRows orders the rows by the flags, and the header helpers change the flags
 * on a click and pick the arrow images. The fixture holds five stations, so name order, case
 * folding, never-used stations and list-file stations all show.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/model/station_order.h"

namespace tavo::ui {
namespace {

using namespace station_flags;

// Builds a time with only the date and hour set, with the hour defaulting to noon; a default
// StationTime marks a station never used.
StationTime At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 12) {
    StationTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    return t;
}

// Five stations: two never used, one without a name; the last two from the station list file.
class StationOrderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto set = [&](int i, const char* name, const char* server, StationTime used) {
            s.Stations[i].Name = name;
            s.Stations[i].Server = server;
            s.Stations[i].LastUsed = used;
        };
        set(0, "studio B", "b:5004", At(2026, 3, 1));
        set(1, "", "echo.example:5004", StationTime{});
        set(2, "Alpha", "a:5004", At(2026, 5, 2));
        set(3, "beta", "c:5004", StationTime{});
        set(4, "Studio a", "d:5004", At(2025, 12, 31, 23));
        s.StationCount = 5;
    }

    // Builds the rows with stations from index 3 on taken from the list file, sorts them, and
    // returns the station indices in their new order.
    std::vector<int> Order(int flags) {
        std::vector<StationRow> rows = StationRows(s, 3);
        SortStationRows(rows, flags);
        std::vector<int> order;
        for (const StationRow& r : rows) order.push_back(r.index);
        return order;
    }

    Settings s;
};

TEST_F(StationOrderTest, RowsShowNameOrQuotedServerAndMarkListFileStations) {
    const std::vector<StationRow> rows = StationRows(s, 3);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].name, "studio B");
    // A station without a name shows its server in quotes.
    EXPECT_EQ(rows[1].name, "\"echo.example:5004\"");
    EXPECT_FALSE(rows[2].fromListFile);
    EXPECT_TRUE(rows[3].fromListFile);
    EXPECT_TRUE(rows[4].fromListFile);
}

TEST_F(StationOrderTest, SortOrders) {
    struct Case {
        const char* what;
        int flags;
        std::vector<int> order;
    };
    // The quoted server row sorts first by name because a quote mark sorts before letters.
    // Never-used stations follow the used ones, in table order, in both last-use directions.
    const Case cases[] = {
        {"sorting off keeps table order", kByName | kNameAscending, {0, 1, 2, 3, 4}},
        {"name A to Z, case ignored", kSortOn | kByName | kNameAscending, {1, 2, 3, 4, 0}},
        {"name Z to A", kSortOn | kByName, {0, 4, 3, 2, 1}},
        {"last use newest first, never last", kSortOn | kByLastUse, {2, 0, 4, 1, 3}},
        {"last use oldest first, never still last",
         kSortOn | kByLastUse | kLastUseAscending,
         {4, 0, 2, 1, 3}},
        {"no key: nothing moves", kSortOn, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(Order(c.flags), c.order) << c.what;
}

TEST_F(StationOrderTest, KeylessSortKeepsAnyStartingOrder) {
    std::vector<StationRow> rows = StationRows(s, 3);
    std::reverse(rows.begin(), rows.end());
    SortStationRows(rows, kSortOn);
    // The reversed order stays as given, since the keyless comparison orders nothing.
    EXPECT_EQ(rows.front().index, 4);
    EXPECT_EQ(rows.back().index, 0);
    // The raw comparison says "after" both ways round, which a sort must not be given as is.
    EXPECT_GT(CompareStationRows(rows[0], rows[1], kSortOn), 0);
    EXPECT_GT(CompareStationRows(rows[1], rows[0], kSortOn), 0);
}

TEST_F(StationOrderTest, ClickingLastUsedTwiceReversesOnlyTheUsedOnes) {
    int flags = kSortOn | kByName | kNameAscending;
    // Column 1 switches the key to last use and starts newest first.
    flags = StationHeaderClicked(flags, 1);
    EXPECT_EQ(flags & (kByName | kByLastUse), kByLastUse);
    EXPECT_EQ(Order(flags), (std::vector<int>{2, 0, 4, 1, 3}));
    // A second click on the same column flips only that key's direction.
    flags = StationHeaderClicked(flags, 1);
    EXPECT_EQ(Order(flags), (std::vector<int>{4, 0, 2, 1, 3}));
    // Back to the name column: the name direction is kept from before.
    flags = StationHeaderClicked(flags, 0);
    EXPECT_EQ(flags & (kByName | kByLastUse | kNameAscending), kByName | kNameAscending);
}

TEST(StationFlags, HeaderClicksNeedSortingOnAndImagesFollowTheKey) {
    // Without kSortOn a header click leaves the flags unchanged.
    EXPECT_EQ(StationHeaderClicked(kByName, 1), kByName);
    EXPECT_EQ(StationSortSwitched(kByName, true), kSortOn | kByName);
    EXPECT_EQ(StationSortSwitched(kSortOn | kByName, false), kByName);

    struct Case {
        int flags;
        HeaderImages images;
    };
    // Images are given as name column, then last-use column: 1 for ascending, 0 for descending, -1
    // for no arrow.
    const Case cases[] = {
        {kByName | kNameAscending, {-1, -1}}, {kSortOn | kByName | kNameAscending, {1, -1}},
        {kSortOn | kByName, {0, -1}},         {kSortOn | kByLastUse | kLastUseAscending, {-1, 1}},
        {kSortOn | kByLastUse, {-1, 0}},      {kSortOn, {-1, -1}},
    };
    for (const Case& c : cases) EXPECT_EQ(StationHeaderImages(c.flags), c.images) << c.flags;
    EXPECT_EQ(station_images::IconOf(0), 155);
    EXPECT_EQ(station_images::IconOf(1), 154);
    EXPECT_EQ(station_images::IconOf(station_images::kListFile), 162);
    // A negative image index gives 0.
    EXPECT_EQ(station_images::IconOf(-1), 0);
}

}  // namespace
}  // namespace tavo::ui
