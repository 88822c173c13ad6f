#pragma once
// SMPTE 302M framing of linear PCM (the AES3 payload MPEG-TS carries as private data): a
// 4-byte header, then each pair of channels as two samples with their validity/user/channel/
// frame bits, bit-reversed, in 5 (16-bit), 6 (20-bit) or 7 (24-bit) bytes.
#include <cstddef>
#include <cstdint>

namespace tavo::ts {

constexpr size_t kS302mHeaderBytes = 4;

// Bytes of one channel pair in one sample period.
constexpr size_t S302mPairBytes(int bits) {
    return bits == 24 ? 7 : bits == 20 ? 6 : 5;
}

// Packs `frames` sample periods of big-endian interleaved PCM (bytesPerSample 2 or 3, channels
// 1 or 2; mono is doubled) into out, header included; framing: the frame counter of the
// validity bits (0..191), advanced. Returns the bytes written, 0 when out is too small.
size_t PackS302m(const uint8_t* pcm, int frames, int channels, int bits, uint8_t* out,
                 size_t capacity, int& framing);

struct S302mInfo {
    int channels = 0;  // 2, 4, 6 or 8
    int bits = 0;      // 16, 20 or 24
    size_t dataBytes = 0;
};
// Reads the header of one 302M frame of `size` bytes; false unless it is whole and consistent.
bool ReadS302mHeader(const uint8_t* bytes, size_t size, S302mInfo& info);

// Unpacks the first channel pair of a checked 302M frame into big-endian interleaved stereo:
// 2 bytes a sample for 16-bit streams, 3 for 20- and 24-bit ones. Returns the bytes written
// (never more than the frame's size).
size_t UnpackS302m(const uint8_t* frame, const S302mInfo& info, uint8_t* out);

}  // namespace tavo::ts
