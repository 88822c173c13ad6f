#pragma once
// How much audio one coded frame stands for, where the TS layer needs to know.
#include <cstddef>
#include <cstdint>

namespace tavo::ts {

// Samples per channel (at 48 kHz) of an Opus packet, from its TOC byte and frame count; 0 for
// bytes that are not a packet.
inline int OpusPacketSamples(const uint8_t* p, size_t n) {
    if (n < 1)
        return 0;
    const int config = p[0] >> 3;
    int frame;
    if (config < 12)
        frame = 480 << (config & 3);  // SILK: 10, 20, 40, 60 ms
    else if (config < 16)
        frame = (config & 1) ? 960 : 480;  // hybrid: 10, 20 ms
    else
        frame = 120 << (config & 3);  // CELT: 2.5, 5, 10, 20 ms
    int count;
    switch (p[0] & 3) {
        case 0:
            count = 1;
            break;
        case 1:
        case 2:
            count = 2;
            break;
        default:
            if (n < 2)
                return 0;
            count = p[1] & 0x3F;
            break;
    }
    const int samples = frame * count;
    return count > 0 && samples <= 5760 ? samples : 0;
}

}  // namespace tavo::ts
