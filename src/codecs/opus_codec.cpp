/*
 * Wraps libopus in both directions. The encoder takes planar 32-bit blocks (left half, then right
 * half), cuts them into frames of frameSize_ interleaved 16-bit samples, codes each frame into
 * packet_ and hands every packet to the sink. When IsRtpLikeKind reports the protocol, a byte of
 * bitrate/4000 goes in front of each packet. The decoder takes its channel count from the first
 * packet where it can and its rate from the set libopus accepts, then widens each decoded packet
 * back to 32 bits. Both Open methods begin with Close, so reopening releases the earlier libopus
 * state first.
 */
#include "codecs/opus_codec.h"

#include <opus.h>

#include <algorithm>

#include "core/log.h"

namespace tavo::codecs {
namespace {

// Indexed 0..14 by OpusBitrateForIndex; any other index falls back to 64000.
constexpr int kCompressedBitrates[15] = {16000,  20000,  24000,  32000,  48000,
                                         56000,  64000,  80000,  96000,  112000,
                                         128000, 160000, 192000, 224000, 256000};

// Application number of the encoder type: 0 restricted low delay, 1 voice, 2 audio.
int ApplicationNumber(int type) {
    // Any type other than these two yields 2, the general audio application.
    if (type == kOpusLowDelay)
        return 0;
    if (type == kOpusVoice)
        return 1;
    return 2;
}

// Takes only 0..2, which are the only values ApplicationNumber returns, so the table lookup stays
// in range.
int OpusApplication(int number) {
    static constexpr int kApplications[3] = {OPUS_APPLICATION_RESTRICTED_LOWDELAY,
                                             OPUS_APPLICATION_VOIP, OPUS_APPLICATION_AUDIO};
    return kApplications[number];
}

// libopus decodes only at these rates; any other device rate gets 48 kHz and the decoder
// pipeline's rate converter takes it from there.
bool IsOpusRate(int rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

}  // namespace

int OpusBitrateForIndex(int bitrateIndex) {
    // Index 6 gives 64000, and so do index 15 or -1, through the fallback below.
    if (bitrateIndex >= 0 && bitrateIndex <= 14)
        return kCompressedBitrates[bitrateIndex];
    return 64000;
}

OpusEncoderAdapter::~OpusEncoderAdapter() {
    Close();
}

bool OpusEncoderAdapter::Open(const EncoderConfig& config) {
    // Destroys any encoder left from an earlier Open before a new one is created.
    Close();
    const int stereo = config.channels == 2 ? 1 : 0;
    const int application = ApplicationNumber(config.type);
    Log("init opus br:%d,sfreq:%d,stereo:%d,type:%d", config.bitrateIndex, config.networkRate,
        stereo, application);
    channels_ = stereo ? 2 : 1;
    // 960 frames is 20 ms at 48 kHz.
    frameSize_ = config.frameSize > 0 ? config.frameSize : 960;
    leadingByte_ = IsRtpLikeKind(config.protocol);

    int error = OPUS_OK;
    encoder_ =
        opus_encoder_create(config.networkRate, channels_, OpusApplication(application), &error);
    // encoder_ is reset to null, so Encode returns at once and Close destroys nothing.
    if (error != OPUS_OK || !encoder_) {
        Log("failed to create an encoder: %s\n", opus_strerror(error));
        encoder_ = nullptr;
        return false;
    }
    bitrate_ = OpusBitrateForIndex(config.bitrateIndex);
    error = opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrate_));
    // A rejected bit rate is only logged; Open still succeeds.
    if (error != OPUS_OK)
        Log("failed to set bitrate: %s\n", opus_strerror(error));
    pcm_.assign(static_cast<size_t>(frameSize_) * channels_, 0);
    // One spare byte in front, so the packet is coded at offset 1 and the bit-rate byte can be
    // written without moving it.
    packet_.assign(1 + kOpusMaxPacketBytes, 0);
    Log("Opus init Ok");
    return true;
}

void OpusEncoderAdapter::Encode(const int32_t* block, int count, CodedFrameSink& sink) {
    if (!encoder_ || !block || count <= 0)
        return;
    // For a stereo count of 1920, perChannel is 960, and the right channel starts 960 samples into
    // the block.
    const int perChannel = count / channels_;
    const int32_t* left = block;
    const int32_t* right = block + perChannel;
    const int header = leadingByte_ ? 1 : 0;
    // Only whole frames are coded: with perChannel 1000 and frameSize_ 960, one frame goes out and
    // the last 40 samples are not coded by this call.
    for (int start = 0; start + frameSize_ <= perChannel; start += frameSize_) {
        int16_t* pcm = pcm_.data();
        if (channels_ == 2) {
            for (int i = 0; i < frameSize_; ++i) {
                // The shift keeps the upper 16 bits, where the 16-bit sample value sits.
                pcm[2 * i] = static_cast<int16_t>(left[start + i] >> 16);
                pcm[2 * i + 1] = static_cast<int16_t>(right[start + i] >> 16);
            }
        } else {
            for (int i = 0; i < frameSize_; ++i)
                pcm[i] = static_cast<int16_t>(left[start + i] >> 16);
        }
        const opus_int32 bytes =
            opus_encode(encoder_, pcm, frameSize_, packet_.data() + header, kOpusMaxPacketBytes);
        // The failed frame is logged and skipped; later frames in the block are still coded.
        if (bytes < 0) {
            Log("encode failed: %s\n", opus_strerror(bytes));
            continue;
        }
        if (leadingByte_)
            packet_[0] = static_cast<uint8_t>(bitrate_ / 4000);
        const size_t total = static_cast<size_t>(bytes) + header;
        sink.HandOff(packet_.data(), total, total, frameSize_);
    }
}

void OpusEncoderAdapter::Close() {
    if (encoder_)
        opus_encoder_destroy(encoder_);
    encoder_ = nullptr;
    bitrate_ = 0;
}

OpusDecoderAdapter::~OpusDecoderAdapter() {
    Close();
}

bool OpusDecoderAdapter::Open(const DecoderConfig& config, const uint8_t* firstPayload,
                              size_t size) {
    Close();
    int channels = config.channels == 2 ? 2 : 1;
    // The packet's first byte tells its channel count; an error value keeps the configured count.
    if (firstPayload && size > 0) {
        const int fromPacket = opus_packet_get_nb_channels(firstPayload);
        if (fromPacket == 1 || fromPacket == 2)
            channels = fromPacket;
    }
    channels_ = channels;
    // An output rate of 44100, for example, decodes at 48000.
    sampleRate_ = IsOpusRate(config.outputRate) ? config.outputRate : 48000;
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(sampleRate_, channels_, &error);
    if (error != OPUS_OK || !decoder_) {
        Log("decoder failed: %s\n", opus_strerror(error));
        decoder_ = nullptr;
        return false;
    }
    // Sized for the longest packet, which matches the frame limit passed to opus_decode.
    pcm_.assign(static_cast<size_t>(kOpusMaxFrameSamples) * channels_, 0);
    Log("Opus decode init, chns:%d , FSOut:%d", channels_, sampleRate_);
    return true;
}

int OpusDecoderAdapter::Decode(const uint8_t* payload, size_t size, int32_t* out, size_t capacity) {
    if (!decoder_ || !payload || size == 0 || !out)
        return 0;
    // Opus packets never exceed 1275 bytes of one frame times 48 frames; a longer payload
    // is not a packet.
    if (size > static_cast<size_t>(INT32_MAX))
        return 0;
    const int samples = opus_decode(decoder_, payload, static_cast<opus_int32>(size), pcm_.data(),
                                    kOpusMaxFrameSamples, 0);
    if (samples < 0) {
        Log("decoder failed: %s\n", opus_strerror(samples));
        return 0;
    }
    // capacity counts samples over all channels: a capacity of 1920 in stereo takes at most 960
    // frames, and decoded frames beyond that are dropped.
    const int fitting = std::min(samples, static_cast<int>(capacity / channels_));
    const size_t total = static_cast<size_t>(fitting) * channels_;
    // Multiplying by 65536 puts the 16-bit value in the upper half, the inverse of the encoder's
    // shift by 16.
    for (size_t i = 0; i < total; ++i) out[i] = static_cast<int32_t>(pcm_[i]) * 65536;
    return fitting;
}

void OpusDecoderAdapter::Close() {
    if (decoder_)
        opus_decoder_destroy(decoder_);
    decoder_ = nullptr;
}

}  // namespace tavo::codecs
