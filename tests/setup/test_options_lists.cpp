#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "setup/model/options_lists.h"
#include "support/temp_dir.h"

namespace tavo::setup {
namespace {

TEST(OptionsLists, ServerViewListsTheSkinFoldersOfTheProgramFolder) {
    test::TempDir dir;
    EXPECT_EQ(ServerViewChoices(dir.path()), (std::vector<std::string>{"Off", "Default"}));
    std::filesystem::create_directories(dir / "Server/studio");
    std::filesystem::create_directories(dir / "Server/big");
    test::WriteFileBytes(dir / "Server/readme.txt", "not a folder");
    const std::vector<std::string> choices = ServerViewChoices(dir.path());
    // Folders come back sorted, so "big" precedes "studio" although it was created later.
    ASSERT_EQ(choices, (std::vector<std::string>{"Off", "Default", "big", "studio"}));

    auto s = std::make_unique<Settings>();
    EXPECT_EQ(ServerViewSelection(*s, choices), 0);
    ChooseServerView(*s, choices, 3);
    EXPECT_EQ(s->ServerView, 1);
    EXPECT_EQ(s->ServerViewFolder, "studio");
    EXPECT_EQ(ServerViewSelection(*s, choices), 3);
    // Choosing "Default" clears the stored folder name; choosing "Off" sets ServerView to 0.
    ChooseServerView(*s, choices, 1);
    EXPECT_EQ(s->ServerViewFolder, "");
    EXPECT_EQ(ServerViewSelection(*s, choices), 1);
    ChooseServerView(*s, choices, 0);
    EXPECT_EQ(s->ServerView, 0);
}

TEST(OptionsLists, NetInterfaceOffersDefaultAndNoLoopback) {
    const std::vector<std::string> choices = NetInterfaceChoices();
    ASSERT_FALSE(choices.empty());
    EXPECT_EQ(choices[0], "Default");
    for (size_t i = 1; i < choices.size(); ++i)
        EXPECT_NE(choices[i].rfind("127.", 0), 0u) << choices[i];
    EXPECT_EQ(NetInterfaceValue("Default"), "0.0.0.0");
    EXPECT_EQ(NetInterfaceValue("192.0.2.4"), "192.0.2.4");
    const std::vector<std::string> fixed = {"Default", "192.0.2.4"};
    EXPECT_EQ(NetInterfaceSelection("192.0.2.4", fixed), 1);
    EXPECT_EQ(NetInterfaceSelection("0.0.0.0", fixed), 0);
    EXPECT_EQ(NetInterfaceSelection("198.51.100.1", fixed), 0);  // address gone
}

}  // namespace
}  // namespace tavo::setup
