#pragma once
// The thin layer over fdk-aac that the AAC-LC/LD/ELD adapters use: one encoder and one decoder
// handle each, with the library's status codes reduced to what the pipelines need.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct AACENCODER;
struct AAC_DECODER_INSTANCE;

namespace tavo::codecs {

// Encoder modes: the first argument of FdkEncoder::Open.
constexpr int kFdkModeLc = 0;
constexpr int kFdkModeLd = 1;
constexpr int kFdkModeEld = 4;

// Largest AudioSpecificConfig the library reports.
constexpr size_t kFdkMaxConfigBytes = 64;

class FdkEncoder {
  public:
    FdkEncoder() = default;
    ~FdkEncoder();
    FdkEncoder(const FdkEncoder&) = delete;
    FdkEncoder& operator=(const FdkEncoder&) = delete;

    // mode 0 LC, 1 LD, 4 ELD; channels 1-6; frameLength 0 keeps the library's default; sip
    // selects raw access units instead of ADTS/LOAS. 0 on success, 1 on failure.
    int Open(int rate, int mode, int channels, int bitrate, int frameLength, bool sip);
    // pcm: 16-bit interleaved, count samples over all channels. Returns the coded bytes written
    // to out (0 when the library buffered the input or failed).
    size_t Encode(const int16_t* pcm, int count, uint8_t* out, size_t outCapacity);
    // The AudioSpecificConfig stored at open; size 0 when closed.
    const uint8_t* Config(size_t& size) const;
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    // Samples per channel in one coded frame, 0 when closed.
    int FrameLength() const { return frameLength_; }

  private:
    AACENCODER* handle_ = nullptr;
    uint8_t config_[kFdkMaxConfigBytes] = {};
    size_t configSize_ = 0;
    int frameLength_ = 0;
};

// Transport selectors of FdkDecoder::Open.
constexpr int kFdkAdts = 0;
constexpr int kFdkLoas = 1;
constexpr int kFdkRaw = 2;

// Flags of FdkDecoder::Decode.
constexpr int kFdkClearHistory = 1;
constexpr int kFdkConceal = 2;

struct FdkStreamInfo {
    int channels = 0;
    int sampleRate = 0;
    int audioObjectType = 0;
    int bitrate = 0;
    int flags = 0;
    int frameSize = 0;
};

// Hexadecimal text (two characters per byte, either case) to bytes; false for anything else
// (odd length, other characters, more than capacity bytes, empty).
bool HexToBytes(const std::string& text, uint8_t* out, size_t capacity, size_t& size);
// Bytes to upper-case hexadecimal text.
std::string BytesToHex(const uint8_t* bytes, size_t size);

class FdkDecoder {
  public:
    // Largest frame we take from the library, in 16-bit samples over all channels (two output
    // channels at most; SBR doubles the core frame).
    static constexpr int kPcmSamples = 2 * 4096;

    FdkDecoder();
    ~FdkDecoder();
    FdkDecoder(const FdkDecoder&) = delete;
    FdkDecoder& operator=(const FdkDecoder&) = delete;

    // selector 0 ADTS, 1 LOAS, 2 raw with configText (the AudioSpecificConfig in hex).
    // 0 on success, else an error code (the library's, or -1 for bad arguments).
    int Open(int selector, const std::string& configText = {});
    // Decodes every frame that `in` completes into out (32-bit interleaved, at most capacity
    // samples over all channels). size 0 with kFdkConceal conceals one frame. Returns samples
    // per channel.
    int Decode(int32_t* out, size_t capacity, const uint8_t* in, size_t size, int flags);
    FdkStreamInfo Info() const { return info_; }
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    int Selector() const { return selector_; }

  private:
    // Copies one decoded frame into out behind `written` samples; returns its samples per
    // channel (0 when nothing fits).
    int TakeFrame(int32_t* out, size_t capacity, size_t& written);
    void ReadInfo();

    AAC_DECODER_INSTANCE* handle_ = nullptr;
    int selector_ = -1;
    FdkStreamInfo info_;
    std::unique_ptr<int16_t[]> pcm_;
};

}  // namespace tavo::codecs
