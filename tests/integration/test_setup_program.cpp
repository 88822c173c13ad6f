// tavo-studio-setup on a log file: the reports are written with no display and nothing of
// the window started; a log it can not read ends with the reason and exit code 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "integration/process.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

TEST(SetupProgram, AnalysesANamedLogWithoutADisplay) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "run 1");
    const std::string log = dir / "run 1/TavoLog.txt";
    std::filesystem::copy_file(std::string(TAVO_TEST_DATA) + "/logs/minute_rule.txt", log);

    // Quoted as the codec's own command line may give it, and without a display.
    auto [code, out] =
        test::RunCommand({TAVO_SETUP_BIN, "\"" + log + "\""}, {{"DISPLAY", ""}, {"TZ", "UTC0"}});
    EXPECT_EQ(code, 0) << out;
    const std::string first = test::ReadFileBytes(dir / "run 1.csv");
    EXPECT_EQ(first.rfind("Date,Time,Duration of connection,End cause,Buffer underrun,SC\n", 0),
              0u);
    EXPECT_NE(first.find(",1:30,Time out,2,1\n"), std::string::npos) << first;
    EXPECT_NE(test::ReadFileBytes(dir / "run 1_connections.csv").find(",2:05\n"),
              std::string::npos);

    std::tie(code, out) = test::RunCommand({TAVO_SETUP_BIN, dir / "gone/tavolog.TXT"}, {});
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.csv"));
}

}  // namespace
}  // namespace tavo
