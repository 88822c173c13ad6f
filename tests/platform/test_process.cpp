/*
 * Checks the process helpers against the running system: the path of the executable is compared
 * with /proc/self/exe, FolderOf is checked on a table of paths, and SpawnProgram is run against
 * real programs. The SpawnTest fixture gives each spawn test a new temporary folder made in SetUp
 * and removed in TearDown. Children write their results into that folder, and the tests poll for
 * files and /proc entries with a 5 s limit because SpawnProgram returns before the child has
 * finished.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"

namespace tavo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProcessTest, ProgramFilePathIsThisTestBinary) {
    std::string self = ProgramFilePath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.front(), '/');
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
    // FolderOf keeps the trailing slash, so appending the bare file name must rebuild the full
    // path exactly.
    EXPECT_EQ(FolderOf(self) + fs::path(self).filename().string(), self);
}

TEST(ProcessTest, FolderOf) {
    struct Case {
        const char* path;
        const char* folder;
    } const cases[] = {
        {"/opt/tavo/bin/tavo-studio", "/opt/tavo/bin/"},
        {"/tavo", "/"},
        {"/opt/tavo/", "/opt/tavo/"},
        {"tavo", ""},
        {"", ""},
        {"rel/dir/file.sup", "rel/dir/"},
    };
    // The folder always ends in a slash, a path that already ends in one comes back whole, and a
    // path with no slash gives an empty folder.
    for (const Case& c : cases) EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
}

TEST(ProcessTest, MachineClassIsCurrent) {
    EXPECT_EQ(MachineClass(), 2);
}

class SpawnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tavo_spawn_XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place in tmpl's buffer, so after success tmpl names the
        // created folder; on failure it returns null and the ASSERT ends SetUp.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during TearDown.
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(SpawnTest, StartsProgramWithArgumentsAndReapsIt) {
    EXPECT_TRUE(SpawnProgram("/bin/true", {}));
    // The child writes its pid and its arguments; arguments reach it unchanged (no shell).
    const std::string out = (dir_ / "out").string();
    // The space, semicolon, $HOME and quotes would be split or expanded by a shell, so getting the
    // string back unchanged shows the argument went straight to argv.
    const std::string arg = "a b;$HOME 'q'";
    ASSERT_TRUE(SpawnProgram(
        "/bin/sh",
        {"-c", "printf '%s\\n%s' \"$$\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", out, arg}));
    auto start = std::chrono::steady_clock::now();
    while (!fs::exists(out) && std::chrono::steady_clock::now() - start < 5s)
        std::this_thread::sleep_for(5ms);
    std::ifstream f(out);
    std::string pidText, got;
    std::getline(f, pidText);
    std::getline(f, got);
    EXPECT_EQ(got, arg);
    ASSERT_FALSE(pidText.empty());
    // Once it has ended it is reaped: no zombie entry stays in /proc.
    const std::string procEntry = "/proc/" + pidText;
    start = std::chrono::steady_clock::now();
    // A zombie keeps its /proc entry until it is reaped, so the entry vanishing within 5 s shows
    // that SpawnProgram's side collected the exit status.
    while (fs::exists(procEntry) && std::chrono::steady_clock::now() - start < 5s) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(fs::exists(procEntry));
}

TEST_F(SpawnTest, ProgramThatCannotStartGivesFalse) {
    EXPECT_FALSE(SpawnProgram((dir_ / "missing").string(), {}));
    EXPECT_FALSE(SpawnProgram("", {}));
    // Not executable.
    const std::string plain = (dir_ / "plain").string();
    std::ofstream(plain) << "#!/bin/sh\n";
    chmod(plain.c_str(), 0644);
    EXPECT_FALSE(SpawnProgram(plain, {}));  // not even root may run a file without x bits
    // A folder.
    EXPECT_FALSE(SpawnProgram(dir_.string(), {}));
    // No PATH search: a bare name is not looked up.
    EXPECT_FALSE(SpawnProgram("true", {}));
}

}  // namespace
}  // namespace tavo::platform
