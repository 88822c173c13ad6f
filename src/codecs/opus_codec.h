#pragma once
// Opus through libopus: the encoder codes one Convert_WSIZE frame per call (plus the bit-rate
// byte in front on plain RTP kinds), the decoder turns one packet into 32-bit samples.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/adapter.h"

struct OpusEncoder;
struct OpusDecoder;

namespace tavo::codecs {

// Largest Opus packet we code, without the leading bit-rate byte.
constexpr int kOpusMaxPacketBytes = 1276;
// Largest packet libopus can return, per channel (120 ms at 48 kHz).
constexpr int kOpusMaxFrameSamples = 5760;

// The Opus bit rate of a bit-rate index: the compressed-codec table up to index 14, else 64000.
int OpusBitrateForIndex(int bitrateIndex);

class OpusEncoderAdapter final : public Encoder {
  public:
    OpusEncoderAdapter() = default;
    ~OpusEncoderAdapter() override;
    OpusEncoderAdapter(const OpusEncoderAdapter&) = delete;
    OpusEncoderAdapter& operator=(const OpusEncoderAdapter&) = delete;

    bool Open(const EncoderConfig& config) override;
    void Encode(const int32_t* block, int count, CodedFrameSink& sink) override;
    void Close() override;

    // The bit rate the encoder was opened with (bit/s), 0 when closed.
    int Bitrate() const { return bitrate_; }

  private:
    ::OpusEncoder* encoder_ = nullptr;
    int channels_ = 1;
    int frameSize_ = 960;
    int bitrate_ = 0;
    bool leadingByte_ = false;
    std::vector<int16_t> pcm_;     // one interleaved frame
    std::vector<uint8_t> packet_;  // leading byte + packet
};

class OpusDecoderAdapter final : public Decoder {
  public:
    OpusDecoderAdapter() = default;
    ~OpusDecoderAdapter() override;
    OpusDecoderAdapter(const OpusDecoderAdapter&) = delete;
    OpusDecoderAdapter& operator=(const OpusDecoderAdapter&) = delete;

    bool Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) override;
    int Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) override;
    int Channels() const override { return channels_; }
    int SampleRate() const override { return sampleRate_; }
    void Close() override;

  private:
    ::OpusDecoder* decoder_ = nullptr;
    int channels_ = 1;
    int sampleRate_ = 48000;
    std::vector<int16_t> pcm_;  // kOpusMaxFrameSamples per channel
};

}  // namespace tavo::codecs
