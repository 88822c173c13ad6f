#pragma once
// What the codec tests share: a sink that keeps every coded packet, and planar tone blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codecs/adapter.h"

namespace tavo::test {

// Keeps each hand-off whole (a coder hands off one packet at a time: maxChunk == count).
struct PayloadSink : codecs::CodedFrameSink {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int> samples;
    void HandOff(const uint8_t* bytes, size_t count, size_t maxChunk, int spc) override {
        EXPECT_EQ(maxChunk, count);
        packets.emplace_back(bytes, bytes + count);
        samples.push_back(spc);
    }
};

// Planar block of a 1 kHz tone; the right channel at half the left level so a swap shows.
inline std::vector<int32_t> PlanarToneBlock(int channels, int frames, int rate, int64_t& phase) {
    std::vector<int32_t> block(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i, ++phase) {
        const double s =
            std::sin(2 * 3.14159265358979323846 * 1000.0 * static_cast<double>(phase) / rate);
        block[i] = static_cast<int32_t>(std::lround(s * 16000.0)) * 65536;
        if (channels == 2)
            block[frames + i] = static_cast<int32_t>(std::lround(s * 8000.0)) * 65536;
    }
    return block;
}

}  // namespace tavo::test
