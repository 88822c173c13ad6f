// The settings argument of the two programs: an empty one (or one of quotes and spaces only)
// would make "/" the settings folder; both programs refuse it before they read or write
// anything.
#include <gtest/gtest.h>

#include <filesystem>

#include "integration/studio_fixture.h"

namespace tavo {
namespace {

class CommandLine : public test::StudioTest {};

TEST_F(CommandLine, AnEmptySettingsArgumentIsRefused) {
    const std::vector<std::vector<std::string>> starts = {
        {TAVO_STUDIO_BIN, "--headless"},
        {TAVO_SETUP_BIN},
    };
    for (const auto& start : starts) {
        for (const char* argument : {"", "\"\"", " "}) {
            SCOPED_TRACE(start[0] + " [" + argument + "]");
            std::vector<std::string> argv = start;
            argv.push_back(argument);
            const auto [code, out] = test::RunCommand(argv, env);
            EXPECT_EQ(code, 2) << out;
            EXPECT_NE(out.find("the settings argument is empty"), std::string::npos) << out;
        }
    }
    // Nothing was created: not the default folder, not one at the root.
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "config"));
    EXPECT_FALSE(std::filesystem::exists("/Vemo2Ini.sup"));
}

}  // namespace
}  // namespace tavo
