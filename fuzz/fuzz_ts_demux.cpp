// Transport-stream bytes from the fuzzer: the demuxer must take any bytes in any pieces, and
// every frame it gives must lie inside memory it owns (each byte is read here) with a rate and
// channel count the decoders can be opened with.
#include <cstdint>
#include <cstdlib>

#include "ts/ts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte chooses the piece size, so packet and header splits get explored.
    const size_t piece = 1 + static_cast<size_t>(data[0]) * 11;
    ++data;
    --size;
    unsigned sum = 0;
    tavo::ts::TsDemuxer demuxer([&](const tavo::ts::TsFrame& f) {
        if (f.data.empty() || f.data.size() > 70000 || f.sampleRate <= 0 || f.sampleRate > 96000 ||
            f.channels < 1 || f.channels > 8)
            abort();
        if (f.audio == tavo::ts::TsAudio::S302m && f.bitsPerSample != 16 && f.bitsPerSample != 24)
            abort();
        for (uint8_t b : f.data)
            sum += b;
    });
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        if (!demuxer.Feed({data + at, n}) && demuxer.Error().empty())
            abort();
    }
    demuxer.Reset();
    demuxer.Feed({data, size});
    return static_cast<int>(sum & 0);
}
