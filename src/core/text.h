#pragma once
// Text conversions between the program's UTF-8 strings and the UTF-16LE texts of the binary files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavo {

// UTF-16 code units to UTF-8. Unpaired surrogates are kept as their three-byte form so that a
// text read from a file is written back with the same code units.
std::string Utf16ToUtf8(std::u16string_view in);
// The reverse of Utf16ToUtf8; invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view in);
// UTF-32 (wchar_t on Linux) to UTF-8.
std::string WideToUtf8(std::wstring_view in);

// ASCII case-insensitive comparisons, as the file-name and server matching rules need.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// The value of a hexadecimal digit (either case), -1 for any other character.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The live event's name as the name dialog and `tavoctl title` store it: text after a zero
// byte is dropped, and a name of more than 254 characters keeps its first 253 (a character
// being a UTF-8 lead byte with its continuation bytes, so no sequence is split). The name is
// held as a whole string, so the rule counts characters, as the field it stands for did.
constexpr size_t kEventNameKeepChars = 253;
constexpr size_t kEventNameLongChars = 254;
std::string CutEventName(std::string_view text);

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tavo
