#pragma once
// Whether an MP2 file's first frame header matches the running MP2 stream: the frames of a
// played MP2 file are sent as they are, so version, layer, protection, bit rate, rate and mode
// must all agree.
#include <cstdint>

namespace tavo::recording {

struct Mp2Stream {
    uint32_t headerWord = 0;  // the running encoder's header word (its 4 bytes, little-endian)
    int sampleRate = 48000;
    int channels = 2;
};

// nullptr when the header matches, else the message for the first mismatch found.
const char* CheckMp2Header(const uint8_t header[4], const Mp2Stream& stream);

// Bytes of the frame that starts with this header (padding included); 0 when it is not an
// MPEG Layer II header of a known rate and bit rate.
int Mp2FrameBytesOf(const uint8_t header[4]);

}  // namespace tavo::recording
