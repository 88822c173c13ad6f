/*
 * Checks LoadSkin end to end on a temporary folder. The subfolder is chosen from the client size
 * or the server view, and pos.txt sets the layout. Bitmap files replace built-in pictures only
 * when they load, and each fallback is written to the captured log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/captured_log.h"
#include "ui/model/skin.h"

namespace tavo::ui {
namespace {

// A 1 x 1 24-bit bitmap.
const std::vector<uint8_t> kTinyBmp = {
    'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24,
    0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0};

class Skin : public test::CapturedLogTest {};

TEST_F(Skin, ReadFromTheFolderOfTheShape) {
    std::filesystem::create_directories(dir_ + "/Landscape");
    std::ofstream(dir_ + "/Landscape/pos.txt") << "[MainWindow]\nw=400\nh=250\n";
    WriteBytes(dir_ + "/Landscape/492.bmp", kTinyBmp);
    // A two-byte file is not a usable bitmap, so id 497 keeps the built-in picture and the failure
    // is logged.
    WriteBytes(dir_ + "/Landscape/497.BMP", {'B', 'M'});

    SkinChoice choice;
    choice.client_w = 400;
    choice.client_h = 250;
    const SkinDescription skin = LoadSkin(dir_, choice);
    EXPECT_EQ(skin.folder, dir_ + "/Landscape/");
    EXPECT_EQ(skin.layout[Element::kMainWindow], (Rect{0, 0, 400, 250}));
    EXPECT_EQ(skin.Bitmap(492).origin, BitmapOrigin::kFile);
    EXPECT_EQ(skin.Bitmap(492).image.At(0, 0), 0xFF030201u);
    EXPECT_EQ(skin.Bitmap(497).origin, BitmapOrigin::kBuiltIn);
    // An id with no file at all also stays built-in.
    EXPECT_EQ(skin.Bitmap(490).origin, BitmapOrigin::kBuiltIn);
    EXPECT_TRUE(NeedsStretch(492, 1, skin.layout));
    EXPECT_FALSE(NeedsStretch(494, 1, skin.layout));
    EXPECT_FALSE(NeedsStretch(490, 400, skin.layout));
    EXPECT_TRUE(NeedsStretch(496, 240, skin.layout));
    EXPECT_NE(LogContents().find("No bitmap created:497"), std::string::npos);
}

TEST_F(Skin, MissingFolderKeepsDefaultsAndServerTitleHidesName) {
    SkinChoice choice;
    choice.server_view = true;
    choice.server_view_folder = "Red";
    choice.profile_as_title = true;
    const SkinDescription skin = LoadSkin(dir_, choice);
    // With no such folder the layout keeps its defaults, except that a profile title zeroes the
    // event name width.
    EXPECT_EQ(skin.folder, dir_ + "/Server/Red/");
    EXPECT_EQ(skin.layout[Element::kEventName].w, 0);
    EXPECT_EQ(skin.layout[Element::kPlay], DefaultRect(Element::kPlay));
    EXPECT_NE(LogContents().find("No ini-file:" + dir_ + "/Server/Red/pos.txt"), std::string::npos);
}

}  // namespace
}  // namespace tavo::ui
