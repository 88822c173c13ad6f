/*
 * Tests JStreamFile: little-endian values, length-prefixed wide and 8-bit texts, open modes that
 * exclude each other, seeks, appending and atomic replacement. The CapturedLogTest fixture
 * supplies Path, WriteBytes, ReadBytes, LogContents and sink_, which records each message box. A
 * short read zero-fills, sets the end flag, logs an EOF line and keeps Good. A real failure clears
 * Good and shows exactly one box.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/log.h"
#include "core/notice.h"
#include "support/captured_log.h"

namespace tavo {
namespace {

class FileStreamTest : public test::CapturedLogTest {};

TEST_F(FileStreamTest, ShortReadFillsZerosSetsEndAndStaysGood) {
    WriteBytes(Path("f"), {1, 2, 3, 4, 5});
    JStreamFile f;
    ASSERT_TRUE(f.Open(Path("f"), true));
    uint8_t head[2];
    f.Read(head, 2);
    uint8_t buf[8];
    std::memset(buf, 0xAA, sizeof buf);
    // Five bytes, two already read, eight asked for: three remain, so the buffer gets 3,4,5 and
    // five zeros. The log records "nr 3 n 8".
    f.Read(buf, 8);
    const uint8_t expected[8] = {3, 4, 5, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(buf, expected, 8));
    EXPECT_TRUE(f.Good());
    EXPECT_TRUE(f.EndReached());
    EXPECT_NE(LogContents().find("EOF nr 3 n 8"), std::string::npos);

    std::memset(buf, 0xAA, sizeof buf);
    // Reading again at the end gives all zeros and logs nr 0. CanRead stays true because reaching
    // the end is not an error.
    f.Read(buf, 4);
    EXPECT_EQ(0, std::memcmp(buf, "\0\0\0\0", 4));
    EXPECT_TRUE(f.CanRead());
    EXPECT_NE(LogContents().find("EOF nr 0 n 4"), std::string::npos);
    EXPECT_TRUE(sink_.boxes.empty());
}

TEST_F(FileStreamTest, ValuesAndTextsHaveTheirByteLayoutAndReadBack) {
    const std::string wide = "a\xC3\xBC\xF0\x9F\x98\x80";  // a, u-umlaut, one surrogate pair
    {
        JStreamFile f;
        ASSERT_TRUE(f.Open(Path("v"), false));
        f.WriteU8(0x12);
        f.WriteU16(0x3456);
        f.WriteI32(-2);
        f.WriteWideText("");
        f.WriteWideText("ab");
        f.WriteWideText(wide);
        f.WriteText8("");
        f.WriteText8("hi");
        EXPECT_TRUE(f.Good());
    }
    // A wide text is a 32-bit unit count, then the UTF-16LE units, then a two-byte zero. It is
    // only the count when empty. An 8-bit text's count includes its zero terminator, so "hi" is 3.
    // U+1F600 becomes the units D83D DE00, so wide has 4 units.
    const std::vector<uint8_t> expected = {
        0x12, 0x56, 0x34, 0xFE, 0xFF, 0xFF, 0xFF,              // byte, 16-bit, 32-bit
        0,    0,    0,    0,                                   // empty wide text: length alone
        2,    0,    0,    0,    'a',  0,    'b',  0, 0,    0,  // length 2 takes 6 bytes
        4,    0,    0,    0,    'a',  0,    0xFC, 0, 0x3D, 0xD8,
        0x00, 0xDE, 0,    0,    0,    0,    0,    0,  // empty 8-bit text
        3,    0,    0,    0,    'h',  'i',  0};
    EXPECT_EQ(ReadBytes(Path("v")), expected);

    JStreamFile f;
    ASSERT_TRUE(f.Open(Path("v"), true));
    uint8_t b = 0;
    uint16_t w = 0;
    int32_t d = 0;
    // t1 and t4 start non-empty to show that reading an empty text overwrites the target.
    std::string t1 = "x", t2, t3, t4 = "x", t5;
    f.ReadU8(b);
    f.ReadU16(w);
    f.ReadI32(d);
    f.ReadWideText(t1);
    f.ReadWideText(t2);
    f.ReadWideText(t3);
    f.ReadText8(t4, 256);
    f.ReadText8(t5, 256);
    EXPECT_EQ(b, 0x12);
    EXPECT_EQ(w, 0x3456);
    EXPECT_EQ(d, -2);
    EXPECT_EQ(t1, "");
    EXPECT_EQ(t2, "ab");
    EXPECT_EQ(t3, wide);
    EXPECT_EQ(t4, "");
    EXPECT_EQ(t5, "hi");
    EXPECT_TRUE(f.CanRead());
    // Reading exactly up to the last byte is not a short read, so the end flag stays clear.
    EXPECT_FALSE(f.EndReached());
}

TEST_F(FileStreamTest, LoneSurrogatesRoundTripThroughTheFile) {
    // Count 2 with the lone high surrogate D800 followed by 'z', then the terminator. Writing the
    // read text back must give identical bytes.
    const std::vector<uint8_t> bytes = {2, 0, 0, 0, 0x00, 0xD8, 'z', 0, 0, 0};
    WriteBytes(Path("in"), bytes);
    std::string text;
    {
        JStreamFile f;
        ASSERT_TRUE(f.Open(Path("in"), true));
        // The scope closes the reader before the output file is written.
        f.ReadWideText(text);
    }
    JStreamFile out;
    ASSERT_TRUE(out.Open(Path("out"), false));
    out.WriteWideText(text);
    out.Close();
    EXPECT_EQ(ReadBytes(Path("out")), bytes);
}

TEST_F(FileStreamTest, HugeTextLengthsReadOnlyWhatTheFileHolds) {
    // Length 0xFFFFFFF0 units but only "hi" follows: no giant buffer, the text keeps what is
    // there, the end bit is set and the stream stays good.
    WriteBytes(Path("w"), {0xF0, 0xFF, 0xFF, 0xFF, 'h', 0, 'i', 0});
    JStreamFile f;
    ASSERT_TRUE(f.Open(Path("w"), true));
    std::string text;
    f.ReadWideText(text);
    EXPECT_EQ(text, "hi");
    EXPECT_TRUE(f.EndReached());
    EXPECT_TRUE(f.CanRead());
    // Only the 4 bytes of "hi" are there, so the short read logs nr 4.
    EXPECT_NE(LogContents().find("EOF nr 4 n "), std::string::npos);

    WriteBytes(Path("n"), {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'});
    JStreamFile g;
    ASSERT_TRUE(g.Open(Path("n"), true));
    g.ReadText8(text, 256);
    EXPECT_EQ(text, "ab");
    EXPECT_TRUE(g.EndReached());
    EXPECT_TRUE(g.CanRead());
}

TEST_F(FileStreamTest, EightBitTextBeyondTheLimitIsSkipped) {
    // Count 10 covers nine letters and the zero. With a limit of 4 the text keeps "abcd" and the
    // rest is skipped, so the next 32-bit read lands on 0x2A, which is 42.
    WriteBytes(Path("t"),
               {10, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0, 0x2A, 0, 0, 0});
    JStreamFile f;
    ASSERT_TRUE(f.Open(Path("t"), true));
    std::string text;
    f.ReadText8(text, 4);
    int32_t next = 0;
    f.ReadI32(next);
    EXPECT_EQ(text, "abcd");
    EXPECT_EQ(next, 42);
    EXPECT_FALSE(f.EndReached());
}

TEST_F(FileStreamTest, ReadingAFileHeldOpenForWritingFails) {
    JStreamFile writer;
    ASSERT_TRUE(writer.Open(Path("busy"), false));
    JStreamFile reader;
    // While one JStreamFile holds the file for writing, opening it for reading fails with one box.
    EXPECT_FALSE(reader.Open(Path("busy"), true));
    EXPECT_FALSE(reader.Good());
    ASSERT_EQ(sink_.boxes.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(sink_.boxes[0].text.rfind("Cannot open file : " + Path("busy"), 0), 0u);
    EXPECT_EQ(sink_.boxes[0].caption, "Error");

    // Once the writer is gone the file opens, and a reader keeps writers out in turn.
    writer.Close();
    EXPECT_TRUE(reader.Open(Path("busy"), true));
    JStreamFile second;
    EXPECT_FALSE(second.Open(Path("busy"), false));
}

TEST_F(FileStreamTest, WritingToAReadStreamDoesNothingAndShowsNothing) {
    WriteBytes(Path("r"), {7, 7});
    JStreamFile f;
    ASSERT_TRUE(f.Open(Path("r"), true));
    // Writes on a stream opened for reading are dropped without clearing Good or showing a box.
    f.WriteI32(0x01020304);
    f.WriteWideText("abc");
    EXPECT_TRUE(f.Good());
    EXPECT_TRUE(sink_.boxes.empty());
    f.Close();
    EXPECT_EQ(ReadBytes(Path("r")), (std::vector<uint8_t>{7, 7}));
}

TEST_F(FileStreamTest, OpenFailuresShowTheirBoxAndLaterReadsKeepTargets) {
    // Each case is a captureless lambda turned into a function pointer, plus the prefix its box
    // must start with.
    struct Case {
        const char* name;
        bool (*open)(JStreamFile&, const std::string& dir);
        std::string boxPrefix;
    };
    const Case cases[] = {
        {"empty path", [](JStreamFile& f, const std::string&) { return f.Open("", true); },
         "CreateFile no filename,read2"},
        {"missing file",
         [](JStreamFile& f, const std::string& d) { return f.Open(d + "/missing", true); },
         "Cannot open file : "},
        {"directory", [](JStreamFile& f, const std::string& d) { return f.Open(d, true); },
         "Cannot open file : "},
        {"parameters, empty",
         [](JStreamFile& f, const std::string&) { return f.OpenWithParameters("", O_RDONLY, 0); },
         "CreateFile no filename,read"},
        {"parameters, missing",
         [](JStreamFile& f, const std::string& d) {
             return f.OpenWithParameters(d + "/missing", O_RDONLY, 0);
         },
         "CreateFile"},
        {"create empty, no name",
         [](JStreamFile& f, const std::string&) { return f.CreateEmpty(""); },
         "CreateFile no filename at append"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_.boxes.clear();
        JStreamFile f;
        EXPECT_FALSE(c.open(f, dir_));
        EXPECT_FALSE(f.Good());
        ASSERT_EQ(sink_.boxes.size(), 1u);
        EXPECT_EQ(sink_.boxes[0].text.rfind(c.boxPrefix, 0), 0u) << sink_.boxes[0].text;
        EXPECT_EQ(sink_.boxes[0].icon, NoticeIcon::kStop);
        // After a failed open, reads leave their targets untouched and Position stays 0, unlike a
        // short read, which zeroes them.
        int32_t kept = 7;
        std::string text = "kept";
        f.ReadI32(kept);
        f.ReadWideText(text);
        EXPECT_EQ(kept, 7);
        EXPECT_EQ(text, "kept");
        EXPECT_EQ(f.Position(), 0);
    }
}

TEST_F(FileStreamTest, ReadErrorZeroesTheBufferAndClearsGood) {
    JStreamFile f;
    // Opening the directory succeeds, but reading it fails, which zeroes the buffer and shows a
    // "ReadFile" box.
    ASSERT_TRUE(f.OpenWithParameters(dir_, O_RDONLY | O_DIRECTORY, 0));
    uint8_t buf[4] = {9, 9, 9, 9};
    f.Read(buf, 4);
    EXPECT_EQ(0, std::memcmp(buf, "\0\0\0\0", 4));
    EXPECT_FALSE(f.Good());
    ASSERT_EQ(sink_.boxes.size(), 1u);
    EXPECT_EQ(sink_.boxes[0].text.rfind("ReadFile", 0), 0u);
}

TEST_F(FileStreamTest, PositionAndSeeks) {
    WriteBytes(Path("p"), {10, 11, 12, 13, 14});
    JStreamFile f;
    // Position is 0 on a stream that was never opened.
    EXPECT_EQ(f.Position(), 0);
    ASSERT_TRUE(f.Open(Path("p"), true));
    uint8_t b = 0;
    f.SeekFromStart(3);
    f.ReadU8(b);
    EXPECT_EQ(b, 13);
    // After reading byte 13 the position is 4, so -3 gives 1. Reading 11 moves it to 2, leaving 5
    // - 2 = 3 bytes.
    f.SeekFromCurrent(-3);
    EXPECT_EQ(f.Position(), 1);
    f.ReadU8(b);
    EXPECT_EQ(b, 11);
    EXPECT_EQ(f.Remaining(), 3);
    // From position 2, -10 would land before the start, so Good clears and a "Position" box is
    // shown.
    f.SeekFromCurrent(-10);
    EXPECT_FALSE(f.Good());
    ASSERT_EQ(sink_.boxes.size(), 1u);
    EXPECT_EQ(sink_.boxes[0].text.rfind("Position", 0), 0u);
}

TEST_F(FileStreamTest, AppendingAddsAtTheEnd) {
    JStreamFile f;
    ASSERT_TRUE(f.OpenAppendOrCreate(Path("a")));  // missing: created
    f.WriteU8(1);
    // Opening for append while still open closes the stream first and logs "Append file not
    // closed", then writes after byte 1.
    ASSERT_TRUE(f.OpenAppend(Path("a")));  // still open: closed first and logged
    f.WriteU8(2);
    f.Close();
    const uint8_t three = 3;
    // AppendBlock takes a path, so it works on the closed stream.
    f.AppendBlock(Path("a"), &three, 1);
    EXPECT_EQ(ReadBytes(Path("a")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_NE(LogContents().find("Append file not closed"), std::string::npos);

    EXPECT_FALSE(f.OpenAppend(Path("no/such/folder")));
    EXPECT_FALSE(f.Good());
    EXPECT_NE(LogContents().find("Append file not opened"), std::string::npos);

    // CreateEmpty truncates the existing file to zero bytes.
    ASSERT_TRUE(f.CreateEmpty(Path("a")));
    EXPECT_TRUE(ReadBytes(Path("a")).empty());
}

TEST_F(FileStreamTest, AtomicReplaceKeepsTheOldFileUnlessEveryWriteSucceeded) {
    WriteBytes(Path("s"), {'o', 'l', 'd'});
    {
        JStreamFile f;
        ASSERT_TRUE(f.OpenAtomicReplace(Path("s"), 0600));
        f.WriteU8('n');
        // flags is public. Clearing kGood makes Close discard the temporary, return false and keep
        // "old".
        f.flags &= ~JStream::kGood;  // as after a failed write
        EXPECT_FALSE(f.Close());
    }
    EXPECT_EQ(ReadBytes(Path("s")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    {
        JStreamFile f;
        ASSERT_TRUE(f.OpenAtomicReplace(Path("s"), 0600));
        f.WriteU8('n');
        EXPECT_TRUE(f.Close());
    }
    EXPECT_EQ(ReadBytes(Path("s")), (std::vector<uint8_t>{'n'}));
    struct stat st {};
    ASSERT_EQ(::stat(Path("s").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary files are left behind.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        // The captured log file sits in the same directory and is not counted.
        if (e.path().filename() != "log.txt")
            ++files;
    }
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace tavo
