#pragma once
// AAC-LC (type 22), AAC-LD (23) and AAC-ELD (24) through fdk-aac: the main pipeline's encoder
// (16-bit dither, one access unit per codec frame, the RFC 3640 AU header section on SIP kinds)
// and the decoder of received payloads (AU headers on SIP kinds, LOAS or ADTS elsewhere).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/fdk_aac.h"

namespace tavo::codecs {

// Room for one coded frame (well above the largest access unit at 384 kbit/s).
constexpr size_t kFdkOutputBytes = 8192;

// The encoder mode of an encoder type: 0, 1, 4 for types 22, 23, 24; -1 for any other type.
int FdkModeForType(int type);

class FdkAacEncoderAdapter final : public Encoder {
  public:
    FdkAacEncoderAdapter() = default;
    ~FdkAacEncoderAdapter() override;
    FdkAacEncoderAdapter(const FdkAacEncoderAdapter&) = delete;
    FdkAacEncoderAdapter& operator=(const FdkAacEncoderAdapter&) = delete;

    bool Open(const EncoderConfig& config) override;
    void Encode(const int32_t* block, int count, CodedFrameSink& sink) override;
    void Close() override;
    std::string ConfigText() const override { return configText_; }

    // Samples per channel of one coded frame, 0 when closed.
    int FrameSize() const { return encoder_.IsOpen() ? frameSize_ : 0; }

  private:
    int16_t Dither(int32_t sample);

    FdkEncoder encoder_;
    int channels_ = 1;
    int frameSize_ = 1024;
    bool sip_ = false;
    uint32_t noise_ = 0x2545F491u;
    std::string configText_;
    std::vector<int16_t> pcm_;  // one interleaved frame
    std::vector<uint8_t> out_;  // AU header section + access unit
};

class FdkAacDecoderAdapter final : public Decoder {
  public:
    FdkAacDecoderAdapter() = default;
    ~FdkAacDecoderAdapter() override;
    FdkAacDecoderAdapter(const FdkAacDecoderAdapter&) = delete;
    FdkAacDecoderAdapter& operator=(const FdkAacDecoderAdapter&) = delete;

    bool Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) override;
    // size 0 (or no payload) conceals one frame.
    int Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) override;
    int Channels() const override { return channels_; }
    int SampleRate() const override { return sampleRate_; }
    void Close() override;
    // 22, 23 or 24 once a frame outside SIP kinds showed its audio object type; -1 before.
    int DetectedType() const override { return detectedType_; }

  private:
    bool OpenHandles(const DecoderConfig& config);
    int DecodeSip(const uint8_t* payload, size_t size, int32_t* out, size_t capacity);
    void TakeInfo(const FdkDecoder& decoder);
    void Recognise(const FdkStreamInfo& info);

    FdkDecoder decoder_;  // LOAS, or raw access units on SIP kinds
    FdkDecoder adts_;     // type 22 outside SIP kinds: ADTS streams
    FdkDecoder* last_ = &decoder_;
    int type_ = kFdkAacLd;
    bool sip_ = false;
    int channels_ = 1;
    int sampleRate_ = 48000;
    int detectedType_ = -1;
};

// nullptr for types other than 22-24.
std::unique_ptr<Encoder> CreateFdkAacEncoder(int type);
std::unique_ptr<Decoder> CreateFdkAacDecoder(int type);

}  // namespace tavo::codecs
