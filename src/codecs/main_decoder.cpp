/*
 * Runs the receive side from one payload to device-ready samples. DecoderInit routes types 0 and 1
 * to mp2Decoder_ and every other type that has a decoder of its own to decoder_. Decode strips the
 * leading RTP-kind byte, decodes through the matching decoder and keeps a copy in lastBlock_. On a
 * lost packet, AAC conceals the frame itself, and any other type repeats lastBlock_ until the loss
 * count passes kRepeatedLosses. ConvertToOutput is called separately; it keeps decoded frames in
 * carry_ until the rate converter can use them, then maps them to the device's channels.
 * lastChannels_ and lastRate_ are shared by all three paths.
 */
#include "codecs/main_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/codec_factory.h"
#include "codecs/codec_table.h"
#include "codecs/peak_meter.h"
#include "core/log.h"

namespace tavo::codecs {
namespace {

// converted_ holds this many stereo frames, so one ConvertToOutput call never writes more than
// this many frames, whatever outCapacity allows.
constexpr int kConvertedFrames = 32768;

// These AAC types conceal losses through decoder_. Types 2 to 5 lie inside the 0..6 range handled
// first in DecoderInit, so they must fall through to the decoder_ path there.
bool IsAacType(int type) {
    return (type >= 2 && type <= 5) || (type >= 22 && type <= 24);
}

// Types whose RTP payloads start with a byte that is not codec data.
bool HasLeadingByte(int type) {
    return type == kUlcc || type == kUlcc24 || type == kUlccSpch || type == kL24 ||
           (type >= kOpusLowDelay && type <= kOpusAudio);
}

}  // namespace

// The buffers start zero-filled. lastBlock_ is sized to kMaxDecodedSamples, which is the same
// bound Decode puts on capacity, so copying a decoded block into it always fits.
MainDecoder::MainDecoder()
    : lastBlock_(new int32_t[kMaxDecodedSamples]()),
      carry_(new int32_t[2 * kCarryFrames]()),
      converted_(new int32_t[2 * kConvertedFrames]()) {}

// Each adapter is closed before its unique_ptr destroys it.
MainDecoder::~MainDecoder() {
    if (decoder_)
        decoder_->Close();
    if (mp2Decoder_)
        mp2Decoder_->Close();
}

bool MainDecoder::DecoderInit(const DecoderConfig& config, const uint8_t* firstPayload,
                              size_t size) {
    Log("decoder init:%d", config.type);
    // A new stream starts with no loss history, so the first loss repeats its block again.
    lossCount_ = 0;
    config_ = config;
    const int type = config.type;
    // A null payload is treated as an empty one, so size can be trusted below.
    if (!firstPayload)
        size = 0;
    if (size > 0 && HasLeadingByte(type) && IsRtpLikeKind(config.protocol)) {
        ++firstPayload;
        --size;
    }
    // A payload that held only the leading byte counts as no first payload at all.
    if (size == 0)
        firstPayload = nullptr;

    // Any MP2 decoder is dropped for every type in 0..6, including the AAC types that then open
    // decoder_.
    if (type >= 0 && type <= 6) {
        if (mp2Decoder_) {
            Log("re-init");
            mp2Decoder_->Close();
            mp2Decoder_.reset();
        }
        if (type <= 1) {
            mp2Decoder_ = CreateDecoder(type);
            if (mp2Decoder_ && !mp2Decoder_->Open(config, firstPayload, size))
                mp2Decoder_.reset();
            if (mp2Decoder_) {
                lastChannels_ = mp2Decoder_->Channels();
                lastRate_ = mp2Decoder_->SampleRate();
            }
            return mp2Decoder_ != nullptr;
        }
        // Type 6 has no decoder; the AAC-HE types open theirs below.
        if (!IsAacType(type))
            return false;
    }
    if (!HasOwnDecoder(type))
        return false;
    if (decoder_) {
        decoder_->Close();
        decoder_.reset();
    }
    decoder_ = CreateDecoder(type);
    // A decoder that fails to open is discarded, so a null decoder_ is what signals failure to the
    // caller.
    if (decoder_ && !decoder_->Open(config, firstPayload, size))
        decoder_.reset();
    // Channels and rate are reported from the freshly opened decoder even before the first Decode.
    if (decoder_) {
        lastChannels_ = decoder_->Channels();
        lastRate_ = decoder_->SampleRate();
    }
    return decoder_ != nullptr;
}

// Decodes one payload, records the decoder's format and limits its frame count. Example: a stereo
// decoder claiming 5000 frames with capacity 4096 returns 2048. The max with 1 keeps a zero
// channel count from dividing by zero.
int MainDecoder::DecodeWith(Decoder* decoder, const uint8_t* payload, size_t size, int32_t* out,
                            size_t capacity) {
    if (!decoder || size == 0 || capacity == 0)
        return 0;
    const int frames = decoder->Decode(payload, size, out, capacity);
    const int channels = std::max(decoder->Channels(), 1);
    lastChannels_ = channels;
    lastRate_ = decoder->SampleRate();
    // Never trust a count beyond what fits.
    return std::clamp(frames, 0, static_cast<int>(capacity / channels));
}

int MainDecoder::Decode(const uint8_t* payload, long size, int32_t* out, size_t capacity) {
    // Because capacity is capped here, at most kMaxDecodedSamples samples can be written, which
    // keeps the lastBlock_ copy below in bounds.
    capacity = std::min(capacity, kMaxDecodedSamples);
    // With no output buffer, nothing is written on either path: concealment finds n at 0, and
    // DecodeWith returns 0.
    if (!out)
        capacity = 0;
    if (size < 1 || !payload) {
        LogAt(2, "Interpolating a packet");
        // The counter sticks at kLossCounterLimit, so any run of losses longer than
        // kRepeatedLosses stays on silence.
        lossCount_ = std::min(lossCount_ + 1, kLossCounterLimit);
        // The AAC decoders conceal a lost frame themselves.
        if (IsAacType(config_.type) && decoder_ && capacity > 0) {
            const int channels = std::max(decoder_->Channels(), 1);
            const int concealed = std::clamp(decoder_->Decode(nullptr, 0, out, capacity), 0,
                                             static_cast<int>(capacity / channels));
            if (concealed > 0) {
                lastChannels_ = channels;
                lastRate_ = decoder_->SampleRate();
                return concealed;
            }
        }
        // Example: a previous stereo block of 1152 frames with capacity 4096 gives n = 2304.
        // Losses 1 to 9 replay that block, and the tenth loss onward writes 2304 zeros.
        const size_t n = std::min(static_cast<size_t>(lastSamples_) * lastChannels_, capacity);
        if (n > 0 && lossCount_ <= kRepeatedLosses)
            std::memcpy(out, lastBlock_.get(), n * sizeof(int32_t));
        else if (n > 0)
            std::memset(out, 0, n * sizeof(int32_t));
        // The previous block's length is reported even when fewer samples were written.
        return lastSamples_;
    }
    lossCount_ = 0;
    const int type = config_.type;
    size_t bytes = static_cast<size_t>(size);
    // A one-byte payload becomes zero bytes here, and DecodeWith then returns 0 samples.
    if (HasLeadingByte(type) && IsRtpLikeKind(config_.protocol)) {
        ++payload;
        --bytes;
    }
    int samples = 0;
    // kEaptx always yields no samples. Types without a decoder of their own use mp2Decoder_, and a
    // null decoder gives 0.
    if (type == kEaptx)
        samples = 0;
    else if (HasOwnDecoder(type))
        samples = DecodeWith(decoder_.get(), payload, bytes, out, capacity);
    else
        samples = DecodeWith(mp2Decoder_.get(), payload, bytes, out, capacity);

    // total never exceeds capacity, because DecodeWith clamps frames to capacity / channels.
    const size_t total = static_cast<size_t>(samples) * lastChannels_;
    if (total > 0)
        std::memcpy(lastBlock_.get(), out, total * sizeof(int32_t));
    // A zero-sample decode also resets lastSamples_, so a loss right after it writes nothing.
    lastSamples_ = samples;
    LogAt(2, "Decoded samples: %d,chns=%d", samples, lastChannels_);
    if (samples > 0) {
        if (latency_)
            latency_->OnDecodedFrame(samples);
        UpdatePeaks(out, samples, lastChannels_);
    }
    return samples;
}

// Reads interleaved frames. Only the first two channels are metered, and mono feeds peak_[0]
// alone.
void MainDecoder::UpdatePeaks(const int32_t* samples, int frames, int channels) {
    if (channels >= 2) {
        for (int i = 0; i < frames; ++i) {
            FollowPeak(peak_[0], samples[i * channels]);
            FollowPeak(peak_[1], samples[i * channels + 1]);
        }
    } else {
        for (int i = 0; i < frames; ++i) FollowPeak(peak_[0], samples[i]);
    }
}

void MainDecoder::SetOutputTarget(int targetRate) {
    targetRate_ = targetRate;
    // Dropping carried frames restarts the conversion. Before any input format is known,
    // carryRate_ is 0 and the converter is set to equal rates.
    carryFrames_ = 0;
    converter_.SetRates(targetRate_, carryRate_ > 0 ? carryRate_ : targetRate_);
}

int MainDecoder::ConvertToOutput(const int32_t* decoded, int frames, int channels, int rate,
                                 int32_t* out, int outCapacity, int outChannels) {
    // Channel counts outside 1..2 on either side produce no output.
    if (!out || outCapacity <= 0 || channels < 1 || channels > 2 || outChannels < 1 ||
        outChannels > 2)
        return 0;
    // A null input still lets frames already in carry_ be converted.
    if (!decoded)
        frames = 0;
    frames = std::max(frames, 0);
    // A change of the incoming format starts the converter afresh.
    if (channels != carryChannels_ || rate != carryRate_) {
        carryChannels_ = channels;
        carryRate_ = rate;
        carryFrames_ = 0;
        converter_.SetRates(targetRate_, rate);
    }

    const int32_t* src;
    int made;
    // When bypassed, the converter keeps no carry; frames beyond outCapacity are simply not
    // output.
    if (converter_.Bypassed()) {
        src = decoded;
        made = std::min(frames, outCapacity);
    } else {
        // Input beyond the carry room is dropped. Example: with 65000 of 65536 frames held and
        // 1024 arriving, 536 are taken and 488 are lost.
        const int room = kCarryFrames - carryFrames_;
        const int take = std::min(frames, room);
        if (take > 0)
            std::memcpy(carry_.get() + static_cast<size_t>(carryFrames_) * channels, decoded,
                        static_cast<size_t>(take) * channels * sizeof(int32_t));
        carryFrames_ += take;
        const int limit = std::min(outCapacity, kConvertedFrames);
        int consumed;
        if (channels == 1)
            consumed =
                converter_.ConvertMono(carry_.get(), carryFrames_, converted_.get(), limit, &made);
        else
            consumed = converter_.ConvertStereo(carry_.get(), carryFrames_, converted_.get(), limit,
                                                &made);
        src = converted_.get();
        if (consumed > 0) {
            // Unconsumed frames move to the front so the next call continues where the converter
            // stopped.
            std::memmove(carry_.get(), carry_.get() + static_cast<size_t>(consumed) * channels,
                         static_cast<size_t>(carryFrames_ - consumed) * channels * sizeof(int32_t));
            carryFrames_ -= consumed;
        }
    }

    if (made <= 0)
        return 0;
    // memmove, because src may already be out in the bypassed case.
    if (channels == outChannels) {
        if (src != out)
            std::memmove(out, src, static_cast<size_t>(made) * channels * sizeof(int32_t));
    } else if (channels == 1) {
        // Mono stream on a stereo device: both sides get the sample. Backwards, so that src
        // and out may be the same buffer.
        for (int i = made - 1; i >= 0; --i) {
            const int32_t v = src[i];
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
    } else {
        // Stereo stream on a mono device: the left sample with its lowest bit cleared.
        for (int i = 0; i < made; ++i) out[i] = src[2 * i] & ~1;
    }
    return made;
}

}  // namespace tavo::codecs
