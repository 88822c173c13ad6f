#pragma once
// Decodes the frames of an MP2 file one at a time with libmad, each under its own header (the
// mode extension of joint stereo changes from frame to frame).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavo::recording {

class Mp2FrameDecoder {
  public:
    Mp2FrameDecoder();
    ~Mp2FrameDecoder();
    Mp2FrameDecoder(const Mp2FrameDecoder&) = delete;
    Mp2FrameDecoder& operator=(const Mp2FrameDecoder&) = delete;

    // frame: one whole frame followed by at least kGuardBytes of zeros. Writes the decoded
    // frames (samples per channel) interleaved at channels into out (room for 1152 frames);
    // a frame that does not decode gives silence. Allocates nothing.
    int Decode(const uint8_t* frame, size_t bytes, int channels, int32_t* out);
    static constexpr size_t kGuardBytes = 8;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavo::recording
