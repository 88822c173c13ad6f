#include "streaming/server_answer.h"

namespace tavo::streaming {
namespace {

// Printable ASCII for the log; anything else shows as '?'.
std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, kMaxAnswerText)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    return out;
}

ServerAnswer Bad(const char* why) {
    ServerAnswer a;
    a.state = ServerAnswer::State::kBad;
    a.text = why;
    return a;
}

bool HasPlainTextType(std::string_view header) {
    std::string lower(header);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower.find("\ncontent-type: text/plain") != std::string::npos;
}

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// The first line without its line end; false while it has not ended.
bool FirstLine(std::string_view bytes, std::string_view& line) {
    const size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos)
        return false;
    line = bytes.substr(0, lf);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

}  // namespace

ServerAnswer ParseHttpAnswer(std::string_view bytes) {
    std::string_view line;
    if (!FirstLine(bytes, line))
        return bytes.size() >= kMaxAnswerBytes ? Bad("status line too long") : ServerAnswer{};
    // "HTTP/1.1 200 OK": version, one space, three digits, then a space and the reason.
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !Digit(line[5]) || line[6] != '.' ||
        !Digit(line[7]) || line[8] != ' ' || !Digit(line[9]) || !Digit(line[10]) ||
        !Digit(line[11]) || (line.size() > 12 && line[12] != ' '))
        return Bad("not an HTTP answer");
    size_t end = bytes.find("\r\n\r\n");
    size_t bodyAt = end + 4;
    if (end == std::string_view::npos) {
        end = bytes.find("\n\n");
        bodyAt = end + 2;
    }
    if (end == std::string_view::npos)
        return bytes.size() >= kMaxAnswerBytes ? Bad("header too long") : ServerAnswer{};
    ServerAnswer a;
    a.state = ServerAnswer::State::kComplete;
    a.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    std::string text(line.substr(9));
    // A refusal in plain text says why in its first body line ("Mountpoint in use").
    if (a.status >= 300 && HasPlainTextType(bytes.substr(0, end))) {
        std::string_view body = bytes.substr(bodyAt);
        body = body.substr(0, body.find_first_of("\r\n"));
        if (!body.empty())
            text += ": " + std::string(body);
    }
    a.text = Printable(text);
    return a;
}

ServerAnswer ParseIcyAnswer(std::string_view bytes) {
    std::string_view line;
    if (!FirstLine(bytes, line))
        return bytes.size() >= kMaxAnswerBytes ? Bad("answer line too long") : ServerAnswer{};
    ServerAnswer a;
    a.state = ServerAnswer::State::kComplete;
    a.status = line == "OK2" ? 200 : 401;
    a.text = Printable(line);
    return a;
}

}  // namespace tavo::streaming
