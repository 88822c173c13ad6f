#pragma once
// The 44.1 -> 48 kHz converter of the encoder pipeline: a polyphase FIR interpolator in fixed
// point over a 16-bit prototype with 480 entries per input sample.
#include <cstdint>

namespace tavo::codecs {

// Fills table[0..size) with a Kaiser-windowed sinc centred on `center` (entries), zero beyond
// `halfWidth` entries from it, with `entriesPerSample` entries per input sample and a cutoff
// of `cutoff` cycles per input sample; scaled so that every stride of entriesPerSample sums to
// about 32768 (unity gain through the converters' >> 4, << 5 arithmetic).
void FillWindowedSinc(int16_t* table, int size, double center, double halfWidth,
                      double entriesPerSample, double cutoff, double kaiserBeta);

class Resampler44To48 {
  public:
    static constexpr int kTaps = 15;
    static constexpr int kPrototypeSize = 7680;

    Resampler44To48();
    // Phase back to 0; inputRate is 44100 or the rate measured for the card.
    void Reset(int inputRate = 44100);
    int inputRate() const { return rate_; }
    // Input frames needed to produce outFrames output frames from the current phase.
    int InputNeeded(int outFrames) const;
    // Produce exactly outFrames output frames. Return the input frames consumed, or -1 (and
    // nothing produced) when inFrames < InputNeeded(outFrames).
    int ProcessMono(const int32_t* in, int inFrames, int32_t* out, int outFrames);
    // Interleaved stereo in, planar out (the order the coders take).
    int ProcessStereo(const int32_t* in, int inFrames, int32_t* outLeft, int32_t* outRight,
                      int outFrames);

    // The prototype, generated once on first use (Kaiser-windowed sinc, beta 7, cutoff 0.45 of
    // the input rate, centred between the extreme taps 32 and 7232).
    static const int16_t* Prototype();

  private:
    int rate_ = 44100;
    int phase_ = 0;  // 0...47999
    const int16_t* proto_;
};

}  // namespace tavo::codecs
