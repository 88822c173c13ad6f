// The fallback ring's state file from the fuzzer: a slot that reads back builds to the same
// bytes and reads again to the same state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "recording/fifo_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::recording;
    tavo::fuzz::WorkDir();
    FifoState state;
    if (!ParseFifoState(data, size, &state))
        return 0;
    std::vector<uint8_t> slot(kFifoStateSlotBytes);
    BuildFifoState(state, slot.data());
    FifoState again;
    if (!ParseFifoState(slot.data(), slot.size(), &again) || again.sequence != state.sequence ||
        again.writePosition != state.writePosition || again.highest != state.highest ||
        again.rate != state.rate || again.channels != state.channels ||
        again.dataBytes != state.dataBytes || again.cueIndex != state.cueIndex ||
        std::memcmp(again.cueTimes, state.cueTimes, sizeof state.cueTimes) != 0)
        std::abort();
    return 0;
}
