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

// The name dialog's text as the event name: the same cut as `tavoctl title` (CutEventName).
std::string EventNameFromEdit(std::string_view text);

}  // namespace tavo::ui
