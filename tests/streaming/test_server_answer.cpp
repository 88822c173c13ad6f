// Answers of streaming servers, good and bad: every one ends as complete, more needed, or bad,
// and a bad or endless one never goes beyond the answer buffer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "streaming/server_answer.h"

namespace tavo::streaming {
namespace {

using State = ServerAnswer::State;

// One row of the answer table: icy picks ParseIcyAnswer over ParseHttpAnswer, bytes are what came
// from the server, and state, status and text are what the parse must give for them.
struct AnswerCase {
    const char* name;
    bool icy;
    std::string bytes;
    State state;
    // Checked only when state is kComplete, so rows that end as kNeedMore or kBad carry 0 here.
    int status;
    const char* text;
};

// Gives gtest the row's name for its output, so a failure does not print the bytes, which can be
// binary or kMaxAnswerBytes of filler.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, Parse) {
    const AnswerCase& c = GetParam();
    const ServerAnswer a = c.icy ? ParseIcyAnswer(c.bytes) : ParseHttpAnswer(c.bytes);
    EXPECT_EQ(a.state, c.state);
    if (c.state == State::kComplete) {
        EXPECT_EQ(a.status, c.status);
    }
    // Text is compared in every state: empty for kNeedMore, the reason for kBad, and status plus
    // reason for kComplete, with a plain-text body of an error appended after a colon.
    EXPECT_EQ(a.text, c.text);
    // Holds for every row, including those built on kLong, so no input makes the text outgrow its
    // limit.
    EXPECT_LE(a.text.size(), kMaxAnswerText);
}

// Exactly kMaxAnswerBytes of filler: after a status line or a first header line the total passes
// the buffer, so those rows must end as kBad rather than wait for more as kNeedMore.
const std::string kLong(kMaxAnswerBytes, 'x');

// The last argument names each instance after its row, giving names such as
// Table/Answers.Parse/Ok; row names must therefore be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(
        AnswerCase{"Ok", false, "HTTP/1.0 200 OK\r\n\r\n", State::kComplete, 200, "200 OK"},
        AnswerCase{"Continue", false, "HTTP/1.1 100 Continue\r\n\r\n", State::kComplete, 100,
                   "100 Continue"},
        AnswerCase{"Unauthorised", false,
                   "HTTP/1.0 401 Authentication Required\r\nContent-Type: text/html\r\n\r\n<h1>",
                   State::kComplete, 401, "401 Authentication Required"},
        AnswerCase{"MountInUse", false, "HTTP/1.0 403 Mountpoint in use\r\n\r\n", State::kComplete,
                   403, "403 Mountpoint in use"},
        AnswerCase{"ReasonInPlainTextBody", false,
                   "HTTP/1.0 403 Forbidden\r\nServer: x\r\nContent-Type: text/plain; "
                   "charset=utf-8\r\n\r\nMountpoint in use",
                   State::kComplete, 403, "403 Forbidden: Mountpoint in use"},
        AnswerCase{"BodyOfOkIgnored", false,
                   "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello\r\n", State::kComplete,
                   200, "200 OK"},
        AnswerCase{"BareLineFeeds", false, "HTTP/1.0 405 Method Not Allowed\n\n", State::kComplete,
                   405, "405 Method Not Allowed"},
        AnswerCase{"NoReason", false, "HTTP/1.1 501\r\n\r\n", State::kComplete, 501, "501"},
        AnswerCase{"HeadersNotEnded", false, "HTTP/1.0 200 OK\r\nServer: x\r\n", State::kNeedMore,
                   0, ""},
        AnswerCase{"StatusLineNotEnded", false, "HTTP/1.0 20", State::kNeedMore, 0, ""},
        AnswerCase{"Empty", false, "", State::kNeedMore, 0, ""},
        AnswerCase{"Garbage", false, std::string("\x00\xFF\x13garbage\n", 11), State::kBad, 0,
                   "not an HTTP answer"},
        AnswerCase{"BadDigits", false, "HTTP/1.0 2x0 OK\r\n\r\n", State::kBad, 0,
                   "not an HTTP answer"},
        AnswerCase{"NoSpaceAfterStatus", false, "HTTP/1.0 2000\r\n\r\n", State::kBad, 0,
                   "not an HTTP answer"},
        AnswerCase{"HugeStatusLine", false, "HTTP/1.0 200 " + kLong, State::kBad, 0,
                   "status line too long"},
        AnswerCase{"EndlessHeaders", false, "HTTP/1.0 200 OK\r\n" + kLong, State::kBad, 0,
                   "header too long"},
        AnswerCase{"ReasonMadePrintable", false, "HTTP/1.0 400 B\x01\xC3\xA9\r\n\r\n",
                   State::kComplete, 400, "400 B???"},
        AnswerCase{"IcyOk", true, "OK2\r\nicy-caps:11\r\n\r\n", State::kComplete, 200, "OK2"},
        AnswerCase{"IcyOkBareLineFeed", true, "OK2\n", State::kComplete, 200, "OK2"},
        AnswerCase{"IcyInvalidPassword", true, "invalid password\r\n", State::kComplete, 401,
                   "invalid password"},
        AnswerCase{"IcyNotEnded", true, "OK", State::kNeedMore, 0, ""},
        AnswerCase{"IcyNoLineEnd", true, kLong, State::kBad, 0, "answer line too long"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::streaming
