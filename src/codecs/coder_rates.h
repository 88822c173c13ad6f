#pragma once
// The bit-rate state of the active coder: the index chosen, the rate it stands for and, for
// MP2, the header word and the frame and buffer byte counts derived from it.
#include <cstdint>

namespace tavo::codecs {

struct CoderRates {
    // Read by the setters.
    int encoderType = 0;
    int sampleRate = 48000;     // network rate of the coder
    int buffersPerSecond = 41;  // engine buffers per second (packets per second)

    // Written by the setters.
    int bitrateIndex = 0;
    int32_t bitrate = 0;          // bit/s
    uint32_t mp2Header = 0;       // the 4 MP2 header bytes, little-endian view
    int mp2FrameBytes = 0;        // mp2framenrbyte
    int codedBytesPerBuffer = 0;  // coded bytes per engine buffer

    // MP2 (types 0-1) accepts index 0...11 only; other types clamp into the AAC table.
    void SetBitRate(int index);
    // MP2 accepts index 0...13 (false otherwise); compressed types take the AAC table.
    bool SetCoderBitRate(int index, bool compressed);
};

}  // namespace tavo::codecs
