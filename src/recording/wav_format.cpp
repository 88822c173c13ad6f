/*
 * Writes and reads the parts of a PCM WAV take. BuildWavHeader fills the 44-byte header with
 * little-endian sizes, and the ConvertTo functions turn 32-bit engine samples into 16-bit or
 * 24-bit file samples. WalkWav steps through a file's chunks using only a read-at-offset callback,
 * and checks each size against fileBytes. It records the first fmt chunk and stops at the first
 * data chunk to give the layout. WalkWavBytes runs the same walk over a buffer in memory.
 */
#include "recording/wav_format.h"

#include <algorithm>
#include <cstring>

namespace tavo::recording {
namespace {

constexpr int kFormatPcm = 1;
constexpr int kFormatExtensible = 0xFFFE;

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Le16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void BuildWavHeader(const WavFormat& f, uint64_t fileBytes, uint8_t out[kWavHeaderBytes]) {
    // Sizes are clamped to what the 32-bit fields can hold; files shorter than 8 or 44 bytes get
    // 0. Example: 44 + 96000 bytes gives riff 96036 and data 96000.
    const uint64_t file = std::min(fileBytes, kWavMaxFileBytes);
    const uint32_t riff = file >= 8 ? static_cast<uint32_t>(file - 8) : 0;
    const uint32_t data =
        file >= kWavHeaderBytes ? static_cast<uint32_t>(file - kWavHeaderBytes) : 0;
    std::memcpy(out, "RIFF", 4);
    Put32(out + 4, riff);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    Put32(out + 16, 16);
    Put16(out + 20, kFormatPcm);
    Put16(out + 22, static_cast<uint32_t>(f.channels));
    Put32(out + 24, static_cast<uint32_t>(f.sampleRate));
    // Byte rate is frames per second times bytes per frame, for example 48000 × 4 = 192000 for
    // 16-bit stereo.
    Put32(out + 28, static_cast<uint32_t>(f.sampleRate * f.BlockAlign()));
    Put16(out + 32, static_cast<uint32_t>(f.BlockAlign()));
    Put16(out + 34, static_cast<uint32_t>(f.bits));
    std::memcpy(out + 36, "data", 4);
    Put32(out + 40, data);
}

size_t ConvertTo16(const int32_t* in, int count, uint8_t* out) {
    for (int i = 0; i < count; ++i) {
        // Rounding adds half a step; near positive full scale that would wrap to -32768.
        const int64_t v = std::min<int64_t>((static_cast<int64_t>(in[i]) + 0x8000) >> 16, 32767);
        const auto s = static_cast<uint16_t>(static_cast<int16_t>(v));
        out[2 * i] = static_cast<uint8_t>(s);
        out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    return static_cast<size_t>(count) * 2;
}

size_t ConvertTo24(const int32_t* in, int count, uint8_t* out) {
    for (int i = 0; i < count; ++i) {
        // Drops the low byte and writes the other three low byte first: 0x12345678 becomes 56 34
        // 12.
        const auto u = static_cast<uint32_t>(in[i]);
        out[3 * i] = static_cast<uint8_t>(u >> 8);
        out[3 * i + 1] = static_cast<uint8_t>(u >> 16);
        out[3 * i + 2] = static_cast<uint8_t>(u >> 24);
    }
    return static_cast<size_t>(count) * 3;
}

WavWalk WalkWav(const ReadAtFn& readAt, uint64_t fileBytes, WavLayout* layout,
                const OtherChunkFn& onOtherChunk) {
    uint8_t riff[12];
    if (fileBytes < sizeof riff || !readAt(0, riff, sizeof riff))
        return WavWalk::kMalformed;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return WavWalk::kMalformed;
    WavLayout out;
    bool haveFormat = false;
    int tag = 0;
    int blockAlign = 0;
    uint64_t pos = sizeof riff;
    // Positions are 64-bit, so chunk sizes of up to 4 GiB plus a pad byte cannot overflow. The
    // walk ends as soon as a whole chunk header no longer fits.
    while (pos + 8 <= fileBytes) {
        uint8_t chunk[8];
        if (!readAt(pos, chunk, sizeof chunk))
            return WavWalk::kMalformed;
        const uint64_t size = Le32(chunk + 4);
        const uint64_t body = pos + 8;
        // Only the first fmt chunk is read; later ones are skipped without reaching onOtherChunk.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
            // At most 40 bytes are read, which is enough for the extensible layout; a body shorter
            // than 16 bytes cannot hold the basic fields.
            if (size < 16 || body + std::min<uint64_t>(size, 40) > fileBytes)
                return WavWalk::kMalformed;
            uint8_t fmt[40] = {};
            const size_t want = static_cast<size_t>(std::min<uint64_t>(size, sizeof fmt));
            if (!readAt(body, fmt, want))
                return WavWalk::kMalformed;
            tag = static_cast<int>(Le16(fmt));
            out.format.channels = static_cast<int>(Le16(fmt + 2));
            // Capped so that a large rate does not turn negative as an int.
            out.format.sampleRate = static_cast<int>(std::min<uint32_t>(Le32(fmt + 4), 0x7FFFFFFF));
            blockAlign = static_cast<int>(Le16(fmt + 12));
            out.format.bits = static_cast<int>(Le16(fmt + 14));
            if (tag == kFormatExtensible) {
                // The sub-format GUID begins with the plain format tag.
                if (want < 40)
                    return WavWalk::kMalformed;
                tag = static_cast<int>(Le16(fmt + 24));
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return WavWalk::kMalformed;
            const WavFormat& f = out.format;
            if (tag != kFormatPcm || (f.bits != 16 && f.bits != 24) ||
                (f.channels != 1 && f.channels != 2) || f.sampleRate <= 0 ||
                blockAlign != f.BlockAlign()) {
                if (layout)
                    layout->format = f;
                return WavWalk::kUnsupported;
            }
            out.dataOffset = body;
            const uint64_t present = fileBytes - body;
            // A writer that never patched its sizes leaves 0 or all ones: the rest is data.
            const uint64_t claimed = (size == 0 || size == 0xFFFFFFFFu) ? present : size;
            const uint64_t bytes = std::min(claimed, present);
            // Rounds down to whole frames. Example: 1003 bytes present with block align 4 gives
            // 1000.
            out.dataBytes = bytes - bytes % static_cast<uint64_t>(blockAlign);
            // False when the chunk claims fewer bytes than the file holds after it, which means
            // other chunks may follow.
            out.dataIsLast = claimed >= present;
            if (layout)
                *layout = out;
            return WavWalk::kOk;
        }
        // Only chunks other than fmt and data get here, because a data chunk always returns.
        if (onOtherChunk && std::memcmp(chunk, "fmt ", 4) != 0)
            onOtherChunk(reinterpret_cast<const char*>(chunk), static_cast<uint32_t>(size));
        // Odd-sized chunks are followed by one pad byte.
        pos = body + size + (size & 1u);
    }
    // Reaching the end of the file without a data chunk is malformed.
    return WavWalk::kMalformed;
}

WavWalk WalkWavBytes(const uint8_t* bytes, size_t size, WavLayout* layout) {
    return WalkWav(
        [bytes, size](uint64_t offset, void* out, size_t len) {
            // Checks offset first, so size - offset cannot wrap below zero.
            if (offset > size || len > size - offset)
                return false;
            std::memcpy(out, bytes + offset, len);
            return true;
        },
        size, layout);
}

}  // namespace tavo::recording
