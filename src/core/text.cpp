/*
 * Converts text between UTF-16 code units, UTF-8 and wide strings, compares ASCII text without
 * case, cuts event names by character count and formats printf-style text into a std::string. All
 * three converters write code points through AppendUtf8, which emits each one as one to four UTF-8
 * bytes.
 */
#include "core/text.h"

#include <cstdarg>
#include <cstdio>

namespace tavo {
namespace {

// There is no range check here. Surrogate values D800–DFFF are encoded in three bytes like any
// other value below 0x10000. For example, U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cu = in[i];
        if (cu >= 0xD800 && cu <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
            // high surrogate without a following low surrogate falls to the else branch.
            uint32_t cp = 0x10000 + ((cu - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else {
            AppendUtf8(out, cu);  // lone surrogates too, see header
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        auto b0 = static_cast<unsigned char>(in[i]);
        // A byte that does not start a complete sequence keeps U+FFFD with a length of 1. Only
        // that byte is skipped, and the next byte is tried as a new lead byte.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        auto cont = [&](size_t k) {
            return i + k < in.size() && (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        };
        auto at = [&](size_t k) {
            return static_cast<uint32_t>(static_cast<unsigned char>(in[i + k]) & 0x3F);
        };
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0 && cont(1)) {
            cp = ((b0 & 0x1Fu) << 6) | at(1);
            len = 2;
            // Overlong forms are rejected but still consume their whole length. For example, C0 80
            // decodes to 0, which is below 0x80, so it becomes one U+FFFD for both bytes.
            if (cp < 0x80)
                cp = 0xFFFD;
        } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            // Three-byte surrogate forms such as ED A0 80 are not rejected. They come back as the
            // same lone code unit, which lets Utf16ToUtf8's output round-trip.
            cp = ((b0 & 0x0Fu) << 12) | (at(1) << 6) | at(2);
            len = 3;
            if (cp < 0x800)
                cp = 0xFFFD;
        } else if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((b0 & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF)
                cp = 0xFFFD;
        }
        // This is the reverse of the pairing in Utf16ToUtf8: 0x1F600 becomes D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string WideToUtf8(std::wstring_view in) {
    std::string out;
    out.reserve(in.size());
    for (wchar_t wc : in) {
        auto cp = static_cast<uint32_t>(wc);
        // A signed wchar_t that is negative casts to a large unsigned value, so it falls above
        // 0x10FFFF and becomes U+FFFD as well.
        AppendUtf8(out, cp > 0x10FFFF ? 0xFFFD : cp);
    }
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string CutEventName(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    size_t characters = 0;
    size_t cutAt = text.size();  // byte offset of the first character past the kept ones
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes are skipped, so only ASCII and lead bytes are counted. cutAt records
        // where the 254th character starts.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (characters == kEventNameKeepChars)
            cutAt = i;
        ++characters;
    }
    // A name of 254 characters is kept whole. A name of 255 characters keeps its first 253, cut
    // just before a lead byte.
    return std::string(characters > kEventNameLongChars ? text.substr(0, cutAt) : text);
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    // The first call only measures the length and uses up ap, which is why ap2 was copied for the
    // second pass. A format error (n < 0) or empty output returns an empty string.
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // The extra byte lets vsnprintf write its terminating zero into the null slot that
        // std::string keeps after its data.
        std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
    }
    va_end(ap2);
    return out;
}

}  // namespace tavo
