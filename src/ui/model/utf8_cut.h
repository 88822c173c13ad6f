#pragma once
// Cutting UTF-8 texts to the fixed lengths of the dialogs' text fields: by whole characters,
// never inside a multibyte sequence.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavo::ui {

// The longest prefix of `text` of at most `maxBytes` bytes that ends at a character boundary.
std::string CutUtf8Bytes(std::string_view text, size_t maxBytes);

// The first `maxChars` characters of `text` (a character being a lead byte with its
// continuation bytes).
std::string CutUtf8Chars(std::string_view text, size_t maxChars);

// The event name field holds 255 bytes and a terminating zero. The name dialog's rule on it: a
// text longer than 254 bytes keeps its first 253 (fewer when a character would be split); text
// after a zero byte is dropped.
constexpr size_t kEventNameKeepBytes = 253;
constexpr size_t kEventNameLongBytes = 254;
std::string EventNameFromEdit(std::string_view text);

}  // namespace tavo::ui
