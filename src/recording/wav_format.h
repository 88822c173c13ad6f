#pragma once
// The 44-byte PCM WAV header of a take, the sample conversions of the record path and the chunk
// walker that decides whether an existing take can be appended to. The walker reads outside
// files: every size it meets is checked against what is there.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavo::recording {

constexpr size_t kWavHeaderBytes = 44;
// Largest file the 32-bit RIFF size describes.
constexpr uint64_t kWavMaxFileBytes = 0xFFFFFFFFull;

struct WavFormat {
    int channels = 2;
    int sampleRate = 48000;
    int bits = 16;  // 16 or 24
    int BlockAlign() const { return channels * bits / 8; }
    bool operator==(const WavFormat&) const = default;
};

// Header with the sizes of a file of fileBytes (0 and 0 while the file is being created).
void BuildWavHeader(const WavFormat& format, uint64_t fileBytes, uint8_t out[kWavHeaderBytes]);

// Engine samples to file samples. 16-bit rounds and saturates; 24-bit keeps the upper three
// bytes. Return the bytes written to out (count × 2 or count × 3).
size_t ConvertTo16(const int32_t* in, int count, uint8_t* out);
size_t ConvertTo24(const int32_t* in, int count, uint8_t* out);

enum class WavWalk {
    kOk,
    kMalformed,    // not RIFF/WAVE, chunks that lie about their sizes, no fmt or data
    kUnsupported,  // a WAV, but not 16/24-bit PCM (plain or extensible), mono or stereo
};

struct WavLayout {
    WavFormat format;
    uint64_t dataOffset = 0;  // first sample byte
    uint64_t dataBytes = 0;   // whole frames present
    bool dataIsLast = false;  // the data chunk runs to the end of the file, nothing after it
};

// Reads len bytes at offset; false when they are not all there.
using ReadAtFn = std::function<bool(uint64_t offset, void* out, size_t len)>;

// Walks the chunks of a file of fileBytes: skips the pad byte of odd-sized chunks, takes the
// first fmt and the first data chunk. kUnsupported still fills the layout's format.
// onOtherChunk, when set, hears of every chunk passed over (its id and size).
using OtherChunkFn = std::function<void(const char id[4], uint32_t size)>;
WavWalk WalkWav(const ReadAtFn& readAt, uint64_t fileBytes, WavLayout* layout,
                const OtherChunkFn& onOtherChunk = {});
// The same over bytes in memory.
WavWalk WalkWavBytes(const uint8_t* bytes, size_t size, WavLayout* layout);

}  // namespace tavo::recording
