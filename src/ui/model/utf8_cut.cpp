/*
 * Cuts UTF-8 text by bytes or by characters, recognising continuation bytes by their 10xxxxxx
 * pattern, so a cut never splits a sequence.
 */
#include "ui/model/utf8_cut.h"

#include "core/text.h"

namespace tavo::ui {

namespace {

bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string CutUtf8Bytes(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    // text[maxBytes] exists since the text is longer. For "aé" (3 bytes) with 2 allowed, byte 2
    // continues the é, so the cut backs to 1 and gives "a".
    size_t end = maxBytes;
    // Step back over the continuation bytes of the character that the cut would split.
    while (end > 0 && IsContinuation(text[end])) --end;
    return std::string(text.substr(0, end));
}

std::string CutUtf8Chars(std::string_view text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsContinuation(text[i]))
            continue;
        if (chars == maxChars)
            return std::string(text.substr(0, i));
        ++chars;
    }
    return std::string(text);
}

std::string EventNameFromEdit(std::string_view text) {
    return CutEventName(text);
}

}  // namespace tavo::ui
