// SMPTE 302M packing and unpacking. AES3 sends each sample least significant bit first, so
// every byte on the wire is the bit-reversed byte of the sample's value.
#include "ts/s302m.h"

#include <array>

namespace tavo::ts {
namespace {

// Builds at compile time a table that mirrors each byte's bits, moving bit b to bit 7 - b: 0x01
// becomes 0x80 and 0x03 becomes 0xC0. Reversal undoes itself, so the same table serves packing and
// unpacking.
constexpr std::array<uint8_t, 256> MakeReverse() {
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 256; ++i) {
        int v = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                v |= 0x80 >> b;
        r[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    }
    return r;
}
constexpr std::array<uint8_t, 256> kReverse = MakeReverse();

// Three big-endian bytes into the upper 24 bits of a word.
inline uint32_t Be24(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8;
}

inline uint8_t Rev(uint32_t v) {
    return kReverse[v & 0xFF];
}

}  // namespace

size_t PackS302m(const uint8_t* pcm, int frames, int channels, int bits, uint8_t* out,
                 size_t capacity, int& framing) {
    const size_t pair = S302mPairBytes(bits);
    const size_t data = static_cast<size_t>(frames) * pair;
    // The size field has two bytes, hence the 0xFFFF limit. 192 stereo 16-bit frames make 960 data
    // bytes and 964 in all; 24-bit ones make 1344 and 1348.
    if (frames <= 0 || data > 0xFFFF || kS302mHeaderBytes + data > capacity)
        return 0;
    out[0] = static_cast<uint8_t>(data >> 8);
    out[1] = static_cast<uint8_t>(data);
    // Two channels (code 0), channel identification 0, bits code, alignment 0.
    out[2] = 0;
    // The bits code is 0 for 16 and 2 for 24 ((24 - 16) / 4), placed in bits 4 and 5, where
    // ReadS302mHeader looks for it.
    out[3] = static_cast<uint8_t>(((bits - 16) / 4) << 4);
    uint8_t* o = out + kS302mHeaderBytes;
    const int bytes = bits == 16 ? 2 : 3;
    const size_t step = static_cast<size_t>(bytes) * static_cast<size_t>(channels);
    for (int f = 0; f < frames; ++f, pcm += step) {
        // The frame bit marks the first sample of every 192-sample AES3 block.
        const uint8_t vucf = framing == 0 ? 0x10 : 0;
        if (++framing >= 192)
            framing = 0;
        // Mono reads the same sample for both channels.
        const uint8_t* r = channels == 2 ? pcm + bytes : pcm;
        if (bits == 16) {
            // Low bits go first: o[0] carries the left sample's bits 0 to 7 and o[1] bits 8 to 15.
            // The right sample starts in o[2]'s low nibble, beside the flag, and runs through o[3]
            // and o[4].
            const uint32_t a = static_cast<uint32_t>(pcm[0] << 8 | pcm[1]);
            const uint32_t b = static_cast<uint32_t>(r[0] << 8 | r[1]);
            o[0] = Rev(a);
            o[1] = Rev(a >> 8);
            o[2] = static_cast<uint8_t>(Rev((b & 0x0F) << 4) | vucf);
            o[3] = Rev(b >> 4);
            o[4] = Rev(b >> 12);
        } else {
            // 24-bit values in the upper bytes of 32-bit words.
            const uint32_t a = Be24(pcm);
            const uint32_t b = Be24(r);
            o[0] = Rev(a >> 8);
            o[1] = Rev(a >> 16);
            o[2] = Rev(a >> 24);
            o[3] = static_cast<uint8_t>(Rev((b & 0x00000F00) >> 4) | vucf);
            o[4] = Rev(b >> 12);
            o[5] = Rev(b >> 20);
            o[6] = Rev(b >> 28);
        }
        o += pair;
    }
    return kS302mHeaderBytes + data;
}

bool ReadS302mHeader(const uint8_t* bytes, size_t size, S302mInfo& info) {
    if (size < kS302mHeaderBytes)
        return false;
    const uint32_t h = static_cast<uint32_t>(bytes[0]) << 24 |
                       static_cast<uint32_t>(bytes[1]) << 16 |
                       static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    info.dataBytes = h >> 16;
    // A channels code of 0 to 3 gives 2, 4, 6 or 8 channels, and a bits code of 0 to 2 gives 16,
    // 20 or 24; code 3 would give 28 and is refused. The size field must match the bytes given
    // exactly: a 964-byte frame needs 960 there.
    info.channels = static_cast<int>((h >> 14) & 3) * 2 + 2;
    info.bits = static_cast<int>((h >> 4) & 3) * 4 + 16;
    if (info.bits > 24 || info.dataBytes + kS302mHeaderBytes != size)
        return false;
    // Whole sample periods of every channel pair.
    const size_t period = S302mPairBytes(info.bits) * static_cast<size_t>(info.channels / 2);
    // Four 24-bit channels make periods of 14 bytes, so a data size of 1400 passes and 1401 does
    // not.
    return info.dataBytes > 0 && info.dataBytes % period == 0;
}

size_t UnpackS302m(const uint8_t* frame, const S302mInfo& info, uint8_t* out) {
    const uint8_t* b = frame + kS302mHeaderBytes;
    const size_t pair = S302mPairBytes(info.bits);
    const size_t period = pair * static_cast<size_t>(info.channels / 2);
    // Each period holds every pair of channels. Only the first pair is read and b steps over the
    // rest, so 4-channel 24-bit input reads 7 of every 14 bytes.
    const size_t periods = info.dataBytes / period;
    uint8_t* o = out;
    for (size_t i = 0; i < periods; ++i, b += period) {
        if (info.bits == 16) {
            const uint32_t x = static_cast<uint32_t>(Rev(b[1]) << 8 | Rev(b[0]));
            // The shift by 4 drops the flag bit that Rev brings down from the upper half of b[2].
            const uint32_t y =
                static_cast<uint32_t>(Rev(b[4]) << 12 | Rev(b[3]) << 4 | Rev(b[2]) >> 4);
            o[0] = static_cast<uint8_t>(x >> 8);
            o[1] = static_cast<uint8_t>(x);
            o[2] = static_cast<uint8_t>(y >> 8);
            o[3] = static_cast<uint8_t>(y);
            o += 4;
            continue;
        }
        uint32_t x, y;
        // 20-bit and 24-bit streams both come out as three bytes a sample. A 20-bit sample fills
        // the upper 20 bits, leaving the low 4 bits of its third byte zero.
        if (info.bits == 24) {
            x = static_cast<uint32_t>(Rev(b[2])) << 24 | static_cast<uint32_t>(Rev(b[1])) << 16 |
                static_cast<uint32_t>(Rev(b[0])) << 8;
            y = static_cast<uint32_t>(Rev(b[6] & 0xF0)) << 28 |
                static_cast<uint32_t>(Rev(b[5])) << 20 | static_cast<uint32_t>(Rev(b[4])) << 12 |
                static_cast<uint32_t>(Rev(b[3] & 0x0F)) << 4;
        } else {
            x = static_cast<uint32_t>(Rev(b[2] & 0xF0)) << 28 |
                static_cast<uint32_t>(Rev(b[1])) << 20 | static_cast<uint32_t>(Rev(b[0])) << 12;
            y = static_cast<uint32_t>(Rev(b[5] & 0xF0)) << 28 |
                static_cast<uint32_t>(Rev(b[4])) << 20 | static_cast<uint32_t>(Rev(b[3])) << 12 |
                static_cast<uint32_t>(Rev(b[2] & 0x0F)) << 8;
        }
        o[0] = static_cast<uint8_t>(x >> 24);
        o[1] = static_cast<uint8_t>(x >> 16);
        o[2] = static_cast<uint8_t>(x >> 8);
        o[3] = static_cast<uint8_t>(y >> 24);
        o[4] = static_cast<uint8_t>(y >> 16);
        o[5] = static_cast<uint8_t>(y >> 8);
        o += 6;
    }
    return static_cast<size_t>(o - out);
}

}  // namespace tavo::ts
