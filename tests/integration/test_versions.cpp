// One version everywhere: every program's --version, the package changelog and the AppStream
// release name the version CMake's project() gives, so a release bumps it in one place and a
// test names what was forgotten.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "integration/process.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

const std::string kProjectVersion = std::to_string(TAVO_VERSION_MAJOR) + "." +
                                    std::to_string(TAVO_VERSION_MINOR) + "." +
                                    std::to_string(TAVO_VERSION_PATCH);

// The first match of a pattern's group in a file of the source tree ("" when none).
std::string FirstMatch(const std::string& relativePath, const std::string& pattern) {
    const std::string text =
        test::ReadFileBytes(std::string(TAVO_TESTS_DIR) + "/../" + relativePath);
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

TEST(Versions, EveryProgramPrintsTheProjectVersion) {
    const std::pair<const char*, const char*> programs[] = {
        {"tavo-studio", TAVO_STUDIO_BIN},
        {"tavo-studio-setup", TAVO_SETUP_BIN},
        {"tavoctl", TAVOCTL_BIN},
    };
    for (const auto& [name, path] : programs) {
        SCOPED_TRACE(name);
        const auto [code, out] = test::RunCommand({path, "--version"}, {});
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out, std::string(name) + " " + kProjectVersion + "\n");
    }
}

TEST(Versions, PackageFilesNameTheProjectVersion) {
    // "tavo-studio (4.6.22) bookworm; urgency=medium": the newest entry comes first.
    EXPECT_EQ(FirstMatch("debian/changelog", R"(^tavo-studio \(([^)]*)\))"), kProjectVersion);
    EXPECT_EQ(FirstMatch("resources/metainfo/org.tavostudio.TavoStudio.metainfo.xml",
                         R"(<release version="([^"]*)\")"),
              kProjectVersion);
}

}  // namespace
}  // namespace tavo
