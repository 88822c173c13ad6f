// Payloads from the fuzzer into every ULCC decoder (16-bit and 24-bit, mono and stereo, and the
// speech variant) with a small fixed output: nothing may be written past it, and the sample
// count must fit it.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "codecs/ulcc_adapter.h"

namespace {

using namespace tavo::codecs;

constexpr size_t kCapacity = 200;  // room for a few blocks, not for every payload
constexpr int32_t kGuard = 0x5EEDF00D;

struct Setup {
    int type;
    int channels;
};
constexpr Setup kSetups[] = {{kUlcc, 1}, {kUlcc, 2}, {kUlcc24, 1}, {kUlcc24, 2}, {kUlccSpch, 1}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const Setup& s : kSetups) {
        UlccDecoder decoder(s.type);
        DecoderConfig config;
        config.type = s.type;
        config.channels = s.channels;
        if (!decoder.Open(config, data, size))
            std::abort();
        // The payload twice: the second pass runs on the filter state the first one left.
        for (int pass = 0; pass < 2; ++pass) {
            std::array<int32_t, kCapacity + 16> out;
            out.fill(kGuard);
            const int n = decoder.Decode(data, size, out.data(), kCapacity);
            if (n < 0 || static_cast<size_t>(n) * s.channels > kCapacity)
                std::abort();
            for (size_t i = kCapacity; i < out.size(); ++i)
                if (out[i] != kGuard)
                    std::abort();
        }
    }
    return 0;
}
