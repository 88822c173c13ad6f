#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "setup/model/format_lists.h"

namespace tavo::setup {
namespace {

struct Item {
    std::string text;
    int32_t value;
    bool operator==(const Item&) const = default;
};

std::vector<Item> Items(std::span<const ListItem> list) {
    std::vector<Item> out;
    for (const ListItem& i : list) out.push_back({i.text, i.value});
    return out;
}

void PrintTo(const Item& i, std::ostream* os) {
    *os << '{' << i.text << ", " << i.value << '}';
}

// The format lists as they stood before they came from the codec table: names, stored values
// and order must stay exactly these.
TEST(FormatLists, CodecTableGivesBackTheFormerLiteralLists) {
    const std::vector<Item> project = {
        {"MP2", 0},    {"AAC-LD", 1}, {"AAC-LC", 2},   {"AAC-HE", 3}, {"AAC-HEv2", 4},
        {"HQ SBR", 5}, {"G711-a", 7}, {"G711-µ", 8},   {"G722", 9},   {"L16", 10},
        {"L24", 21},   {"ULCC", 11},  {"ULCC-24", 12},
    };
    const std::vector<Item> streaming = {{"MP2", 0}, {"AAC-LC", 2}, {"AAC-HE", 3}, {"AAC-HEv2", 4}};
    const std::vector<Item> station = {
        {"Follow input", kCodecFollowInput},
        {"New project", kCodecNewProject},
        {"MP2", 0},
        {"AAC-LD", 23},
        {"AAC-ELD", 24},
        {"AAC-LC", 2},
        {"AAC-HE", 3},
        {"AAC-HEv2", 4},
        {"HQ SBR", 5},
        {"G711-a", 7},
        {"G711-µ", 8},
        {"G722", 9},
        {"L16", 10},
        {"L24", 21},
        {"ULCC", 11},
        {"ULCC-24", 12},
        {"FLAC", 17},
        {"OPUS Audio", 20},
        {"OPUS Voice", 19},
        {"OPUS Low Delay", 18},
    };
    EXPECT_EQ(std::string("G711-µ"), "G711-\xC2\xB5");  // this file's µ is UTF-8
    EXPECT_EQ(Items(ProjectFormats()), project);
    EXPECT_EQ(Items(StationFormats(0)), streaming);  // Icecast
    EXPECT_EQ(Items(StationFormats(2)), streaming);  // Shoutcast
    for (int32_t protocol : {1, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, -1, 99})
        EXPECT_EQ(Items(StationFormats(protocol)), station) << protocol;
}

// The MP2 list serves MP2 and the old AAC-LD type; every other codec counts in the AAC list.
TEST(FormatLists, Mp2ListTypes) {
    for (int codec = -1; codec <= 256; ++codec)
        EXPECT_EQ(UsesMp2List(codec), codec == 0 || codec == 1) << codec;
}

}  // namespace
}  // namespace tavo::setup
