#pragma once
// The converter that brings decoded audio to the output device rate: a fixed-point FIR over a
// 7680-entry 16-bit prototype, stepped in units of the target rate so that one table serves
// both up- and down-conversion.
#include <cstdint>

namespace tavo::codecs {

class OutputRateConverter {
  public:
    static constexpr int kPrototypeSize = 7680;
    // Nothing is produced with this many input frames or fewer.
    static constexpr int kMinimumInput = 30;

    OutputRateConverter();
    // Target (output or measured output) rate and incoming rate; the phase restarts at 0.
    void SetRates(int targetRate, int incomingRate);
    int targetRate() const { return target_; }
    int incomingRate() const { return incoming_; }
    // Equal rates: the caller copies instead of converting.
    bool Bypassed() const { return target_ == incoming_; }
    // Input frames one output sample reads (the filter window at these rates).
    int windowFrames() const { return minFrames_; }

    // in: inFrames interleaved frames; out: at most outCapacity frames. Returns the input
    // frames consumed (the caller keeps the rest for the next call); *produced gets the output
    // frames written.
    int ConvertMono(const int32_t* in, int inFrames, int32_t* out, int outCapacity, int* produced);
    int ConvertStereo(const int32_t* in, int inFrames, int32_t* out, int outCapacity,
                      int* produced);

    // Kaiser-windowed sinc (beta 7) centred on entry 3840, 480 entries per input sample at a
    // 48 kHz target, cutoff 0.45 of the lower of the two rates when one of them is 48 kHz;
    // generated once on first use, unity gain at a 48 kHz target.
    static const int16_t* Prototype();

  private:
    template <int Channels>
    int Convert(const int32_t* in, int inFrames, int32_t* out, int outCapacity, int* produced);

    int target_ = 48000;
    int incoming_ = 48000;
    int64_t step_ = 0;       // a
    int64_t increment_ = 0;  // f
    int64_t phase_ = 0;
    int minFrames_ = kMinimumInput + 1;  // frames one output sample may read
    const int16_t* proto_;
};

}  // namespace tavo::codecs
