#pragma once
// The server's answer to a login or a title update: an HTTP status line and header block, or
// the one-line ICY answer. Answers are read into a fixed buffer; one that does not end within
// it is refused.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavo::streaming {

constexpr size_t kMaxAnswerBytes = 4096;

struct ServerAnswer {
    enum class State { kNeedMore, kComplete, kBad };
    State state = State::kNeedMore;
    int status = 0;  // HTTP status; ICY: 200 for "OK2", 401 for any other line
    // For the log: "401 Authentication Required", the ICY line, or why the answer is bad;
    // printable ASCII only, at most kMaxAnswerText bytes.
    std::string text;
};
constexpr size_t kMaxAnswerText = 80;

// `bytes` is everything received so far.
ServerAnswer ParseHttpAnswer(std::string_view bytes);
ServerAnswer ParseIcyAnswer(std::string_view bytes);

}  // namespace tavo::streaming
