#pragma once
// The items of an external connection text ("A:G722,M:M,S:48000"): split at commas into name
// and value, quotes around either removed; items without a colon or without a value dropped.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::monitor {

struct ConnectionItem {
    std::string name;
    std::string value;
};

// The text ends at its first zero byte.
std::vector<ConnectionItem> ParseConnectionItems(std::string_view text);

// A plain decimal number (optional sign, digits only) that fits 32 bits; false otherwise, so a
// value is applied whole or not at all.
bool ParseDecimal(std::string_view text, int32_t& out);

}  // namespace tavo::monitor
