#include "codecs/mp2_codec.h"

#include <twolame.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codecs/mp2_frame_decoder.h"
#include "core/log.h"

namespace tavo::codecs {
namespace {

constexpr int kMpeg1Bitrates[14] = {32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                    128000, 160000, 192000, 224000, 256000, 320000, 384000};
constexpr int kLowRateBitrates[14] = {8000,  16000, 24000, 32000,  40000,  48000,  56000,
                                      64000, 80000, 96000, 112000, 128000, 144000, 160000};

// The largest Layer II frame: 384 kbit/s at 32 kHz gives 1728 bytes (+1 padding).
constexpr int kMaxFrameBytes = 4096;
// Bytes of encoder output kept per Encode call before it is handed off.
constexpr int kCodedBytes = 16 * kMaxFrameBytes;

const char kDecoderNotes[] = "mp2dec.txt";

// Decoder notes go to their own file, opened and closed for every line.
void AppendDecoderNote(const char* text) {
    FILE* f = std::fopen(kDecoderNotes, "a");
    if (!f)
        return;
    std::fputs(text, f);
    std::fputc('\n', f);
    std::fclose(f);
}

int16_t RoundTo16(int32_t x) {
    const int64_t r = (static_cast<int64_t>(x) + 0x8000) >> 16;
    return static_cast<int16_t>(std::min<int64_t>(r, 32767));
}

}  // namespace

int Mp2Bitrate(int bitrateIndex, int sampleRate) {
    if (bitrateIndex < 0 || bitrateIndex > 13)
        return 0;
    return sampleRate < 32000 ? kLowRateBitrates[bitrateIndex] : kMpeg1Bitrates[bitrateIndex];
}

int Mp2RateCode(int sampleRate) {
    switch (sampleRate) {
        case 44100:
            return 0;
        case 48000:
            return 1;
        case 32000:
            return 2;
        case 22050:
            return 3;
        case 24000:
            return 4;
        case 16000:
            return 5;
        default:
            return -1;
    }
}

Mp2Header ParseMp2Header(const uint8_t* b) {
    Mp2Header h;
    if (b[0] != 0xFF)
        return h;
    const int id = b[1] & 0xFE;
    const int rateBits = (b[2] >> 2) & 3;
    if (rateBits == 3)
        return h;
    if (id == 0xFC) {
        static constexpr int kRates[3] = {44100, 48000, 32000};
        h.sampleRate = kRates[rateBits];
    } else if (id == 0xF4) {
        static constexpr int kRates[3] = {22050, 24000, 16000};
        h.sampleRate = kRates[rateBits];
        h.lsf = true;
    } else {
        return h;
    }
    h.valid = true;
    h.bitrateIndex = b[2] >> 4;
    h.padding = (b[2] & 0x02) != 0;
    h.crc = (b[1] & 0x01) == 0;
    h.modeBits = b[3] >> 6;
    h.modeExtension = (b[3] >> 4) & 3;
    h.copyright = (b[3] & 0x08) != 0;
    h.original = (b[3] & 0x04) != 0;
    h.emphasis = b[3] & 3;
    h.privateBit = (b[2] & 0x01) != 0;
    return h;
}

int Mp2FrameBytes(const Mp2Header& header, int bitrate) {
    if (!header.valid || bitrate <= 0)
        return 0;
    return static_cast<int>(static_cast<int64_t>(bitrate) * 1152 / header.sampleRate / 8) +
           (header.padding ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Encoder

Mp2Encoder::~Mp2Encoder() {
    Close();
}

bool Mp2Encoder::Open(const EncoderConfig& config) {
    Close();
    rateCode_ = Mp2RateCode(config.networkRate);
    frameCount_ = 0;
    if (rateCode_ < 0)
        return false;
    channels_ = config.channels == 2 ? 2 : 1;
    frameSize_ = config.frameSize > 0 ? config.frameSize : kMp2FrameSamples;
    const int bitrate =
        config.bitrate > 0 ? config.bitrate : Mp2Bitrate(config.bitrateIndex, config.networkRate);
    if (bitrate <= 0)
        return false;

    options_ = twolame_init();
    if (!options_)
        return false;
    bool ok = twolame_set_mode(options_, channels_ == 2 ? TWOLAME_STEREO : TWOLAME_MONO) == 0 &&
              twolame_set_num_channels(options_, channels_) == 0 &&
              twolame_set_in_samplerate(options_, config.networkRate) == 0 &&
              twolame_set_out_samplerate(options_, config.networkRate) == 0 &&
              twolame_set_version(
                  options_, config.networkRate >= 32000 ? TWOLAME_MPEG1 : TWOLAME_MPEG2) == 0 &&
              twolame_set_bitrate(options_, bitrate / 1000) == 0 &&
              // The receiving side steps through a payload in frames of one size.
              twolame_set_padding(options_, TWOLAME_PAD_NO) == 0 &&
              twolame_set_error_protection(options_, FALSE) == 0 &&
              twolame_init_params(options_) == 0;
    if (!ok) {
        Close();
        return false;
    }
    left_.assign(frameSize_, 0);
    right_.assign(frameSize_, 0);
    coded_.assign(kCodedBytes, 0);
    return true;
}

void Mp2Encoder::Encode(const int32_t* block, int count, CodedFrameSink& sink) {
    if (!options_ || !block || count <= 0)
        return;
    const int perChannel = count / channels_;
    const int32_t* left = block;
    const int32_t* right = block + perChannel;
    size_t fill = 0;
    int samplesInFill = 0;
    for (int start = 0; start < perChannel; start += frameSize_) {
        const int n = std::min(frameSize_, perChannel - start);
        for (int i = 0; i < n; ++i) left_[i] = RoundTo16(left[start + i]);
        if (channels_ == 2)
            for (int i = 0; i < n; ++i) right_[i] = RoundTo16(right[start + i]);
        // Keep room for what one call can give back; hand off early on very long blocks.
        if (coded_.size() - fill < static_cast<size_t>(2 * kMaxFrameBytes)) {
            sink.HandOff(coded_.data(), fill, fill, samplesInFill);
            fill = 0;
            samplesInFill = 0;
        }
        const int bytes =
            twolame_encode_buffer(options_, left_.data(), channels_ == 2 ? right_.data() : nullptr,
                                  n, coded_.data() + fill, static_cast<int>(coded_.size() - fill));
        samplesInFill += n;
        if (bytes > 0) {
            fill += static_cast<size_t>(bytes);
            ++frameCount_;
        }
    }
    if (fill > 0)
        sink.HandOff(coded_.data(), fill, fill, samplesInFill);
}

void Mp2Encoder::Close() {
    if (options_)
        twolame_close(&options_);
    options_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Decoder

struct Mp2Decoder::State {
    DecoderConfig config;
    bool configured = false;  // Open was called
    bool open = false;        // a header was taken and the frame decoder is ready
    uint8_t header[4] = {};   // the current header, as received
    Mp2Header current;        // the last valid header: the one frames are decoded under
    int frameBytes = 0;       // mp2framenrbyte
    int channels = 1;
    int sampleRate = 48000;
    bool crcNoted = false;  // the previous frame had a CRC error
    Mp2FrameDecoder frames;
};

Mp2Decoder::Mp2Decoder() : state_(std::make_unique<State>()) {}

Mp2Decoder::~Mp2Decoder() {
    Close();
}

namespace {

// The bit rate for the frame size: the one set for the stream, else the header's own.
int FrameBitrate(const DecoderConfig& config, const Mp2Header& h) {
    if (config.mp2Bitrate > 0)
        return config.mp2Bitrate;
    return Mp2Bitrate(h.bitrateIndex - 1, h.sampleRate);
}

// The bit rate that picks the allocation table: the frame's own, else the stream's.
int AllocationBitrate(const DecoderConfig& config, const Mp2Header& h) {
    const int own = Mp2Bitrate(h.bitrateIndex - 1, h.sampleRate);
    return own > 0 ? own : FrameBitrate(config, h);
}

// The error handler: the first bad CRC plays the frame and is noted, a second one in a row
// is muted; every other recoverable error is ignored.
enum class Flow { kIgnore, kStop, kBreak };
Flow OnRecoverableError(int error, Mp2FrameDecoder& frames, bool& crcNoted) {
    if (Mp2FrameDecoder::BadCrc(error)) {
        if (crcNoted)
            frames.Mute();
        else
            crcNoted = true;
    }
    return Flow::kIgnore;
}

}  // namespace

// Takes `bytes` (4) as the current header: a Layer II header replaces the one frames are
// decoded under and gives the frame size; any other keeps both.
void Mp2Decoder::TakeHeader(const uint8_t* bytes) {
    State& s = *state_;
    std::memcpy(s.header, bytes, 4);
    const Mp2Header h = ParseMp2Header(s.header);
    const int size = Mp2FrameBytes(h, FrameBitrate(s.config, h));
    if (size > 0) {
        s.frameBytes = size;
        s.current = h;
    }
}

bool Mp2Decoder::Open(const DecoderConfig& config, const uint8_t* firstPayload, size_t size) {
    State& s = *state_;
    if (s.open)
        return true;
    s.config = config;
    s.configured = true;
    s.channels = config.channels == 2 ? 2 : 1;
    s.sampleRate = config.sampleRate;
    if (!firstPayload || size < 4)
        return true;

    TakeHeader(firstPayload);
    Log("mp2framenrbyte=%d", s.frameBytes);
    if (s.current.valid) {
        s.channels = s.current.modeBits == 3 ? 1 : 2;
        s.sampleRate = s.current.sampleRate;
    }
    s.frames.Reset();
    s.crcNoted = false;
    s.open = true;
    return true;
}

int Mp2Decoder::Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) {
    State& s = *state_;
    if (!payload || !out || size == 0)
        return 0;
    if (!s.open) {
        if (!s.configured)
            return 0;
        Open(s.config, payload, size);
        if (!s.open)
            return 0;
    }
    const int channels = s.channels;
    const size_t perFrame = static_cast<size_t>(kMp2FrameSamples) * channels;
    const size_t maxFrames = capacity / perFrame;
    size_t frames = 0;
    size_t pos = 0;
    // Each frame is cut and decoded by its own header: its size varies with the padding slot,
    // its joint-stereo bound with the mode extension.
    while (frames < maxFrames && pos + 4 <= size) {
        TakeHeader(payload + pos);
        const size_t frameBytes = static_cast<size_t>(s.frameBytes);
        if (!s.current.valid || frameBytes <= (s.current.crc ? 6u : 4u) ||
            frameBytes > Mp2FrameDecoder::kMaxFrameBytes || frameBytes > size - pos)
            break;

        bool synthesise = true;
        const int error = s.frames.Decode(payload + pos, frameBytes, s.current,
                                          AllocationBitrate(s.config, s.current));
        if (error != 0) {
            char note[48];
            if (!Mp2FrameDecoder::Recoverable(error)) {
                std::snprintf(note, sizeof note, "MAD_RECOVERABLE %d", error);
                AppendDecoderNote(note);
                synthesise = false;
            } else {
                const Flow flow = OnRecoverableError(error, s.frames, s.crcNoted);
                if (flow != Flow::kIgnore) {
                    AppendDecoderNote(flow == Flow::kStop ? "MAD_FLOW_STOP" : "MAD_FLOW_BREAK");
                    synthesise = false;
                }
            }
        } else {
            s.crcNoted = false;
        }

        int32_t* dst = out + frames * perFrame;
        if (synthesise)
            s.frames.Synthesise(channels, dst);
        else
            std::fill(dst, dst + perFrame, 0);
        ++frames;
        pos += frameBytes;
    }
    return static_cast<int>(frames) * kMp2FrameSamples;
}

int Mp2Decoder::Channels() const {
    return state_->channels;
}
int Mp2Decoder::SampleRate() const {
    return state_->sampleRate;
}
int Mp2Decoder::FrameBytes() const {
    return state_->frameBytes;
}

void Mp2Decoder::Close() {
    State& s = *state_;
    s.open = false;
    s.configured = false;
    s.frameBytes = 0;
    s.current = Mp2Header{};
}

}  // namespace tavo::codecs
