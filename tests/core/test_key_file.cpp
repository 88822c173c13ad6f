#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/key_file.h"

namespace tavo {
namespace {

namespace fs = std::filesystem;

class KeyFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tavo_keyfile_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "size.txt").string();
    }
    void TearDown() override {
        chmod(dir_.c_str(), 0700);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Put(const std::string& bytes) {
        std::ofstream f(path_, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    std::string Get() const {
        std::ifstream f(path_, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(KeyFileTest, MissingFileReadsDefaultAndWriteCreatesIt) {
    EXPECT_EQ(ReadKeyInt("Pos", "x", -7, path_), -7);
    WriteKeyInt("Pos", "x", 5, path_);
    EXPECT_EQ(Get(), "\r\n[Pos]\r\nx=5\r\n");
    EXPECT_EQ(ReadKeyInt("Pos", "x", -7, path_), 5);
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(KeyFileTest, ReadsValues) {
    struct Case {
        const char* content;
        const char* section;
        const char* key;
        int expected;
    };
    const Case cases[] = {
        // Header and entry on one line are still two words.
        {"[Pos] x=5", "Pos", "x", 5},
        // Hand-written layout: tabs, indentation, LF only, no final line break.
        {"  [Size]\n\tSizeable=1\n   Height=200\n[Pos]\tx=-12   y=+30", "Pos", "y", 30},
        {"  [Size]\n\tSizeable=1\n   Height=200\n[Pos]\tx=-12   y=+30", "Pos", "x", -12},
        {"  [Size]\n\tSizeable=1\n   Height=200\n[Pos]\tx=-12   y=+30", "Size", "Height", 200},
        // Prefix match: the first word that begins with the key wins.
        {"[Size]\r\nHeightmax=3\r\nHeight=200\r\n", "Size", "Height", 3},
        // A key with "=" behind it avoids the prefix trap.
        {"[Size]\r\nHeightmax=3\r\nHeight=200\r\n", "Size", "Height=", 200},
        // Case counts for section and key.
        {"[pos]\r\nx=5\r\n", "Pos", "x", -1},
        {"[Pos]\r\nX=5\r\n", "Pos", "x", -1},
        // The key of another section is not taken.
        {"[Pos]\r\ny=1\r\n[StatusPos]\r\nx=9\r\n", "Pos", "x", -1},
        {"[Pos]\r\ny=1\r\n[StatusPos]\r\nx=9\r\n", "StatusPos", "x", 9},
        // The header must be the whole word.
        {"[Pos]x=5\r\n", "Pos", "x", -1},
        {"x[Pos] x=5\r\n", "Pos", "x", -1},
        // Entry without "=", or without a number after it, gives the default.
        {"[Pos] x 5", "Pos", "x", -1},
        {"[Pos] x=abc", "Pos", "x", -1},
        {"[Pos] x=", "Pos", "x", -1},
        {"[Pos] x=-", "Pos", "x", -1},
        // Read like "%d": digits up to the first other character.
        {"[Pos] x=42px", "Pos", "x", 42},
        {"[Pos] xy=1=2", "Pos", "x", 1},
        // Out-of-range values saturate instead of wrapping.
        {"[Pos] x=99999999999999999999", "Pos", "x", INT_MAX},
        {"[Pos] x=-2147483648", "Pos", "x", INT_MIN},
        {"[Pos] x=-99999999999", "Pos", "x", INT_MIN},
        {"", "Pos", "x", -1},
        {"[Pos]", "Pos", "x", -1},
    };
    for (const Case& c : cases) {
        Put(c.content);
        EXPECT_EQ(ReadKeyInt(c.section, c.key, -1, path_), c.expected)
            << "content: " << c.content << " key: " << c.key;
    }
}

TEST_F(KeyFileTest, WritesInPlace) {
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        int value;
        const char* after;
    };
    const Case cases[] = {
        // Missing key goes before the next section header.
        {"\r\n[Pos]\r\nx=5\r\n\r\n[StatusPos]\r\nx=1\r\n", "Pos", "y", 7,
         "\r\n[Pos]\r\nx=5\r\ny=7\r\n\r\n[StatusPos]\r\nx=1\r\n"},
        // Existing key is replaced: one x line remains.
        {"\r\n[Pos]\r\nx=5\r\ny=7\r\n", "Pos", "x", -20, "\r\n[Pos]\r\nx=-20\r\ny=7\r\n"},
        // Missing key at the end of the last section.
        {"\r\n[Pos]\r\nx=5\r\n", "Pos", "y", 0, "\r\n[Pos]\r\nx=5\r\ny=0\r\n"},
        // Hand-written layout is normalised to one word per line on the first rewrite.
        {"[Size] Sizeable=1\tHeight=200\n  [Pos] x=3", "Pos", "y", 4,
         "\r\n[Size]\r\nSizeable=1\r\nHeight=200\r\n\r\n[Pos]\r\nx=3\r\ny=4\r\n"},
        // A missing section is appended; the existing bytes stay exactly as they were.
        {"[Size] Height=200", "Pos", "x", 5, "[Size] Height=200\r\n[Pos]\r\nx=5\r\n"},
        // A value that is not a number is replaced like any entry.
        {"\r\n[Pos]\r\nx=abc\r\n", "Pos", "x", 1, "\r\n[Pos]\r\nx=1\r\n"},
        // The prefix rule holds for writing too: the first word beginning with the key is it.
        {"\r\n[Size]\r\nHeightmax=3\r\nHeight=200\r\n", "Size", "Height", 90,
         "\r\n[Size]\r\nHeight=90\r\nHeight=200\r\n"},
        // Only the first section of that name is looked at.
        {"\r\n[Pos]\r\nx=1\r\n\r\n[Pos]\r\ny=2\r\n", "Pos", "y", 3,
         "\r\n[Pos]\r\nx=1\r\ny=3\r\n\r\n[Pos]\r\ny=2\r\n"},
    };
    for (const Case& c : cases) {
        Put(c.before);
        WriteKeyInt(c.section, c.key, c.value, path_);
        EXPECT_EQ(Get(), c.after) << "before: " << c.before;
        EXPECT_EQ(ReadKeyInt(c.section, c.key, -12345, path_), c.value) << "before: " << c.before;
    }
}

TEST_F(KeyFileTest, SizeFileRoundTrip) {
    WriteKeyInt("Size", "Sizeable", 1, path_);
    WriteKeyInt("Size", "Height", 270, path_);
    WriteKeyInt("Pos", "x", 100, path_);
    WriteKeyInt("Pos", "y", 50, path_);
    WriteKeyInt("StatusPos", "x", 100, path_);
    WriteKeyInt("Pos", "x", INT_MIN, path_);
    EXPECT_EQ(Get(),
              "\r\n[Size]\r\nSizeable=1\r\nHeight=270\r\n"
              "\r\n[Pos]\r\nx=-2147483648\r\ny=50\r\n"
              "\r\n[StatusPos]\r\nx=100\r\n");
    EXPECT_EQ(ReadKeyInt("Pos", "x", 0, path_), INT_MIN);
    EXPECT_EQ(ReadKeyInt("StatusPos", "y", 8, path_), 8);
}

TEST_F(KeyFileTest, LongWordsAreSafe) {
    const std::string longSection(5000, 'S');
    const std::string longKey(3000, 'k');
    const std::string junk(100000, 'j');
    Put("[" + longSection + "] " + junk + " " + longKey + "=77 " + junk);
    EXPECT_EQ(ReadKeyInt(longSection, longKey, -1, path_), 77);
    WriteKeyInt(longSection, longKey, 78, path_);
    EXPECT_EQ(ReadKeyInt(longSection, longKey, -1, path_), 78);
    EXPECT_EQ(Get().size(),
              2 + longSection.size() + 4 + junk.size() + 2 + longKey.size() + 5 + junk.size() + 2);
}

// Runs `body` without the power to ignore file permissions: directly for a normal user, in a
// child switched to "nobody" when the tests run as root. Returns the body's result.
bool RunUnprivileged(const fs::path& tree, const std::function<bool()>& body) {
    if (geteuid() != 0)
        return body();
    constexpr uid_t kNobody = 65534;
    for (const auto& e : fs::recursive_directory_iterator(tree)) {
        if (lchown(e.path().c_str(), kNobody, kNobody) != 0)
            return false;
    }
    if (lchown(tree.c_str(), kNobody, kNobody) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(KeyFileTest, UnwritableKeepsOldContent) {
    const std::string old = "[Pos] x=5";
    Put(old);
    const std::string missing = (dir_ / "sub" / "size.txt").string();
    fs::create_directory(dir_ / "sub");
    const std::string path = path_;
    const fs::path dir = dir_;

    bool ok = RunUnprivileged(dir_, [&] {
        // Read-only folder: the temporary file cannot be made.
        if (chmod(dir.c_str(), 0500) != 0)
            return false;
        WriteKeyInt("Pos", "y", 7, path);
        WriteKeyInt("Size", "Height", 7, path);
        bool kept = ReadKeyInt("Pos", "x", -1, path) == 5 &&
                    ReadKeyInt("Pos", "y", -1, path) == -1 &&
                    ReadKeyInt("Size", "Height", -1, path) == -1;
        if (chmod(dir.c_str(), 0700) != 0)
            return false;
        // A read-only file in a writable folder stays as it is, too.
        if (chmod(path.c_str(), 0400) != 0)
            return false;
        WriteKeyInt("Pos", "x", 6, path);
        kept = kept && ReadKeyInt("Pos", "x", -1, path) == 5;
        if (chmod(path.c_str(), 0600) != 0)
            return false;
        // A missing file in a read-only folder is not created.
        if (chmod((dir / "sub").c_str(), 0500) != 0)
            return false;
        WriteKeyInt("Pos", "x", 6, missing);
        kept = kept && access(missing.c_str(), F_OK) != 0;
        return chmod((dir / "sub").c_str(), 0700) == 0 && kept;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(Get(), old);
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(KeyFileTest, BlockedTempFileKeepsOldContent) {
    // Something that is not a file in the way of the temporary file, with any privileges.
    const std::string old = "[Pos] x=5";
    Put(old);
    fs::create_directory(path_ + ".tmp");
    fs::create_directory(path_ + ".tmp/inside");
    WriteKeyInt("Pos", "x", 6, path_);
    WriteKeyInt("Other", "x", 6, path_);
    EXPECT_EQ(Get(), old);
    EXPECT_TRUE(fs::is_directory(path_ + ".tmp/inside"));
}

TEST_F(KeyFileTest, RewriteKeepsPermissionsAndReplacesStaleTemp) {
    Put("[Pos] x=5");
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    // A leftover temporary file, even a link pointing elsewhere, must not receive the data.
    const std::string victim = (dir_ / "victim").string();
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(symlink(victim.c_str(), (path_ + ".tmp").c_str()), 0);

    WriteKeyInt("Pos", "x", 6, path_);
    EXPECT_EQ(ReadKeyInt("Pos", "x", -1, path_), 6);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::ifstream v(victim);
    std::string victimText;
    v >> victimText;
    EXPECT_EQ(victimText, "keep");
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(KeyFileTest, NonRegularPathsGiveDefault) {
    // A folder or a FIFO in place of the file must neither hang nor be replaced.
    fs::create_directory(dir_ / "folder");
    const std::string folder = (dir_ / "folder").string();
    EXPECT_EQ(ReadKeyInt("Pos", "x", 3, folder), 3);
    WriteKeyInt("Pos", "x", 4, folder);
    EXPECT_TRUE(fs::is_directory(folder));

    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadKeyInt("Pos", "x", 3, fifo), 3);
    WriteKeyInt("Pos", "x", 4, fifo);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
}  // namespace tavo
