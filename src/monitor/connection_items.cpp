/*
 * Splits a comma-separated list of key:value items into ConnectionItem pairs, and parses signed
 * decimal text into an int32_t.
 */
#include "monitor/connection_items.h"

#include <charconv>

namespace tavo::monitor {
namespace {

// One quote is removed at each end independently, so "\"a" gives "a".
std::string_view Unquoted(std::string_view t) {
    if (!t.empty() && t.front() == '"')
        t.remove_prefix(1);
    if (!t.empty() && t.back() == '"')
        t.remove_suffix(1);
    return t;
}

}  // namespace

// Each item splits at its first colon, so values may contain colons, and blanks are not trimmed.
// For example, a:1,"b":"x",c,d: gives {a,1} and {b,x}; c has no colon and d has an empty value, so
// both are dropped.
std::vector<ConnectionItem> ParseConnectionItems(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<ConnectionItem> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = Unquoted(item.substr(colon + 1));
            if (!value.empty())
                items.push_back({std::string(Unquoted(item.substr(0, colon))), std::string(value)});
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return items;
}

bool ParseDecimal(std::string_view text, int32_t& out) {
    // The '+' is stripped because from_chars does not accept it. On trailing text or overflow the
    // function returns false and leaves out unchanged.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    out = v;
    return true;
}

}  // namespace tavo::monitor
