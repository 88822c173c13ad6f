/*
 * Tests ReplaceFileAtomically, WriteFully and WriteFullyAt against the real file system. SetUp
 * gives each test its own empty directory and TearDown removes it. Because of that, counting
 * directory entries shows exactly what a call left behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/file_ops.h"

namespace tavo {
namespace {

namespace fs = std::filesystem;

class FileOpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tavo_fileops_XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside tmpl's own buffer, so dir_ is read from tmpl only
        // after the call succeeds.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

TEST_F(FileOpsTest, ReplacementLeavesTheNewFileWholeWithItsModeAndNoTemporaries) {
    const fs::path path = dir_ / "list.csv";
    // The old text is longer than the new one, so any bytes left over from it would show in the
    // read below.
    std::ofstream(path) << "old contents that are longer than the new";
    const std::string data = "new";
    ASSERT_EQ(ReplaceFileAtomically(path.string(), data.data(), data.size(), 0600), 0);
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A count of one means the target is the only entry, so no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FileOpsTest, AFailedReplacementLeavesNothingBehind) {
    const fs::path path = dir_ / "missing" / "project.tpr";
    // The missing parent is reported as the ENOENT return value and is not created.
    EXPECT_EQ(ReplaceFileAtomically(path.string(), "x", 1, 0644), ENOENT);
    EXPECT_FALSE(fs::exists(path.parent_path()));
    EXPECT_FALSE(PathExists(path.string()));
    EXPECT_TRUE(PathExists(dir_.string()));
}

TEST_F(FileOpsTest, AFullDiskIsReportedNotTakenAsWritten) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    const char bytes[16] = {};
    // Writes to /dev/full fail with ENOSPC, and WriteFully returns that errno. A zero-length write
    // returns 0 without touching the descriptor's error.
    EXPECT_EQ(WriteFully(fd, bytes, sizeof bytes), ENOSPC);
    EXPECT_EQ(WriteFully(fd, bytes, 0), 0);
    ::close(fd);
}

TEST_F(FileOpsTest, WritesAtAnOffsetLeaveTheRestAndThePosition) {
    const fs::path path = dir_ / "take.wav";
    std::ofstream(path) << "abcdefgh";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(WriteFullyAt(fd, "XY", 2, 3), 0);
    // WriteFullyAt leaves the file offset at 0. Trace: "abcdefgh" becomes "abcXYfgh", then
    // WriteFully puts Z at offset 0, giving "ZbcXYfgh".
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ASSERT_EQ(WriteFully(fd, "Z", 1), 0);
    ::close(fd);
    EXPECT_EQ(Read(path), "ZbcXYfgh");
}

}  // namespace
}  // namespace tavo
