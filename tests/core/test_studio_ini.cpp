/*
 * Checks StudioIni, which parses INI text into sections whose section and key names match without
 * regard to case. Get returns an optional value, and GetString and GetInt fall back to a given
 * default. Set and Remove rewrite only the lines they touch and leave the rest of Text() alone.
 * Save writes an owner-only file that Load reads back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/studio_ini.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

// The file is read in binary so saved bytes can be compared exactly with Text(), line ends
// included.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sample text with CRLF line ends, ";" and "#" comment lines, a blank line, a trailing blank after
// a value, a repeated Listen key and a line without "=".
constexpr char kFile[] =
    "; written by hand\r\n"
    "[Audio]\r\n"
    "LowLatency = 1 \r\n"
    "\r\n"
    "[web]\r\n"
    "# the page\r\n"
    "Listen=0.0.0.0:8080\r\n"
    "Password=$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA\r\n"
    "Listen=ignored\r\n"
    "novalue\r\n";

// "1 " reads as "1", so values are trimmed. Comment lines and lines without "=" are not keys, and
// an unknown section or key gives nullopt.
TEST(StudioIniTest, ReadsSectionsAndKeysWithoutRegardToCase) {
    const StudioIni ini = StudioIni::Parse(kFile);
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    for (const Case& c : {
             Case{"Audio", "LowLatency", "1"},
             Case{"AUDIO", "lowlatency", "1"},
             Case{"Web", "Listen", "0.0.0.0:8080"},  // the first of two wins
             Case{"Web", "Password", "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA"},
             Case{"Web", "LowLatency", std::nullopt},  // another section's key
             Case{"Web", "novalue", std::nullopt},
             Case{"Web", "# the page", std::nullopt},
             Case{"Snmp", "AgentX", std::nullopt},
         }) {
        EXPECT_EQ(ini.Get(c.section, c.key), c.value) << c.section << " " << c.key;
    }
    EXPECT_EQ(ini.GetString("Snmp", "AgentX", "def"), "def");
}

// Only a whole, optionally signed number counts; an empty value, trailing letters, a number too
// large for int, a missing key and empty text all give the default 7.
TEST(StudioIniTest, NumbersAreWholeOrTheDefault) {
    struct Case {
        const char* text;
        int value;
    };
    for (const Case& c :
         {Case{"[A]\nN=12\n", 12}, Case{"[A]\nN=-3\n", -3}, Case{"[A]\nN=\n", 7},
          Case{"[A]\nN=1x\n", 7}, Case{"[A]\nN=99999999999\n", 7}, Case{"[A]\n", 7}, Case{"", 7}}) {
        EXPECT_EQ(StudioIni::Parse(c.text).GetInt("A", "N", 7), c.value) << c.text;
    }
}

// Set replaces a value in place and writes the key as spelled in the call ("LISTEN=b"). A new key
// goes after the section's last key, before its blank line. A missing section is added at the end
// after a blank line, and the value is trimmed. Remove drops every matching key in that section
// only.
TEST(StudioIniTest, SetAndRemoveKeepEveryOtherLine) {
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        const char* value;  // null: remove
        const char* after;
    };
    for (const Case& c : {
             Case{"; c\n[Web]\nListen=a\n[Audio]\nX=1\n", "web", "LISTEN", "b",
                  "; c\n[Web]\nLISTEN=b\n[Audio]\nX=1\n"},
             Case{"[Web]\nListen=a\n\n[Audio]\nX=1\n", "Web", "Key", "/k.pem",
                  "[Web]\nListen=a\nKey=/k.pem\n\n[Audio]\nX=1\n"},
             Case{"[Audio]\nX=1\n", "Web", "Listen", " 127.0.0.1:8080 ",
                  "[Audio]\nX=1\n\n[Web]\nListen=127.0.0.1:8080\n"},
             Case{"", "Web", "Listen", "", "[Web]\nListen=\n"},
             Case{"[Web]\n", "Web", "Listen", "x", "[Web]\nListen=x\n"},
             Case{"[Web]\nA=1\nB=2\nA=3\n[X]\nA=4\n", "Web", "A", nullptr,
                  "[Web]\nB=2\n[X]\nA=4\n"},
         }) {
        StudioIni ini = StudioIni::Parse(c.before);
        if (c.value)
            ini.Set(c.section, c.key, c.value);
        else
            ini.Remove(c.section, c.key);
        EXPECT_EQ(ini.Text(), c.after) << c.before;
    }
}

// A missing file loads as empty text. Save creates the file with mode 0600, its bytes equal
// Text(), and it fails when the folder does not exist.
TEST(StudioIniTest, SavesOwnerOnlyAndLoadsBack) {
    test::TempDir tmp;
    const std::string path = tmp / "studio.ini";
    EXPECT_EQ(StudioIni::Load(path).Text(), "");  // no file yet
    StudioIni ini = StudioIni::Parse(kFile);
    ini.Set("Web", "Listen", "[::]:8443");
    ASSERT_TRUE(ini.Save(path));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const StudioIni back = StudioIni::Load(path);
    EXPECT_EQ(back.Get("Web", "Listen"), "[::]:8443");
    EXPECT_EQ(back.Get("Audio", "LowLatency"), "1");
    EXPECT_EQ(ReadFile(path), ini.Text());
    // A folder that does not exist: refused, nothing written.
    EXPECT_FALSE(ini.Save(tmp / "missing/studio.ini"));
}

}  // namespace
}  // namespace tavo
