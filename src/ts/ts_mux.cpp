// The muxer: libavformat's MPEG-TS muxer writing into our own buffer through a custom I/O
// context. It brings the tables (PAT, PMT with the Opus and 302M descriptors, SDT with the
// service name), the PCR and the continuity counters; we bring the frames and the 302M packing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ts/frame_samples.h"
#include "ts/s302m.h"
#include "ts/ts.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace tavo::ts {
namespace {

// Largest coded frame we take (a 302M frame's data must fit one PES of 64 KiB).
constexpr size_t kMaxFrameBytes = 60000;
// The decoder-buffer delay the PCR runs ahead of the time stamps, in microseconds.
constexpr int kMuxDelayUs = 100000;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBytes = const uint8_t*;
#else
using WriteBytes = uint8_t*;
#endif

// Feeds coded frames to libavformat's MPEG-TS muxer and collects its output in out_. The order is
// Open (via Create), then Write for each frame; the caller reads Pending and calls Consume. The
// destructor closes the muxer and writes the trailer if the header was written.
class AvTsMuxer final : public TsMuxer {
  public:
    ~AvTsMuxer() override { Close(); }

    bool Open(const TsMuxConfig& config, std::string* error);
    bool Write(std::span<const uint8_t> frame, int64_t ptsSamples) override;
    // Unread bytes run from head_ to the end. The span is invalidated by the next Write or
    // Consume, since both can move or reallocate out_.
    std::span<const uint8_t> Pending() const override {
        return {out_.data() + head_, out_.size() - head_};
    }
    void Consume(size_t bytes) override;
    const std::string& Error() const override { return error_; }

  private:
    // The custom I/O write callback. It appends the muxer's bytes to out_ and returns size, which
    // reports them all as written.
    static int WritePacket(void* opaque, WriteBytes buf, int size);
    int64_t FrameSamples(std::span<const uint8_t> frame) const;
    void Close();
    bool Fail(std::string text, std::string* error) {
        error_ = std::move(text);
        if (error)
            *error = error_;
        return false;
    }

    TsMuxConfig config_;
    AVFormatContext* context_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<uint8_t> out_;
    // Index of the first byte the caller has not consumed yet.
    size_t head_ = 0;
    std::vector<uint8_t> s302m_;
    int framing_ = 0;
    // INT64_MIN means no frame written yet, so any first time stamp is accepted.
    int64_t lastPts_ = INT64_MIN;
    std::string error_;
};

int AvTsMuxer::WritePacket(void* opaque, WriteBytes buf, int size) {
    auto* self = static_cast<AvTsMuxer*>(opaque);
    if (size > 0)
        self->out_.insert(self->out_.end(), buf, buf + size);
    return size;
}

// Consuming more than is pending is clamped. When everything is read, the buffer empties cheaply.
// Once at least half the capacity has been read (for example 32 KiB of 64 KiB), the rest is moved
// to the front.
void AvTsMuxer::Consume(size_t bytes) {
    head_ += std::min(bytes, out_.size() - head_);
    if (head_ == out_.size()) {
        out_.clear();
        head_ = 0;
    } else if (head_ >= out_.capacity() / 2) {
        // Keep the buffer's storage: move the rest to the front.
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

// The trailer is written only while stream_ is set; Open clears it when writing the header fails.
// The custom I/O context and its buffer are freed here by hand. Pointers are nulled, so a second
// Close does nothing.
void AvTsMuxer::Close() {
    if (context_) {
        if (stream_ && context_->pb)
            av_write_trailer(context_);
        avformat_free_context(context_);
        context_ = nullptr;
    }
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    av_packet_free(&packet_);
    stream_ = nullptr;
}

// The identification header an Opus stream's parameters travel in (pre-skip 0, family 0).
void OpusHead(int channels, int rate, uint8_t* h) {
    std::memcpy(h, "OpusHead", 8);
    h[8] = 1;
    h[9] = static_cast<uint8_t>(channels);
    h[10] = h[11] = 0;
    for (int i = 0; i < 4; ++i) h[12 + i] = static_cast<uint8_t>(rate >> (8 * i));
    h[16] = h[17] = 0;
    h[18] = 0;
}

// Validates the configuration, maps the audio kind to a codec, builds the output context over the
// custom I/O, describes the single audio stream and writes the header. Any failure leaves an error
// and returns false, and Close later frees what was allocated.
bool AvTsMuxer::Open(const TsMuxConfig& config, std::string* error) {
    config_ = config;
    if (config.channels < 1 || config.channels > 2)
        return Fail("MPEG-TS: " + std::to_string(config.channels) + " channels not carried", error);
    if (config.sampleRate < 8000 || config.sampleRate > 96000)
        return Fail("MPEG-TS: sample rate " + std::to_string(config.sampleRate) + " not carried",
                    error);
    AVCodecID codec = AV_CODEC_ID_NONE;
    int channels = config.channels;
    switch (config.audio) {
        case TsAudio::AacAdts:
            codec = AV_CODEC_ID_AAC;
            break;
        case TsAudio::Mp2:
            codec = AV_CODEC_ID_MP2;
            break;
        case TsAudio::Opus:
            codec = AV_CODEC_ID_OPUS;
            if (config.sampleRate != 48000)
                return Fail("MPEG-TS: Opus is carried at 48000 Hz only", error);
            break;
        case TsAudio::S302m:
            codec = AV_CODEC_ID_S302M;
            // The stream is declared as stereo. Write and FrameSamples still use config_.channels.
            channels = 2;
            if (config.sampleRate != 48000)
                return Fail("MPEG-TS: SMPTE 302M carries 48000 Hz only", error);
            if (config.bitsPerSample != 16 && config.bitsPerSample != 24)
                return Fail("MPEG-TS: SMPTE 302M carries 16 or 24 bits only", error);
            s302m_.resize(kS302mHeaderBytes + kMaxFrameBytes);
            break;
    }
    if (codec == AV_CODEC_ID_NONE)
        return Fail("MPEG-TS: unknown audio kind", error);

    if (avformat_alloc_output_context2(&context_, nullptr, "mpegts", nullptr) < 0 || !context_)
        return Fail("MPEG-TS: the muxer is not available", error);
    // The write-only I/O buffer is one kTsMessageBytes block. There is no read or seek callback.
    constexpr int kIoBytes = static_cast<int>(kTsMessageBytes);
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBytes));
    if (ioBuffer)
        io_ = avio_alloc_context(ioBuffer, kIoBytes, 1, this, nullptr, &AvTsMuxer::WritePacket,
                                 nullptr);
    if (!io_) {
        av_free(ioBuffer);
        return Fail("MPEG-TS: out of memory", error);
    }
    context_->pb = io_;
    // Custom I/O keeps libavformat from closing pb, and flushing packets pushes each packet
    // through WritePacket promptly.
    context_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
    context_->max_delay = kMuxDelayUs;
    if (!config.serviceName.empty())
        av_dict_set(&context_->metadata, "service_name", config.serviceName.c_str(), 0);
    if (!config.providerName.empty())
        av_dict_set(&context_->metadata, "service_provider", config.providerName.c_str(), 0);

    stream_ = avformat_new_stream(context_, nullptr);
    packet_ = av_packet_alloc();
    if (!stream_ || !packet_)
        return Fail("MPEG-TS: out of memory", error);
    AVCodecParameters* par = stream_->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = codec;
    par->sample_rate = config.sampleRate;
    av_channel_layout_default(&par->ch_layout, channels);
    // The usual frame of each kind (the muxer guesses durations from it).
    par->frame_size = config.audio == TsAudio::AacAdts ? 1024
                      : config.audio == TsAudio::Opus  ? 960
                                                       : 1152;
    if (config.audio == TsAudio::S302m)
        par->bits_per_raw_sample = config.bitsPerSample;
    if (config.audio == TsAudio::Opus) {
        constexpr int kHeadBytes = 19;
        par->extradata =
            static_cast<uint8_t*>(av_mallocz(kHeadBytes + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return Fail("MPEG-TS: out of memory", error);
        par->extradata_size = kHeadBytes;
        OpusHead(channels, config.sampleRate, par->extradata);
    }
    // The muxer may change this during avformat_write_header, which is why Write rescales from
    // samples into stream_->time_base.
    stream_->time_base = AVRational{1, config.sampleRate};

    AVDictionary* options = nullptr;
    // Every frame its own PES (no gathering of short frames: it would add a frame of delay).
    av_dict_set(&options, "pes_payload_size", "0", 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    // A clock reference at least every 20 ms (the muxer's guess needs a fixed frame size).
    av_dict_set(&options, "pcr_period", "20", 0);
    const int rc = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (rc < 0) {
        // Clearing stream_ makes Write refuse and keeps Close from writing a trailer without a
        // header.
        stream_ = nullptr;
        return Fail(
            "MPEG-TS: the muxer refused the " + std::string(TsAudioName(config.audio)) + " stream",
            error);
    }
    out_.reserve(64 * 1024);
    return true;
}

// Duration of the caller's frame in samples, taken from the frame as given (PCM for 302M, not the
// packed data). For example, ADTS with p[6] & 3 = 1 gives 2048, and 3840 bytes of 24-bit stereo
// PCM give 3840 / 3 / 2 = 640.
int64_t AvTsMuxer::FrameSamples(std::span<const uint8_t> frame) const {
    switch (config_.audio) {
        case TsAudio::AacAdts:
            return frame.size() >= 7 ? 1024 * ((frame[6] & 3) + 1) : 1024;
        case TsAudio::Mp2:
            return 1152;
        case TsAudio::Opus:
            return OpusPacketSamples(frame.data(), frame.size());
        case TsAudio::S302m:
            return static_cast<int64_t>(frame.size()) / (config_.bitsPerSample / 8) /
                   config_.channels;
    }
    return 0;
}

// Rejects empty or oversized frames and time stamps that do not strictly rise. 302M PCM is packed
// before writing. After a successful call, every byte of the frame's TS packets is in Pending.
bool AvTsMuxer::Write(std::span<const uint8_t> frame, int64_t ptsSamples) {
    if (!stream_)
        return false;
    if (frame.empty() || frame.size() > kMaxFrameBytes) {
        error_ = "MPEG-TS: a frame of " + std::to_string(frame.size()) + " bytes not written";
        return false;
    }
    if (ptsSamples <= lastPts_ && lastPts_ != INT64_MIN) {
        error_ = "MPEG-TS: time stamps must rise";
        return false;
    }
    const uint8_t* data = frame.data();
    size_t size = frame.size();
    if (config_.audio == TsAudio::S302m) {
        // Bytes per sample frame. For example, 24-bit stereo gives 6, so 3840 bytes hold 640
        // samples.
        const size_t period = static_cast<size_t>((config_.bitsPerSample / 8) * config_.channels);
        if (size % period != 0) {
            error_ =
                "MPEG-TS: PCM frame of " + std::to_string(size) + " bytes is not whole samples";
            return false;
        }
        size = PackS302m(data, static_cast<int>(size / period), config_.channels,
                         config_.bitsPerSample, s302m_.data(), s302m_.size(), framing_);
        if (size == 0) {
            error_ = "MPEG-TS: PCM frame too large";
            return false;
        }
        data = s302m_.data();
    }
    // The packet borrows the frame's bytes without a reference. Data and size are cleared after
    // writing so the packet never keeps the borrowed pointer.
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(size);
    packet_->stream_index = 0;
    packet_->pts = packet_->dts =
        av_rescale_q(ptsSamples, AVRational{1, config_.sampleRate}, stream_->time_base);
    packet_->duration =
        av_rescale_q(FrameSamples(frame), AVRational{1, config_.sampleRate}, stream_->time_base);
    packet_->flags = AV_PKT_FLAG_KEY;
    int rc = av_write_frame(context_, packet_);
    // Whatever the muxer still gathers goes out now.
    if (rc >= 0)
        rc = av_write_frame(context_, nullptr);
    // Pushes whatever remains in the I/O buffer through WritePacket, so the frame's bytes are
    // pending when Write returns.
    avio_flush(context_->pb);
    packet_->data = nullptr;
    packet_->size = 0;
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        error_ = std::string("MPEG-TS: frame not written: ") + text;
        return false;
    }
    // Updated only on success, so a failed frame does not raise the floor for the next time stamp.
    lastPts_ = ptsSamples;
    return true;
}

}  // namespace

// Returns a muxer only after Open succeeded. On failure the partly opened muxer is destroyed and
// error holds the reason.
std::unique_ptr<TsMuxer> TsMuxer::Create(const TsMuxConfig& config, std::string* error) {
    auto muxer = std::make_unique<AvTsMuxer>();
    if (!muxer->Open(config, error))
        return nullptr;
    return muxer;
}

}  // namespace tavo::ts
