#pragma once
// Adapters of the ULCC family (types 11 ULCC, 12 ULCC-24, 16 ULCC-Spch) to the codec pipelines:
// block framing on the encoder side, whole-block decoding of payloads on the decoder side.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/decimator.h"
#include "codecs/ulcc.h"

namespace tavo::codecs {

class UlccEncoder final : public Encoder {
public:
    explicit UlccEncoder(int type);
    // Types 11 and 12 take 1 or 2 channels; 16 is mono (of stereo input only the left half is
    // coded).
    bool Open(const EncoderConfig& config) override;
    // Collects samples until a block per channel is complete; leftovers wait for the next call.
    // Hands off blocks × block bytes in one chunk; samples per channel = 32 × blocks (ULCC,
    // ULCC-24) or count / 5 (ULCC-Spch).
    void Encode(const int32_t* block, int count, CodedFrameSink& sink) override;
    void Close() override;

    // Samples per channel waiting for the next call (decimated samples for ULCC-Spch).
    int PendingSamples() const { return pending_; }

private:
    void EncodeSpch(const int32_t* in, int count, CodedFrameSink& sink);
    // Codes the collected block once it is complete; hands off when the output is full.
    void CompleteBlock(CodedFrameSink& sink);
    void Flush(CodedFrameSink& sink, int samplesPerChannel);

    int type_;
    bool open_ = false;
    int channels_ = 1;       // coded channels
    int inputChannels_ = 1;  // channels of the blocks given to Encode
    size_t blockBytes_ = 0;
    int blockSamples_ = kUlccBlockSamples;
    std::array<UlccEncoderState, 2> state_{};
    // Samples of the block being collected, per channel (16- or 24-bit values).
    std::array<std::array<int32_t, kUlccSpchBlockSamples>, 2> collect_{};
    int pending_ = 0;
    std::vector<uint8_t> out_;
    size_t outBytes_ = 0;
    int outBlocks_ = 0;
    int flushedSamples_ = 0;  // samples per channel already handed off in this call
    // ULCC-Spch front end: inputs short of a whole decimation step, and decimated output.
    Decimator48To9k6 decimator_;
    std::array<int32_t, 5> carry_{};
    int carryCount_ = 0;
};

class UlccDecoder final : public Decoder {
public:
    explicit UlccDecoder(int type);
    // Channels come from the configuration (1 or 2; ULCC-Spch is always mono).
    bool Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) override;
    // Whole blocks until the payload is used up or capacity is reached; a trailing partial
    // block is ignored.
    int Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) override;
    int Channels() const override { return channels_; }
    int SampleRate() const override { return sampleRate_; }
    void Close() override;

private:
    int type_;
    bool open_ = false;
    int channels_ = 1;
    int sampleRate_ = 48000;
    size_t blockBytes_ = 0;
    int blockSamples_ = kUlccBlockSamples;
    std::array<UlccDecoderState, 2> state_{};
};

}  // namespace tavo::codecs
