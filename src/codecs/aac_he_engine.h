#pragma once
// The AAC-HE engine: an AAC-LC / HE-AAC / HE-AAC v2 encoder and a self-detecting AAC decoder
// on top of fdk-aac. The main-path adapters (aac_he_adapter.h) drive it; this layer knows
// nothing about RTP, SIP or the pipeline.
//
// Output rate: fdk-aac cannot resample. The decoder limits its output to stereo and, for the
// streams this engine produces (32, 44.1 and 48 kHz), delivers at most 48 kHz; it always
// reports the rate it actually delivers and the caller's rate converter takes it from there.
#include <cstddef>
#include <cstdint>
#include <string>

struct AACENCODER;
struct AAC_DECODER_INSTANCE;

namespace tavo::codecs {

// Version text of the library ("AAC-HE Library %s").
std::string AacHeLibraryVersion();

// Channel modes of the encoder configuration.
constexpr int kAacHeChannelMono = 1;
constexpr int kAacHeChannelStereo = 2;
constexpr int kAacHeChannelParametric = 4;  // stereo input coded as mono + parametric stereo
// Core types: 1 plain AAC-LC, 2 SBR, 3 SBR at a higher quality setting.
constexpr int kAacHeCoreLc = 1;
constexpr int kAacHeCoreSbr = 2;
constexpr int kAacHeCoreHqSbr = 3;
// Output framings: 0 a self-delimiting stream (ADTS), 4 raw access units.
constexpr int kAacHeFramingStream = 0;
constexpr int kAacHeFramingRaw = 4;

struct AacHeEncoderSettings {
    int sampleRate = 48000;  // 32000, 44100 or 48000
    int channelMode = kAacHeChannelStereo;
    int coreType = kAacHeCoreLc;
    int bitrate = 64000;  // bit/s
    int monoFlag = 0;     // 1: the input is mono
    int outputFraming = kAacHeFramingStream;
};

class AacHeEncoder {
  public:
    AacHeEncoder() = default;
    ~AacHeEncoder();
    AacHeEncoder(const AacHeEncoder&) = delete;
    AacHeEncoder& operator=(const AacHeEncoder&) = delete;

    bool Open(const AacHeEncoderSettings& settings);
    void Close();
    bool IsOpen() const { return encoder_ != nullptr; }
    // Codes from interleaved 16-bit PCM (count = samples over all channels). Writes at most
    // outCapacity bytes, sets consumed to the input samples taken. Returns the coded bytes
    // (0 while the engine is still filling a frame), -1 on an error.
    int Encode(const int16_t* pcm, int count, uint8_t* out, int outCapacity, int& consumed);
    int InputChannels() const { return channels_; }
    // Samples per channel in one coded frame, and the largest frame in bytes.
    int FrameLength() const { return frameLength_; }
    int MaxFrameBytes() const { return maxFrameBytes_; }
    // AudioSpecificConfig as upper-case hexadecimal.
    std::string ConfigText() const { return configText_; }

  private:
    AACENCODER* encoder_ = nullptr;
    int channels_ = 0;
    int frameLength_ = 0;
    int maxFrameBytes_ = 0;
    std::string configText_;
};

// How the incoming bytes are framed.
enum class AacFraming : int { kUnknown = -1, kRaw = 0, kAdif = 1, kAdts = 2, kLoas = 10 };
const char* AacFramingName(AacFraming framing);
// Decides the framing from the first bytes: 12-bit sync 0xFFF → ADTS, "ADIF" → ADIF, 11-bit
// sync 0x2B7 → LOAS (LATM inside), anything else → raw access units.
AacFraming SniffAacFraming(const uint8_t* bytes, size_t size);

// Reads sample rate and audio object type from the in-band configuration at the start of an
// ADTS, ADIF or LOAS stream; false when it is not there or not understood.
bool ReadInBandConfig(const uint8_t* bytes, size_t size, AacFraming framing, int& sampleRate,
                      int& aot);

// What the caller knows about a stream without in-band configuration (raw access units).
struct AacRawProperties {
    int sampleRate = 48000;  // output rate of the stream
    int channels = 2;
    bool sbr = false;  // dual-rate SBR: the core runs at half the rate
    bool ps = false;   // parametric stereo (mono core, stereo output)
};
// AudioSpecificConfig for the properties; 0 bytes when they cannot be expressed.
size_t BuildAudioSpecificConfig(const AacRawProperties& props, uint8_t* out, size_t capacity);

struct AacStreamProperties {
    AacFraming framing = AacFraming::kUnknown;
    int sampleRate = 0;  // of the decoded output
    int coreSampleRate = 0;
    int channels = 0;
    bool sbr = false;
    bool ps = false;
    int aot = 0;
    int coreSamplesPerFrame = 0;
    int samplesPerFrame = 0;  // of the decoded output
};

enum class AacDecodeStatus { kOk, kConcealed, kNeedMoreData, kError };

class AacHeDecoder {
  public:
    // Room for one decoded frame, in samples over all channels. Output is at most 2048
    // samples per channel in stereo, but the library checks the buffer against its own
    // channel limit before it knows the stream.
    static constexpr int kMaxFrameSamples = 8 * 2048;

    AacHeDecoder() = default;
    ~AacHeDecoder();
    AacHeDecoder(const AacHeDecoder&) = delete;
    AacHeDecoder& operator=(const AacHeDecoder&) = delete;

    // Opens an instance for the framing; raw framing needs a configuration (asc).
    bool Open(AacFraming framing, const uint8_t* asc, size_t ascSize);
    void Close();
    bool IsOpen() const { return decoder_ != nullptr; }
    // Gives bytes to the decoder; returns how many it took.
    size_t Fill(const uint8_t* bytes, size_t size);
    // Decodes one frame from what was filled into pcm (kMaxFrameSamples, interleaved).
    AacDecodeStatus DecodeFrame(int16_t* pcm, int& samplesPerChannel);
    // One concealed frame without new input (repeats/fades the last good one).
    AacDecodeStatus Conceal(int16_t* pcm, int& samplesPerChannel);
    AacStreamProperties Properties() const;

  private:
    AAC_DECODER_INSTANCE* decoder_ = nullptr;
    AacFraming framing_ = AacFraming::kUnknown;
    bool decodedOnce_ = false;
};

}  // namespace tavo::codecs
