#pragma once
// The ULCC block codecs, one block at a time: ULCC (16 bit, mono and stereo), ULCC-24 (24 bit,
// mono and stereo) and ULCC-Spch (16 bit mono at a fifth of the rate, 5-bit quantiser). Peers
// of this system decode exactly these byte layouts, so every clamp, shift and division here is
// part of the wire format.
#include <cstddef>
#include <cstdint>

namespace tavo::codecs {

constexpr int kUlccBlockSamples = 32;      // per channel, ULCC and ULCC-24
constexpr int kUlccSpchBlockSamples = 96;  // ULCC-Spch, at 9.6 kHz

constexpr size_t kUlccMonoBlockBytes = 21;
constexpr size_t kUlccStereoBlockBytes = 41;
constexpr size_t kUlcc24MonoBlockBytes = 23;
constexpr size_t kUlcc24StereoBlockBytes = 45;
constexpr size_t kUlccSpchBlockBytes = 64;

// Largest step each layout can carry.
constexpr int64_t kUlccMaxStep = 0xFFFF;
constexpr int64_t kUlcc24MonoMaxStep = 0x3FFFC00;
constexpr int64_t kUlcc24StereoMaxStep = 0xFFFF00;
constexpr int64_t kUlccSpchMaxStep = 4095;

// Per channel state of an encoder. The error is what the quantiser still owes; it is added to
// the first sample of the next block.
struct UlccEncoderState {
    int32_t previous = 0;  // last input sample of the previous block
    int mode = 1;          // pre-emphasis of the previous block (0 or 7)
    int64_t error = 0;
};

// Per channel state of a decoder: the de-emphasis (t) and smoothing (o) filters.
struct UlccDecoderState {
    int64_t t = 0;
    int64_t o = 0;
};

// Encoders. ULCC and ULCC-Spch take 16-bit sample values, ULCC-24 takes 24-bit values (the
// 32-bit engine samples shifted right by 8). Blocks are kUlccBlockSamples per channel
// (kUlccSpchBlockSamples for ULCC-Spch); out receives exactly the block's byte count.
void EncodeUlccMonoBlock(const int32_t* x, UlccEncoderState& state, uint8_t* out);
void EncodeUlccStereoBlock(const int32_t* left, const int32_t* right, UlccEncoderState& leftState,
                           UlccEncoderState& rightState, uint8_t* out);
void EncodeUlcc24MonoBlock(const int32_t* x, UlccEncoderState& state, uint8_t* out);
void EncodeUlcc24StereoBlock(const int32_t* left, const int32_t* right,
                             UlccEncoderState& leftState, UlccEncoderState& rightState,
                             uint8_t* out);
void EncodeUlccSpchBlock(const int32_t* x, UlccEncoderState& state, uint8_t* out);

// Decoders. They read exactly one block's bytes and write 32-bit engine samples (stereo
// interleaved left, right): 32 per channel, 96 for ULCC-Spch. Any byte pattern is accepted.
void DecodeUlccMonoBlock(const uint8_t* in, UlccDecoderState& state, int32_t* out);
void DecodeUlccStereoBlock(const uint8_t* in, UlccDecoderState& leftState,
                           UlccDecoderState& rightState, int32_t* out);
void DecodeUlcc24MonoBlock(const uint8_t* in, UlccDecoderState& state, int32_t* out);
void DecodeUlcc24StereoBlock(const uint8_t* in, UlccDecoderState& leftState,
                             UlccDecoderState& rightState, int32_t* out);
void DecodeUlccSpchBlock(const uint8_t* in, UlccDecoderState& state, int32_t* out);

}  // namespace tavo::codecs
