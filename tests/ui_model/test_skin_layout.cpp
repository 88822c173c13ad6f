/*
 * Checks skin layout parsing piece by piece. SkinSubfolder picks a subfolder name from the server
 * view or the panel shape, and ProfileString reads one key the way an ini profile lookup does.
 * ParsePosText overlays pos.txt values on default rectangles and clips them to the panel.
 * ResolveSkinFolder, LoadPosFile and LoadColors find files without regard to case and log what is
 * missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/captured_log.h"
#include "ui/model/skin_layout.h"

namespace tavo::ui {
namespace {

// One folder case: server view flag, server folder name, client width and height, and the expected
// subfolder, which is empty when none applies.
struct FolderCase {
    const char* name;
    bool server_view;
    const char* server_folder;
    int w, h;
    const char* expected;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class SkinFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SkinFolder, ChosenByServerViewOrShape) {
    const FolderCase& c = GetParam();
    EXPECT_EQ(SkinSubfolder(c.server_view, c.server_folder, c.w, c.h), c.expected);
}

// The ratio thresholds are exact: 1.5 is still square, 1.25 is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkinFolder,
    ::testing::Values(FolderCase{"Default240x270", false, "", 240, 270, "Portrait/"},
                      FolderCase{"Wide400x250", false, "", 400, 250, "Landscape/"},
                      FolderCase{"Ratio1_4", false, "", 350, 250, "Square/"},
                      FolderCase{"Ratio1_5", false, "", 300, 200, "Square/"},
                      FolderCase{"Ratio1_25", false, "", 250, 200, ""},
                      FolderCase{"Ratio1_2", false, "", 300, 250, ""},
                      FolderCase{"Near260x250", false, "", 260, 250, ""},
                      FolderCase{"Equal", false, "", 250, 250, ""},
                      FolderCase{"ServerWithFolder", true, "Blue", 240, 80, "Server/Blue/"},
                      FolderCase{"ServerNoFolder", true, "", 400, 250, "Server/"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text holds, in order: a section that does not match, a padded upper-case header with CRLF
// endings, a quoted value, a repeated key, a value longer than the limit, a key without a value,
// and a second matching section.
TEST(ProfileString, FoundAsTheProfileCallFindsIt) {
    const std::string text =
        "[other]\nx=1\n"
        "  [ PLAY ]  \r\n"
        "  X =  \"12\"  \r\n"
        "x=99\n"
        "w = 123456789012\n"
        "h\n"
        "[play]\ny=55\n";
    EXPECT_EQ(ProfileString(text, "Play", "x", 9), "12");  // case, blanks, quotes, first wins
    // The last argument caps the value length: twelve digits come back as the first nine.
    EXPECT_EQ(ProfileString(text, "Play", "w", 9), "123456789");
    EXPECT_EQ(ProfileString(text, "Play", "y", 9), std::nullopt);  // second section ignored
    // A key line without an equals sign is not found.
    EXPECT_EQ(ProfileString(text, "Play", "h", 9), std::nullopt);
    EXPECT_EQ(ProfileString(text, "Record", "x", 9), std::nullopt);
}

TEST(PosText, OnlyXMovesOnlyHorizontally) {
    const SkinLayout l = ParsePosText("[Play]\nx=50\n", false);
    // Only x changes; y, w and h must equal the default rectangle.
    const Rect def = DefaultRect(Element::kPlay);
    EXPECT_EQ(l[Element::kPlay], (Rect{50, def.y, def.w, def.h}));
    EXPECT_EQ(l[Element::kRecord], DefaultRect(Element::kRecord));
}

// One bad pos.txt text, the element it touches, and the rectangle expected after parsing.
struct BadCase {
    const char* name;
    const char* text;
    Element element;
    Rect expected;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class PosTextBadInput : public ::testing::TestWithParam<BadCase> {};

// Default Play is {33, 114, 78, 78} on a 240 x 270 panel. Worked clips: x=-30 cuts 30 pixels off
// the left, giving x 0 and width 48. w=999999999 is held to 240 - 33 = 207. x=999999999 lands on
// the right edge at 240 as an empty rectangle. y=1234567890 is first cut to nine digits and then
// clipped to 270.
TEST_P(PosTextBadInput, DefaultsOrClamps) {
    const BadCase& c = GetParam();
    EXPECT_EQ(ParsePosText(c.text, false)[c.element], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosTextBadInput,
    ::testing::Values(
        BadCase{"NonNumberKeepsDefault", "[Play]\nx=abc\nw=\n", Element::kPlay, {33, 114, 78, 78}},
        BadCase{"TrailingJunkAsAtoi", "[Play]\nx=40px\n", Element::kPlay, {40, 114, 78, 78}},
        BadCase{
            "NegativeSizeKeepsDefault", "[Play]\nw=-5\nh=-1\n", Element::kPlay, {33, 114, 78, 78}},
        BadCase{"NegativePositionClipped", "[Play]\nx=-30\n", Element::kPlay, {0, 114, 48, 78}},
        BadCase{
            "NineDigitSizeClipped", "[Play]\nw=999999999\n", Element::kPlay, {33, 114, 207, 78}},
        BadCase{"OffScreenEmpty", "[Play]\nx=999999999\n", Element::kPlay, {240, 114, 0, 0}},
        BadCase{"TenDigitsCutToNine", "[Play]\ny=1234567890\n", Element::kPlay, {33, 270, 0, 0}},
        BadCase{
            "PanelZeroDefault", "[MainWindow]\nw=0\nh=0\n", Element::kMainWindow, {0, 0, 240, 270}},
        BadCase{"PanelHugeClamped",
                "[MainWindow]\nw=999999999\nh=999999999\nx=-4\n",
                Element::kMainWindow,
                {0, 0, kMaxPanelSide, kMaxPanelSide}},
        BadCase{"SmallPanelClipsElements",
                "[MainWindow]\nw=100\nh=100\n",
                Element::kTransmit,
                {100, 100, 0, 0}},
        BadCase{"KnobCentreInsideKnob",
                "[GainKnobMiddle]\nx=500\ny=-3\n",
                Element::kGainKnobMiddle,
                {38, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PosText, ProfileTitleHidesEventName) {
    // A profile title hides the event name through zero width; without one the default rectangle
    // stays.
    EXPECT_EQ(ParsePosText("", true)[Element::kEventName].w, 0);
    EXPECT_EQ(ParsePosText("", false)[Element::kEventName], DefaultRect(Element::kEventName));
}

class SkinFiles : public test::CapturedLogTest {};

TEST_F(SkinFiles, FoldersAndFilesMatchWithoutCase) {
    std::filesystem::create_directories(dir_ + "/portrait");
    // A lower-case folder, an upper-case file name and an upper-case key must all still be found.
    std::ofstream(dir_ + "/portrait/POS.TXT") << "[play]\nX=7\n";
    std::ofstream(dir_ + "/portrait/colors.TXT")
        << "[TextColor]\nr=300\ng=2\n[WaveformColor]\nb=-1\n";
    const auto folder = ResolveSkinFolder(dir_, SkinSubfolder(false, "", 240, 270));
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, dir_ + "/portrait/");

    EXPECT_EQ(LoadPosFile(*folder, false)[Element::kPlay].x, 7);
    const SkinColors c = LoadColors(*folder);
    // Colour parts keep only their low byte: r=300 becomes 44 and b=-1 becomes 255.
    EXPECT_EQ(c.text, (Rgb{300 & 0xFF, 2, 0}));
    EXPECT_EQ(c.waveform, (Rgb{0x31, 0x79, 0xFF}));
    // Packed puts red in the low byte, then green, then blue, giving 0x00022C.
    EXPECT_EQ(c.text.Packed(), 0x0002'2Cu);
    // Keys not given keep their defaults.
    EXPECT_EQ(c.waveform_edit_cut, (Rgb{0xFF, 0, 0}));
    EXPECT_NE(LogContents().find("Found ini-file"), std::string::npos);
}

TEST_F(SkinFiles, MissingFilesKeepDefaultsAndSaySo) {
    // With no matching folder there is no path at all, rather than the base folder.
    EXPECT_EQ(ResolveSkinFolder(dir_, "Landscape/"), std::nullopt);
    const std::string folder = dir_ + "/";
    EXPECT_EQ(LoadPosFile(folder, false)[Element::kVu], DefaultRect(Element::kVu));
    // Without files the loaders return defaults and log each missing file by name.
    EXPECT_EQ(LoadColors(folder), SkinColors{});
    const std::string log = LogContents();
    EXPECT_NE(log.find("No ini-file:" + folder + "pos.txt"), std::string::npos);
    EXPECT_NE(log.find("No ini-file:" + folder + "Colors.txt"), std::string::npos);
}

}  // namespace
}  // namespace tavo::ui
