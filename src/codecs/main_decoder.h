#pragma once
// The decoder pipeline of the profile's own stream: one received payload in, a block of 32-bit
// samples out, with loss concealment, the output level meter and the conversion to the output
// device's rate and channels.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/adapter.h"
#include "codecs/output_rate_converter.h"

namespace tavo::codecs {

// Told the decoded frame length after every decode that produced samples (the playout
// latency of the wave engine).
class LatencySink {
  public:
    virtual ~LatencySink() = default;
    virtual void OnDecodedFrame(int samplesPerChannel) = 0;
};

class MainDecoder {
  public:
    // Consecutive losses repeated before silence, and where the counter stops.
    static constexpr int kRepeatedLosses = 9;
    static constexpr int kLossCounterLimit = 10;
    // Decoded frames the rate converter may keep between payloads.
    static constexpr int kCarryFrames = 2 * 32768;

    MainDecoder();
    ~MainDecoder();
    MainDecoder(const MainDecoder&) = delete;
    MainDecoder& operator=(const MainDecoder&) = delete;

    void SetLatencySink(LatencySink* sink) { latency_ = sink; }

    // Initialises the decoder of config.type; firstPayload (may be null) still carries its
    // leading RTP-kind byte. False when the type has no decoder or it failed to open.
    bool DecoderInit(const DecoderConfig& config, const uint8_t* firstPayload, size_t size);
    // Decodes one payload into out (interleaved, at most capacity samples over all channels);
    // size < 1 is a lost packet. Returns samples per channel.
    int Decode(const uint8_t* payload, long size, int32_t* out, size_t capacity);

    // Channels and rate of what Decode wrote last.
    int decodedChannels() const { return lastChannels_; }
    int decodedRate() const { return lastRate_; }
    int lossCount() const { return lossCount_; }
    int lastSamples() const { return lastSamples_; }
    int type() const { return config_.type; }
    // What the active decoder learnt from the stream (AAC): its type (-1 unchanged) and the
    // measured bit rate in kbit/s (0 not yet).
    int detectedType() const { return decoder_ ? decoder_->DetectedType() : -1; }
    int measuredBitrateKbps() const { return decoder_ ? decoder_->MeasuredBitrateKbps() : 0; }
    int32_t peakLeft() const { return peak_[0]; }
    int32_t peakRight() const { return peak_[1]; }

    // The output target (device rate or measured output rate); restarts the converter phase.
    void SetOutputTarget(int targetRate);
    // Brings decoded samples (frames x channels at rate) to the target rate and to
    // outChannels. Frames the converter cannot use yet stay in the carry buffer. Returns the
    // output frames written to out (at most outCapacity frames).
    int ConvertToOutput(const int32_t* decoded, int frames, int channels, int rate, int32_t* out,
                        int outCapacity, int outChannels);
    int carriedFrames() const { return carryFrames_; }

  private:
    int DecodeWith(Decoder* decoder, const uint8_t* payload, size_t size, int32_t* out,
                   size_t capacity);
    void UpdatePeaks(const int32_t* samples, int frames, int channels);

    DecoderConfig config_;
    std::unique_ptr<Decoder> decoder_;     // the active non-MP2 type
    std::unique_ptr<Decoder> mp2Decoder_;  // MP2 path (types 0, 1 and the rest)
    LatencySink* latency_ = nullptr;
    int lossCount_ = 0;
    int lastSamples_ = 0;
    int lastChannels_ = 1;
    int lastRate_ = 48000;
    int32_t peak_[2] = {0, 0};
    std::unique_ptr<int32_t[]> lastBlock_;

    OutputRateConverter converter_;
    int targetRate_ = 48000;
    int carryChannels_ = 0;
    int carryRate_ = 0;
    std::unique_ptr<int32_t[]> carry_;  // kCarryFrames stereo frames
    int carryFrames_ = 0;
    std::unique_ptr<int32_t[]> converted_;  // converter output before channel adaption
};

}  // namespace tavo::codecs
