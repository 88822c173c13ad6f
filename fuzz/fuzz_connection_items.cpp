// External connection texts from the fuzzer: the item split and the number reader take any
// bytes; items keep to the text's bytes and every value is non-empty.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "monitor/connection_items.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::monitor;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t total = 0;
    for (const ConnectionItem& item : ParseConnectionItems(text)) {
        if (item.value.empty())
            abort();
        if (item.name.find(',') != std::string::npos || item.value.find(',') != std::string::npos)
            abort();
        total += item.name.size() + item.value.size();
        int32_t v = 0;
        if (ParseDecimal(item.value, v) && std::to_string(v).size() > item.value.size() + 1)
            abort();
    }
    if (total > size)
        abort();
    return 0;
}
