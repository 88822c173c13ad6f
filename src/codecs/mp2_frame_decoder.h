#pragma once
// One MPEG Layer II frame at a time through libmad, each under its own header: the padding
// slot and, in joint stereo, the intensity-stereo bound change from frame to frame.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/mp2_codec.h"

namespace tavo::codecs {

class Mp2FrameDecoder {
  public:
    // Longest frame taken: 384 kbit/s at 32 kHz gives 1728 bytes (+1 padding).
    static constexpr size_t kMaxFrameBytes = 4096;

    Mp2FrameDecoder();
    ~Mp2FrameDecoder();
    Mp2FrameDecoder(const Mp2FrameDecoder&) = delete;
    Mp2FrameDecoder& operator=(const Mp2FrameDecoder&) = delete;

    // Back to the state of a new stream (no history in the synthesis filter).
    void Reset();
    // Decodes the audio data of the frame at `frame` (`bytes` long, its header and CRC
    // included) under `header`, which must be valid; `bitrate` picks the allocation table.
    // Returns 0, or libmad's error code (the subband samples are then what libmad left: the
    // previous frame's where it stopped early). Allocates nothing.
    int Decode(const uint8_t* frame, size_t bytes, const Mp2Header& header, int bitrate);
    // Silences the frame last decoded.
    void Mute();
    // Synthesises the frame last decoded into 1152 samples per channel, interleaved at
    // `channels` (1 or 2), each a 16-bit value in the upper half of 32 bits. A mono frame fills
    // both channels; a stereo frame into one channel gives its left.
    void Synthesise(int channels, int32_t* out);

    // Whether libmad lets decoding go on after this error.
    static bool Recoverable(int error);
    static bool BadCrc(int error);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavo::codecs
