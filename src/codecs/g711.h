#pragma once
// G.711 A-law (type 7) and µ-law (type 8) at 64 kbit/s: 48 kHz mono in, decimated to 8 kHz by
// the 51-tap filter, one byte per 8 kHz sample.
#include <cstdint>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/decimator.h"

struct g711_state_s;

namespace tavo::codecs {

class G711Encoder : public Encoder {
public:
    explicit G711Encoder(int type);  // kG711A or kG711U
    ~G711Encoder() override;
    G711Encoder(const G711Encoder&) = delete;
    G711Encoder& operator=(const G711Encoder&) = delete;

    // False for a type other than 7 or 8. Resets the filter history and the coder state.
    bool Open(const EncoderConfig& config) override;
    // Every 6 samples give one byte; bytes = samples per channel = count / 6, in one chunk.
    // The block is taken as mono whatever the configured channel count.
    void Encode(const int32_t* block, int count, CodedFrameSink& sink) override;
    void Close() override;

private:
    int type_;
    g711_state_s* state_ = nullptr;
    Decimator48To8k decimator_;
    int sliceInputs_ = 0;  // inputs coded per hand-off (a multiple of 6)
    std::vector<int16_t> narrow_;
    std::vector<uint8_t> bytes_;
};

class G711Decoder : public Decoder {
public:
    explicit G711Decoder(int type);  // kG711A or kG711U
    ~G711Decoder() override;
    G711Decoder(const G711Decoder&) = delete;
    G711Decoder& operator=(const G711Decoder&) = delete;

    bool Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) override;
    // One byte → one 8 kHz sample << 16; returns the bytes decoded (at most capacity).
    int Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) override;
    int Channels() const override { return 1; }
    int SampleRate() const override { return 8000; }
    void Close() override;

private:
    int type_;
    g711_state_s* state_ = nullptr;
    std::vector<int16_t> pcm_;
};

}  // namespace tavo::codecs
