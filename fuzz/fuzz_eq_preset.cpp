// Preset file text from the fuzzer: reading must never crash, and a mode index is either a
// known section or -1.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codecs/eq_preset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavo::codecs::EqPreset preset =
        tavo::codecs::ParseEqPreset(std::string_view(reinterpret_cast<const char*>(data), size));
    if (preset.mode < -1 || preset.mode >= tavo::codecs::kEqPresetModeCount)
        std::abort();
    return 0;
}
