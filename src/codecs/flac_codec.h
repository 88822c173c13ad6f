#pragma once
// FLAC through libFLAC: 24-bit frames of Convert_WSIZE samples out, and a decoder that gathers
// payloads in a small ring until they complete a frame.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/adapter.h"

namespace tavo::codecs {

// Largest piece of a FLAC frame one RTP packet carries; the receiving ring holds payloads of up
// to kFlacSlotBytes.
constexpr size_t kFlacMaxChunk = 1400;
constexpr size_t kFlacSlotBytes = 1500;
constexpr int kFlacSlots = 8;

class FlacEncoder final : public Encoder {
  public:
    FlacEncoder();
    ~FlacEncoder() override;
    FlacEncoder(const FlacEncoder&) = delete;
    FlacEncoder& operator=(const FlacEncoder&) = delete;

    // The stream header ("fLaC" and the metadata blocks) is written while the stream is
    // initialised; it is handed over, one piece per written chunk, at the first Encode.
    bool Open(const EncoderConfig& config) override;
    // Frames come out one block late: libFLAC waits for one sample beyond a block before it
    // codes the block.
    void Encode(const int32_t* block, int count, CodedFrameSink& sink) override;
    void Close() override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

class FlacDecoder final : public Decoder {
  public:
    FlacDecoder();
    ~FlacDecoder() override;
    FlacDecoder(const FlacDecoder&) = delete;
    FlacDecoder& operator=(const FlacDecoder&) = delete;

    bool Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) override;
    // Stores the payload and decodes one frame from the payloads not yet used; 0 samples when
    // they do not complete a frame yet (they stay for the next call).
    int Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) override;
    int Channels() const override;
    int SampleRate() const override;
    void Close() override;

    // Payloads waiting in the ring.
    int PendingPayloads() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavo::codecs
