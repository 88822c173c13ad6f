/*
 * Checks the log writer and the error-box helpers against a real file in a temporary folder and a
 * sink that records boxes instead of showing them. Before each test the fixture points the log at
 * TavoLog.txt in that test's own folder and installs the sink. Teardown sets the level back to 0
 * and detaches the sink, so no test leaves logging on for the next. The tests cover which levels
 * are written, the line format, the texts built for system error codes, starting a fresh log, a
 * path that cannot be written, and several threads writing at once.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/log.h"
#include "core/notice.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

// Keeps each box as "caption|text" next to its icon, so a test can compare both without any
// window.
class RecordingSink : public NoticeSink {
  public:
    void ShowBox(const std::string& text, const std::string& caption, NoticeIcon icon) override {
        boxes.push_back(caption + "|" + text);
        icons.push_back(icon);
    }
    std::vector<std::string> boxes;
    std::vector<NoticeIcon> icons;
};

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LogConfig::SetPath(tmp / "TavoLog.txt");
        SetNoticeSink(&sink);
    }
    void TearDown() override {
        LogConfig::SetLevel(0);
        SetNoticeSink(nullptr);
    }
    std::string Text() { return test::ReadFileBytes(tmp / "TavoLog.txt"); }
    // Checks existence, not content: with logging off, the file must not be created at all.
    bool LogExists() { return ::access((tmp / "TavoLog.txt").c_str(), F_OK) == 0; }

    test::TempDir tmp;
    RecordingSink sink;
};

TEST_F(LogTest, LevelFilter) {
    struct Case {
        int configured;
        int level;
        bool written;
    };
    // Going by these rows, a line is written when the configured level is nonzero and the line's
    // level is at most that level. So 1/1 and 4/2 write, 1/2 and 3/4 do not, 2/0 writes, and a
    // configured 0 writes nothing.
    const Case cases[] = {{0, 1, false}, {0, 3, false}, {1, 1, true}, {1, 2, false}, {1, 3, false},
                          {3, 3, true},  {3, 4, false}, {4, 2, true}, {2, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.configured) + "/" + std::to_string(c.level));
        // Deleting first makes LogExists reflect only this row's line.
        DeleteLog();
        LogConfig::SetLevel(c.configured);
        LogAt(c.level, "msg %d", 7);
        EXPECT_EQ(LogExists(), c.written);
    }
}

TEST_F(LogTest, LineFormatUsesTickSpaceTextAndCrLf) {
    LogConfig::SetLevel(3);
    Log("first %s", "line");
    LogAt(3, "two\nparts");
    LogWide(L"wide %ls %d", L"t\u00e9xt", 5);
    std::string text = Text();
    // Each call's line starts with the tick digits and a space. The newline inside "two\nparts"
    // comes out as CRLF with no second tick, and the wide é is written as its two UTF-8 bytes.
    std::regex line(R"(^\d+ first line\r\n\d+ two\r\nparts\r\n\d+ wide t\xC3\xA9xt 5\r\n$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogTest, LevelZeroCreatesNoFileEvenForErrorBoxes) {
    LogConfig::SetLevel(0);
    ShowError("boom");
    errno = 2;
    ShowSystemError("ReadFile");
    EXPECT_FALSE(LogExists());
    EXPECT_EQ(sink.boxes.size(), 2u);  // the boxes are still shown
}

TEST_F(LogTest, SystemErrorTexts) {
    // The listed 12000-range codes get a newline and a fixed phrase instead of the number. Other
    // codes, such as 2 and 12006, get a space and the number, and 2 also gets its system message.
    const std::pair<int, std::string> cases[] = {
        {2, "Cannot open file : x 2 No such file or directory"},
        {12002, "Cannot open file : x\nTimeout"},
        {12007, "Cannot open file : x\nServername not resolved"},
        {12013, "Cannot open file : x\nIncorrect username"},
        {12014, "Cannot open file : x\nIncorrect username or password"},
        {12029, "Cannot open file : x\nCannot connect"},
        {12031, "Cannot open file : x\nConnection lost"},
        {12006, "Cannot open file : x 12006"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(SystemErrorText("Cannot open file : x", code), text);
}

TEST_F(LogTest, ErrorBoxesAreLoggedAndShown) {
    LogConfig::SetLevel(1);
    ShowError("bad thing");
    ShowError("");
    ShowSystemError("WriteFile", 28);
    ShowSystemError("", 12007);
    std::string text = Text();
    EXPECT_NE(text.find(" ERROR\tbad thing\r\n"), std::string::npos);
    EXPECT_NE(text.find(" ERROR\tEMPTY!\r\n"), std::string::npos);
    EXPECT_NE(text.find(" WriteFile 28 No space left on device\r\n"), std::string::npos);
    // With an empty prefix only the tick's space stands before the CRLF, and the phrase follows on
    // its own line.
    EXPECT_NE(text.find(" \r\nServername not resolved\r\n"), std::string::npos);
    ASSERT_EQ(sink.boxes.size(), 4u);
    EXPECT_EQ(sink.boxes[0], "Error|bad thing");
    EXPECT_EQ(sink.icons[0], NoticeIcon::kStop);
}

TEST_F(LogTest, EachRunStartsANewLog) {
    LogConfig::SetLevel(1);
    Log("run one");
    DeleteLog();
    DeleteLog();  // a missing file is no error
    Log("run two");
    std::string text = Text();
    EXPECT_EQ(text.find("run one"), std::string::npos);
    EXPECT_NE(text.find("run two"), std::string::npos);
}

TEST_F(LogTest, UnwritableLogLosesOnlyThatLine) {
    LogConfig::SetLevel(1);
    LogConfig::SetPath(tmp / "missing-folder/TavoLog.txt");
    Log("lost");
    LogConfig::SetPath(tmp / "TavoLog.txt");
    Log("kept");
    EXPECT_NE(Text().find("kept"), std::string::npos);
}

// 4 threads × 200 lines must give 800 complete matches of the line pattern. A line that was split,
// or mixed with another thread's line, would not match and would lower the count.
TEST_F(LogTest, ThreadsWriteWholeLines) {
    LogConfig::SetLevel(1);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Log("thread %d line %d", t, i);
        });
    }
    for (auto& th : threads) th.join();
    std::string text = Text();
    std::regex line(R"(\d+ thread \d line \d+\r\n)");
    auto begin = std::sregex_iterator(text.begin(), text.end(), line);
    EXPECT_EQ(std::distance(begin, std::sregex_iterator()), kThreads * kLines);
}

}  // namespace
}  // namespace tavo
