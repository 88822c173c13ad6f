// Streaming-server answers from the fuzzer: the HTTP and ICY parsers take any bytes, fed whole
// and in growing prefixes as a socket delivers them; a verdict never goes back to "more
// needed" once given, and what they keep for the log stays short and printable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "streaming/server_answer.h"

namespace {

using tavo::streaming::ServerAnswer;

void Check(const ServerAnswer& a) {
    if (a.text.size() > tavo::streaming::kMaxAnswerText)
        abort();
    for (char c : a.text)
        if (c < 0x20 || c > 0x7E)
            abort();
    if (a.state == ServerAnswer::State::kComplete && (a.status < 0 || a.status > 999))
        abort();
    if (a.state == ServerAnswer::State::kNeedMore && (!a.text.empty() || a.status != 0))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::streaming;
    // The connection never hands over more than its buffer holds.
    if (size > kMaxAnswerBytes)
        size = kMaxAnswerBytes;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (auto parse : {&ParseHttpAnswer, &ParseIcyAnswer}) {
        const ServerAnswer whole = parse(bytes);
        Check(whole);
        bool decided = false;
        for (size_t n = 0; n <= size; n += 1 + n / 8) {
            const ServerAnswer part = parse(bytes.substr(0, n));
            Check(part);
            if (decided && part.state == ServerAnswer::State::kNeedMore)
                abort();
            decided = part.state != ServerAnswer::State::kNeedMore;
        }
        if (size == kMaxAnswerBytes && whole.state == ServerAnswer::State::kNeedMore)
            abort();  // a full buffer always ends in a verdict
    }
    return 0;
}
