// Control socket datagrams from the fuzzer: decoding must accept exactly the well-formed ones,
// and what it accepts must encode back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/control_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto m = tavo::platform::DecodeControlMessage(data, size);
    if (!m)
        return 0;
    if (m->data.size() > tavo::platform::kControlMaxData)
        std::abort();
    std::vector<uint8_t> again = tavo::platform::EncodeControlMessage(*m);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    return 0;
}
