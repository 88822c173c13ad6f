#pragma once
// G.722 at 64 kbit/s (type 9): 48 kHz mono in, decimated to 16 kHz by the 27-tap filter; every
// pair of 16 kHz samples is one byte.
#include <cstdint>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/decimator.h"

struct g722_encode_state_s;
struct g722_decode_state_s;

namespace tavo::codecs {

class G722Encoder : public Encoder {
public:
    G722Encoder() = default;
    ~G722Encoder() override;
    G722Encoder(const G722Encoder&) = delete;
    G722Encoder& operator=(const G722Encoder&) = delete;

    // Resets the coder state and the filter history.
    bool Open(const EncoderConfig& config) override;
    // Every 6 samples give two 16 kHz samples and one byte: bytes = count / 6, samples per
    // channel = count / 3 (16 kHz samples), one chunk. The block is taken as mono.
    void Encode(const int32_t* block, int count, CodedFrameSink& sink) override;
    void Close() override;

private:
    g722_encode_state_s* state_ = nullptr;
    Decimator48To16k decimator_;
    int sliceInputs_ = 0;  // inputs coded per hand-off (a multiple of 6)
    std::vector<int16_t> wide_;
    std::vector<uint8_t> bytes_;
};

class G722Decoder : public Decoder {
public:
    G722Decoder() = default;
    ~G722Decoder() override;
    G722Decoder(const G722Decoder&) = delete;
    G722Decoder& operator=(const G722Decoder&) = delete;

    // Resets the decoder state.
    bool Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) override;
    // One byte → two 16 kHz samples on the 32-bit scale; returns 2 × bytes decoded (whole
    // bytes only, as many as capacity holds).
    int Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) override;
    int Channels() const override { return 1; }
    int SampleRate() const override { return 16000; }
    void Close() override;

private:
    g722_decode_state_s* state_ = nullptr;
    std::vector<int16_t> pcm_;
};

}  // namespace tavo::codecs
