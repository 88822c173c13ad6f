#pragma once
// Linear PCM in network byte order: L16 (type 10, upper 2 bytes of each sample) and L24
// (type 21, upper 3 bytes).
#include <cstdint>
#include <vector>

#include "codecs/adapter.h"

namespace tavo::codecs {

class PcmEncoder : public Encoder {
public:
    explicit PcmEncoder(int type);  // kL16 or kL24
    // False for another type. Channels 2 mean planar stereo blocks; anything else is mono.
    bool Open(const EncoderConfig& config) override;
    // Writes every sample big-endian, stereo interleaved L, R; samples per channel = count
    // (mono) or count / 2 (stereo); all bytes are one chunk.
    void Encode(const int32_t* block, int count, CodedFrameSink& sink) override;
    void Close() override;

private:
    int type_;
    int bytesPerSample_ = 0;
    int channels_ = 1;
    int sliceFrames_ = 0;  // frames per hand-off; larger blocks go in several
    std::vector<uint8_t> bytes_;
};

class PcmDecoder : public Decoder {
public:
    explicit PcmDecoder(int type);  // kL16 or kL24
    // Takes the channel count of the stream (1 or 2).
    bool Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) override;
    // Big-endian values become the upper bytes of 32-bit samples; returns frames (samples per
    // channel); a partial trailing frame is ignored.
    int Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) override;
    int Channels() const override { return channels_; }
    int SampleRate() const override { return sampleRate_; }
    void Close() override;

private:
    int type_;
    int bytesPerSample_ = 0;
    int channels_ = 1;
    int sampleRate_ = 48000;
};

}  // namespace tavo::codecs
