#include "codecs/mp2_codec.h"

#include <mad.h>
#include <twolame.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace tavo::codecs {
namespace {

constexpr int kMpeg1Bitrates[14] = {32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                    128000, 160000, 192000, 224000, 256000, 320000, 384000};
constexpr int kLowRateBitrates[14] = {8000,  16000, 24000, 32000,  40000,  48000,  56000,
                                      64000, 80000, 96000, 112000, 128000, 144000, 160000};

// The largest Layer II frame: 384 kbit/s at 32 kHz gives 1728 bytes (+1 padding).
constexpr int kMaxFrameBytes = 4096;
// The Layer II decoder reads as many bits as the frame's allocation asks for, whatever the
// frame's real length; corrupt allocations must still land inside our buffer. 12 granules ×
// 32 subbands × 2 channels × 3 samples × 16 bits plus the side information stays below this.
constexpr int kOverreadBytes = 8192;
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

int16_t MadTo16(mad_fixed_t s) {
    s += static_cast<mad_fixed_t>(1) << (MAD_F_FRACBITS - 16);
    if (s >= MAD_F_ONE)
        s = MAD_F_ONE - 1;
    else if (s < -MAD_F_ONE)
        s = -MAD_F_ONE;
    return static_cast<int16_t>(s >> (MAD_F_FRACBITS + 1 - 16));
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
    bool open = false;        // a header was taken and libmad's states are live
    uint8_t header[4] = {};   // the current header
    Mp2Header first;          // the header the frame decoding runs under
    int frameBytes = 0;       // mp2framenrbyte
    int channels = 1;
    int sampleRate = 48000;
    bool crcNoted = false;  // the previous frame had a CRC error
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_header preset;
    uint8_t scratch[kMaxFrameBytes + kOverreadBytes];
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

// The error handler: the first bad CRC plays the frame and is noted, a second one in a row
// is muted; every other recoverable error is ignored.
mad_flow OnRecoverableError(const mad_stream& stream, mad_frame& frame, bool& crcNoted) {
    if (stream.error == MAD_ERROR_BADCRC) {
        if (crcNoted)
            mad_frame_mute(&frame);
        else
            crcNoted = true;
    }
    return MAD_FLOW_IGNORE;
}

}  // namespace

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

    std::memcpy(s.header, firstPayload, 4);
    const Mp2Header h = ParseMp2Header(s.header);
    const int bytes = Mp2FrameBytes(h, FrameBitrate(config, h));
    if (bytes > 0)
        s.frameBytes = bytes;
    Log("mp2framenrbyte=%d", s.frameBytes);
    s.first = h;
    if (h.valid) {
        s.channels = h.modeBits == 3 ? 1 : 2;
        s.sampleRate = h.sampleRate;
    }

    mad_stream_init(&s.stream);
    mad_frame_init(&s.frame);
    mad_synth_init(&s.synth);
    std::memset(s.scratch, 0, sizeof s.scratch);
    mad_stream_buffer(&s.stream, s.scratch, static_cast<unsigned long>(s.frameBytes + 5));

    mad_header_init(&s.preset);
    s.preset.layer = MAD_LAYER_II;
    s.preset.mode = static_cast<mad_mode>(3 - h.modeBits);
    s.preset.mode_extension = h.modeExtension;
    s.preset.emphasis = static_cast<mad_emphasis>(s.header[3] & 3);
    s.preset.bitrate = static_cast<unsigned long>(std::max(FrameBitrate(config, h), 0));
    s.preset.samplerate = static_cast<unsigned int>(h.sampleRate);
    s.preset.flags = 0;
    if (h.crc)
        s.preset.flags |= MAD_FLAG_PROTECTION;
    if (h.lsf)
        s.preset.flags |= MAD_FLAG_LSF_EXT;
    if (h.padding)
        s.preset.flags |= MAD_FLAG_PADDING;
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
    // Every frame of the payload is taken to have the first frame's size.
    const size_t frameBytes = static_cast<size_t>(s.frameBytes);
    const size_t headerBytes = s.first.crc ? 6 : 4;
    if (frameBytes <= headerBytes || frameBytes > static_cast<size_t>(kMaxFrameBytes))
        return 0;
    const int channels = s.channels;
    const size_t perFrame = static_cast<size_t>(kMp2FrameSamples) * channels;
    const size_t frames = std::min(size / frameBytes, capacity / perFrame);

    for (size_t k = 0; k < frames; ++k) {
        const uint8_t* frame = payload + k * frameBytes;
        std::memcpy(s.scratch, frame, frameBytes);
        std::memset(s.scratch + frameBytes, 0, kOverreadBytes);

        // The stream holds exactly this frame; the bit reader starts behind its header (and
        // CRC), and the header taken at open stands as already decoded.
        mad_stream_buffer(&s.stream, s.scratch, static_cast<unsigned long>(frameBytes + 5));
        s.stream.next_frame = s.scratch + frameBytes;
        mad_bit_init(&s.stream.ptr, s.scratch + headerBytes);
        s.stream.error = MAD_ERROR_NONE;
        s.frame.header = s.preset;
        s.frame.header.flags |= MAD_FLAG_INCOMPLETE;
        if (s.first.crc) {
            mad_bitptr crcBytes;
            mad_bit_init(&crcBytes, s.scratch + 2);
            s.frame.header.crc_check = mad_bit_crc(crcBytes, 16, 0xffff);
            s.frame.header.crc_target =
                static_cast<unsigned short>((s.scratch[4] << 8) | s.scratch[5]);
        }

        bool synthesise = true;
        if (mad_frame_decode(&s.frame, &s.stream) == -1) {
            char note[48];
            if (!MAD_RECOVERABLE(s.stream.error)) {
                std::snprintf(note, sizeof note, "MAD_RECOVERABLE %d", s.stream.error);
                AppendDecoderNote(note);
                synthesise = false;
            } else {
                const mad_flow flow = OnRecoverableError(s.stream, s.frame, s.crcNoted);
                if (flow == MAD_FLOW_STOP || flow == MAD_FLOW_BREAK) {
                    AppendDecoderNote(flow == MAD_FLOW_STOP ? "MAD_FLOW_STOP" : "MAD_FLOW_BREAK");
                    synthesise = false;
                }
            }
        } else {
            s.crcNoted = false;
        }

        int32_t* dst = out + k * perFrame;
        if (synthesise) {
            mad_synth_frame(&s.synth, &s.frame);
            const mad_pcm& pcm = s.synth.pcm;
            const int length = std::min<int>(pcm.length, kMp2FrameSamples);
            const int right = pcm.channels == 2 ? 1 : 0;
            for (int i = 0; i < length; ++i) {
                if (channels == 2) {
                    dst[2 * i] = static_cast<int32_t>(MadTo16(pcm.samples[0][i])) * 65536;
                    dst[2 * i + 1] = static_cast<int32_t>(MadTo16(pcm.samples[right][i])) * 65536;
                } else {
                    dst[i] = static_cast<int32_t>(MadTo16(pcm.samples[0][i])) * 65536;
                }
            }
            std::fill(dst + static_cast<size_t>(length) * channels, dst + perFrame, 0);
        } else {
            std::fill(dst, dst + perFrame, 0);
        }

        // The header behind this frame becomes the current one (only when the payload has it).
        const size_t next = (k + 1) * frameBytes;
        if (next + 4 <= size) {
            std::memcpy(s.header, payload + next, 4);
            const Mp2Header h = ParseMp2Header(s.header);
            const int bytes = Mp2FrameBytes(h, FrameBitrate(s.config, h));
            if (bytes > 0)
                s.frameBytes = bytes;
        }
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
    if (s.open) {
        mad_synth_finish(&s.synth);
        mad_frame_finish(&s.frame);
        mad_stream_finish(&s.stream);
    }
    s.open = false;
    s.configured = false;
    s.frameBytes = 0;
}

}  // namespace tavo::codecs
