#pragma once
// MPEG-1/2 Audio Layer II: coding through libtwolame, decoding of received frames through
// libmad's Layer II decoder, each frame under its own header.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/adapter.h"

struct twolame_options_struct;

namespace tavo::codecs {

// Samples per channel of one Layer II frame.
constexpr int kMp2FrameSamples = 1152;
// The 14-entry bit-rate tables: MPEG-1 (32 kHz and above) and the low sampling frequencies.
int Mp2Bitrate(int bitrateIndex, int sampleRate);
// Rate code of the encoder core: 44100 0, 48000 1, 32000 2, 22050 3, 24000 4, 16000 5; -1 else.
int Mp2RateCode(int sampleRate);

// What the four bytes of a frame header say, as far as the decoder uses them.
struct Mp2Header {
    bool valid = false;  // an MPEG-1 or MPEG-2 Layer II header with a known rate
    bool lsf = false;    // MPEG-2 low sampling frequency
    int sampleRate = 0;
    int bitrateIndex = 0;  // the header's nibble (1..14 for table rates)
    bool padding = false;
    bool crc = false;  // a 16-bit CRC follows the header
    int modeBits = 0;  // 0 stereo, 1 joint, 2 dual, 3 single channel
    int modeExtension = 0;
    int emphasis = 0;
    bool copyright = false;
    bool original = false;
    bool privateBit = false;
};
Mp2Header ParseMp2Header(const uint8_t* bytes);
// Frame bytes of a header at the given bit rate (bit/s): bit rate × 1152 / rate / 8, plus one
// with padding; 0 for a header that is not valid.
int Mp2FrameBytes(const Mp2Header& header, int bitrate);

class Mp2Encoder final : public Encoder {
  public:
    Mp2Encoder() = default;
    ~Mp2Encoder() override;
    Mp2Encoder(const Mp2Encoder&) = delete;
    Mp2Encoder& operator=(const Mp2Encoder&) = delete;

    bool Open(const EncoderConfig& config) override;
    void Encode(const int32_t* block, int count, CodedFrameSink& sink) override;
    void Close() override;

    int RateCode() const { return rateCode_; }
    // Frames coded since Open.
    long FrameCount() const { return frameCount_; }

  private:
    twolame_options_struct* options_ = nullptr;
    int channels_ = 1;
    int frameSize_ = kMp2FrameSamples;
    int rateCode_ = -1;
    long frameCount_ = 0;
    std::vector<int16_t> left_;
    std::vector<int16_t> right_;
    std::vector<uint8_t> coded_;
};

class Mp2Decoder final : public Decoder {
  public:
    Mp2Decoder();
    ~Mp2Decoder() override;
    Mp2Decoder(const Mp2Decoder&) = delete;
    Mp2Decoder& operator=(const Mp2Decoder&) = delete;

    // Takes the header from firstPayload; without one, the first payload given to Decode is
    // used instead. Nothing happens when the decoder is already open.
    bool Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) override;
    int Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) override;
    int Channels() const override;
    int SampleRate() const override;
    void Close() override;

    // mp2framenrbyte: the byte size of the frame last decoded (of the header taken at open
    // before the first one).
    int FrameBytes() const;

  private:
    void TakeHeader(const uint8_t* bytes);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavo::codecs
