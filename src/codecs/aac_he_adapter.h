#pragma once
// Main-path AAC for encoder types 2-5 (AAC-LC, HE-AAC, HE-AAC v2, HQ SBR) on the AAC-HE engine.
// The encoder adds the RFC 3640 AU header section on SIP kinds; the decoder rebuilds ADTS
// headers for SIP access units and detects the framing of everything else by itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/aac_he_engine.h"
#include "codecs/adapter.h"

namespace tavo::codecs {

// Size of the shared coded-output buffer.
constexpr size_t kAacHeOutputBytes = 8192;

// The engine configuration an encoder type opens with.
AacHeEncoderSettings AacHeSettingsFor(int type, int sampleRate, int bitrateIndex, bool stereo,
                                      bool sip);

// The two stored ADTS bytes: profile/sampling byte and channel byte.
struct AdtsBytes {
    uint8_t profileSampling = 0x40;  // AAC-LC profile, index bits filled in
    uint8_t channel = 0x80;
};
AdtsBytes AdtsBytesFor(int type, int sampleRate, int channels);
// Writes a 7-byte ADTS header for a frame of auSize bytes following it.
void WriteAdtsHeader(const AdtsBytes& adts, size_t auSize, uint8_t* out);

// Bit rate from the measurement of the first 20 packets, rounded up to the step of its range.
int RoundMeasuredBitrate(int64_t bitrate);

class AacHeEncoderAdapter final : public Encoder {
  public:
    AacHeEncoderAdapter() = default;
    ~AacHeEncoderAdapter() override;
    AacHeEncoderAdapter(const AacHeEncoderAdapter&) = delete;
    AacHeEncoderAdapter& operator=(const AacHeEncoderAdapter&) = delete;

    bool Open(const EncoderConfig& config) override;
    void Encode(const int32_t* block, int count, CodedFrameSink& sink) override;
    void Close() override;
    std::string ConfigText() const override { return engine_.ConfigText(); }

    const AacHeEncoderSettings& Settings() const { return settings_; }

  private:
    AacHeEncoder engine_;
    AacHeEncoderSettings settings_;
    int channels_ = 1;        // of the blocks given to Encode
    int engineChannels_ = 1;  // of the interleaved input of the engine
    bool sip_ = false;
    std::vector<int16_t> input_;  // interleaved, not yet consumed by the engine
    size_t inputFill_ = 0;
    std::vector<uint8_t> output_;  // kAacHeOutputBytes
};

class AacHeDecoderAdapter final : public Decoder {
  public:
    AacHeDecoderAdapter() = default;
    ~AacHeDecoderAdapter() override;
    AacHeDecoderAdapter(const AacHeDecoderAdapter&) = delete;
    AacHeDecoderAdapter& operator=(const AacHeDecoderAdapter&) = delete;

    bool Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) override;
    // A null payload (or size 0) asks for one concealed frame.
    int Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) override;
    int Channels() const override { return channels_; }
    int SampleRate() const override { return sampleRate_; }
    void Close() override;
    int DetectedType() const override { return detectedType_; }
    int MeasuredBitrateKbps() const override { return measuredKbps_; }

    const AdtsBytes& StoredAdts() const { return adts_; }
    AacFraming Framing() const { return framing_; }

  private:
    // One engine decode of bytes (an ADTS frame, a stream chunk or an AU); output appended at
    // out. Returns samples per channel, -1 when the decoder cannot be configured.
    int DecodeAacHe(const uint8_t* bytes, size_t size, int32_t* out, size_t capacity);
    int ConcealOnce(int32_t* out, size_t capacity);
    bool Configure();
    void LogProperties(const AacStreamProperties& p);
    int Emit(int frames, int channels, int32_t* out, size_t capacity);

    DecoderConfig config_;
    AacHeDecoder engine_;
    bool open_ = false;
    bool failed_ = false;
    bool firstFrame_ = true;
    bool reported_ = false;
    AacFraming framing_ = AacFraming::kUnknown;
    AdtsBytes adts_;
    int channels_ = 1;
    int sampleRate_ = 48000;
    int detectedType_ = -1;
    int measuredKbps_ = 0;
    int measuredPackets_ = 0;
    int64_t measuredBytes_ = 0;
    std::vector<uint8_t> input_;
    size_t inputFill_ = 0;
    std::vector<int16_t> pcm_;
    std::vector<uint8_t> frame_;  // ADTS header + access unit
};

std::unique_ptr<Encoder> CreateAacHeEncoder(int type);
std::unique_ptr<Decoder> CreateAacHeDecoder(int type);

}  // namespace tavo::codecs
