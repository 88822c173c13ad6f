#pragma once
// The encoder pipeline of the profile's own stream: the main encoder that codes engine blocks
// with the adapter of the active type, the stream-writer feeding in front of it and the
// coded-frame hand-off behind it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/adapter.h"
#include "codecs/resample_441_48.h"

namespace tavo::codecs {

// Where coded bytes go. Implemented by the streaming source, the RTP sender and the recorder.
class StreamingOutput {
  public:
    virtual ~StreamingOutput() = default;
    // All bytes to the streaming server; false when the send failed.
    virtual bool SendToServer(const uint8_t* bytes, size_t count) = 0;
};

class RtpOutput {
  public:
    virtual ~RtpOutput() = default;
    // One RTP packet's payload; samplesPerChannel advances the RTP timestamp.
    virtual void SendRtp(const uint8_t* bytes, size_t count, int samplesPerChannel) = 0;
};

class RecordOutput {
  public:
    virtual ~RecordOutput() = default;
    // The record writer's byte-write operation.
    virtual void WriteBytes(const uint8_t* bytes, size_t count) = 0;
    // One coded frame before it is staged; true when the recorder took it (and frames it
    // itself), false to have it staged and written as it is.
    virtual bool RecordFrame(const uint8_t* bytes, size_t count) { return false; }
};

// The coded-frame hand-off of the main pipeline.
class MainHandOff : public CodedFrameSink {
  public:
    static constexpr size_t kStageSize = 8192;

    MainHandOff();
    void SetOutputs(StreamingOutput* streaming, RtpOutput* rtp, RecordOutput* record);
    void SetRecordOutput(RecordOutput* record) { record_ = record; }
    void SetProtocol(int protocol) { protocol_ = protocol; }
    void SetConnected(bool connected) { connected_ = connected; }
    // Saving starts with an empty stage; stopping writes what is staged once.
    void StartSaving();
    void StopSaving();
    bool saving() const { return saving_; }
    size_t staged() const { return stagedBytes_; }
    // Result of the last send to a streaming server, for the display.
    bool streamSendFailed() const { return streamSendFailed_; }

    void HandOff(const uint8_t* bytes, size_t count, size_t maxChunk,
                 int samplesPerChannel) override;

  private:
    StreamingOutput* streaming_ = nullptr;
    RtpOutput* rtp_ = nullptr;
    RecordOutput* record_ = nullptr;
    int protocol_ = 32;
    bool connected_ = false;
    bool saving_ = false;
    bool streamSendFailed_ = false;
    std::unique_ptr<uint8_t[]> stage_;
    size_t stagedBytes_ = 0;
};

class MainEncoder {
  public:
    // Largest codec frame, in samples per channel, the pipeline splits blocks into.
    static constexpr int kMaxFrame = 4096;

    MainEncoder();
    ~MainEncoder();
    MainEncoder(const MainEncoder&) = delete;
    MainEncoder& operator=(const MainEncoder&) = delete;

    // Opens the coder of the type (any previous one is closed first). rate: the network rate;
    // frameSize: Convert_WSIZE. False when the type has no coder or it failed to open: its
    // blocks then produce nothing.
    bool EncoderInit(CodedFrameSink& output, int type, int rate, int bitrateIndex, bool stereo,
                     int frameSize, int protocol);
    // block: 32-bit samples, stereo planar (all left, then all right); count over all channels.
    void EncoderConvert(const int32_t* block, int count);
    void EncoderExit();

    int type() const { return type_; }
    bool hasCoder() const { return encoder_ != nullptr; }
    int channels() const { return channels_; }
    int frameSize() const { return frameSize_; }
    // The open coder's configuration text (the AAC AudioSpecificConfig in hexadecimal).
    std::string ConfigText() const { return encoder_ ? encoder_->ConfigText() : std::string(); }
    // Encoder level meter, 32-bit scale.
    int32_t peakLeft() const { return peak_[0]; }
    int32_t peakRight() const { return peak_[1]; }
    // The same after the last block, for other threads (the monitoring reads it).
    int32_t sharedPeakLeft() const { return shared_[0].load(std::memory_order_relaxed); }
    int32_t sharedPeakRight() const { return shared_[1].load(std::memory_order_relaxed); }

  private:
    void UpdatePeaks(const int32_t* block, int count);

    std::unique_ptr<Encoder> encoder_;
    CodedFrameSink* output_ = nullptr;
    int type_ = kMp2;
    int channels_ = 1;
    int frameSize_ = 1152;
    int32_t peak_[2] = {0, 0};
    std::atomic<int32_t> shared_[2] = {0, 0};
    std::unique_ptr<int32_t[]> frame_;  // one planar stereo codec frame
};

// What the stream writer does with each engine block before the main encoder: converts 44.1
// to 48 kHz in frames of F, or reorders stereo to planar.
class StreamWriterFeed {
  public:
    explicit StreamWriterFeed(MainEncoder& encoder) : encoder_(encoder) {}
    // Allocates the buffers. resample44To48: input 44100 with a 48000 network rate;
    // inputRate: 44100 or the rate measured for the card; maxBlockSamples: the largest block
    // (samples over all channels) that Feed will get.
    void Start(bool resample44To48, int inputRate, int frameSize, int channels,
               int maxBlockSamples);
    // block: interleaved 32-bit samples as captured; count over all channels.
    void Feed(const int32_t* block, int count);
    int carriedFrames() const { return carryFrames_; }

  private:
    MainEncoder& encoder_;
    Resampler44To48 resampler_;
    bool resample_ = false;
    int frameSize_ = 1152;
    int channels_ = 1;
    std::vector<int32_t> carry_;  // interleaved input waiting for conversion
    int carryFrames_ = 0;
    std::vector<int32_t> planar_;
};

}  // namespace tavo::codecs
