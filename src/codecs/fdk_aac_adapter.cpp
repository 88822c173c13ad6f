/*
 * Adapts the fdk-aac wrapper to the program's Encoder and Decoder interfaces for the LC, LD and
 * ELD codec types. The encoder adapter maps the type to an FdkEncoder mode, turns planar 32-bit
 * blocks into dithered, interleaved 16-bit frames, and hands each coded frame to the sink; on SIP
 * kinds, room for the AU header section is reserved in front. The decoder adapter keeps a raw
 * decoder for SIP kinds, or otherwise a LOAS decoder plus an ADTS one for LC, and chooses between
 * them per packet. It splits SIP payloads into access units by their AU headers and tracks the
 * channel count and rate the stream reports, while last_ remembers which decoder concealment
 * should use.
 */
#include "codecs/fdk_aac_adapter.h"

#include <algorithm>

#include "codecs/codec_table.h"
#include "core/log.h"

namespace tavo::codecs {
namespace {

// fdk-aac audio object types of the stream info.
constexpr int kAotLc = 2;
// These are the values of FdkStreamInfo::audioObjectType that Recognise maps back to codec types.
constexpr int kAotLd = 23;
constexpr int kAotEld = 39;

bool IsFdkType(int type) {
    return type == kFdkAacLc || type == kFdkAacLd || type == kFdkAacEld;
}

// The first byte must be all ones. In the second byte, bits 7-4 must be ones and bits 2-1 zero,
// while bits 3 and 0 may take any value.
bool StartsWithAdtsSync(const uint8_t* p, size_t size) {
    return size >= 2 && p[0] == 0xFF && (p[1] & 0xF6) == 0xF0;
}

}  // namespace

// Returns -1 for any type outside the three fdk kinds.
int FdkModeForType(int type) {
    switch (type) {
        case kFdkAacLc:
            return kFdkModeLc;
        case kFdkAacLd:
            return kFdkModeLd;
        case kFdkAacEld:
            return kFdkModeEld;
        default:
            return -1;
    }
}

// ---- encoder ----

FdkAacEncoderAdapter::~FdkAacEncoderAdapter() {
    Close();
}

// Fails for a non-fdk type or when the library refuses the settings, and on failure the encoder
// stays closed.
bool FdkAacEncoderAdapter::Open(const EncoderConfig& config) {
    Close();
    const int mode = FdkModeForType(config.type);
    if (mode < 0)
        return false;
    sip_ = IsSipKind(config.protocol);
    channels_ = config.channels;
    const int bitrate = AacTableBitrate(config.bitrateIndex);
    int frameLength = 0;
    // LC always codes 1024-sample frames and leaves the library its default. LD and ELD pass the
    // configured size, or else 480 on SIP kinds and 512 otherwise.
    if (config.type == kFdkAacLc)
        frameSize_ = 1024;
    else
        frameSize_ = frameLength = config.frameSize > 0 ? config.frameSize : (sip_ ? 480 : 512);
    if (encoder_.Open(config.networkRate, mode, channels_, bitrate, frameLength, sip_) != 0)
        return false;
    size_t ascSize = 0;
    const uint8_t* asc = encoder_.Config(ascSize);
    configText_ = BytesToHex(asc, ascSize);
    if (config.type == kFdkAacEld && sip_) {
        // Logs every prefix of the config hex, each line one byte longer than the last, and then
        // the whole config.
        for (size_t i = 1; i <= ascSize; ++i)
            Log("LD,asctxt:%s", configText_.substr(0, 2 * i).c_str());
        Log("ELD,ascsize:%d,ASC:%s", static_cast<int>(ascSize), configText_.c_str());
    }
    // pcm_ holds exactly one interleaved frame, and out_ leaves kAuHeaderSectionBytes in front of
    // the coded output.
    pcm_.assign(static_cast<size_t>(frameSize_) * channels_, 0);
    out_.assign(kAuHeaderSectionBytes + kFdkOutputBytes, 0);
    return true;
}

int16_t FdkAacEncoderAdapter::Dither(int32_t sample) {
    // Up to two 16-bit steps of noise decorrelate the rounding error from the signal.
    noise_ = noise_ * 1664525u + 1013904223u;
    // r is bits 16-23 of the generator, 0-255, so r × 512 reaches at most 130560. Adding 0x8000
    // rounds, and shifting right by 16 drops to 16 bits. For example, sample 0x00018000 with r 0
    // gives 0x20000 >> 16 = 2.
    const int64_t r = (noise_ >> 16) & 0xFF;
    const int64_t v = (static_cast<int64_t>(sample) + r * 512 + 0x8000) >> 16;
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

void FdkAacEncoderAdapter::Encode(const int32_t* block, int count, CodedFrameSink& sink) {
    if (!encoder_.IsOpen() || !block || count <= 0)
        return;
    // block is planar, with count / channels samples per channel, and any remainder from an uneven
    // count is ignored. For example, 2500 samples per channel with 1024-sample frames go out as
    // 1024, 1024 and 452.
    const int perChannel = count / channels_;
    const size_t header = sip_ ? kAuHeaderSectionBytes : 0;
    for (int start = 0; start < perChannel; start += frameSize_) {
        const int n = std::min(frameSize_, perChannel - start);
        int16_t* pcm = pcm_.data();
        // Planar in (all of one channel, then the next), interleaved out.
        for (int ch = 0; ch < channels_; ++ch) {
            const int32_t* src = block + static_cast<size_t>(ch) * perChannel + start;
            for (int i = 0; i < n; ++i) pcm[i * channels_ + ch] = Dither(src[i]);
        }
        const size_t bytes =
            encoder_.Encode(pcm, n * channels_, out_.data() + header, kFdkOutputBytes);
        // Nothing is handed off while the library is still collecting input.
        if (bytes == 0)
            continue;
        if (sip_)
            WriteAuHeaderSection(out_.data(), bytes);
        sink.HandOff(out_.data(), bytes + header, bytes + header, frameSize_);
    }
}

// channels_ and sip_ are kept, and only a new Open changes them.
void FdkAacEncoderAdapter::Close() {
    encoder_.Close();
    configText_.clear();
}

// ---- decoder ----

FdkAacDecoderAdapter::~FdkAacDecoderAdapter() {
    Close();
}

// SIP kinds decode raw access units with the signalled config, while others use LOAS and leave the
// config text unused. A failed ADTS open is ignored: adts_ then stays closed and every packet goes
// to decoder_.
bool FdkAacDecoderAdapter::OpenHandles(const DecoderConfig& config) {
    const int err = decoder_.Open(sip_ ? kFdkRaw : kFdkLoas, config.aacConfigText);
    if (err != 0) {
        Log("AAC-LD/ELD dec init ERROR %d", err);
        return false;
    }
    // An AAC-LC sender outside SIP kinds may use ADTS instead of LOAS.
    if (!sip_ && type_ == kFdkAacLc)
        adts_.Open(kFdkAdts);
    last_ = &decoder_;
    return true;
}

bool FdkAacDecoderAdapter::Open(const DecoderConfig& config, const uint8_t* firstPayload,
                                size_t size) {
    Close();
    if (!IsFdkType(config.type))
        return false;
    type_ = config.type;
    sip_ = IsSipKind(config.protocol);
    channels_ = config.channels == 2 ? 2 : 1;
    // These are defaults until the stream reports its own: 48000 Hz, and mono unless two channels
    // are configured.
    sampleRate_ = config.sampleRate > 0 ? config.sampleRate : 48000;
    detectedType_ = -1;
    if (!OpenHandles(config))
        return false;
    if (sip_) {
        // The configuration already tells the format.
        TakeInfo(decoder_);
        return true;
    }
    // Without a first payload, the type stays undetected until Decode recognises it.
    if (!firstPayload || size == 0)
        return true;
    std::vector<int32_t> probe(kMaxDecodedSamples);
    // The probe goes to the ADTS decoder only for LC with an ADTS sync at the start.
    FdkDecoder& first =
        (type_ == kFdkAacLc && adts_.IsOpen() && StartsWithAdtsSync(firstPayload, size)) ? adts_
                                                                                         : decoder_;
    if (first.Decode(probe.data(), probe.size(), firstPayload, size, 0) > 0) {
        const FdkStreamInfo info = first.Info();
        Log("FDK stream info,chns:%d,Fs:%d,Aot:%d,bitrate:%d", info.channels, info.sampleRate,
            info.audioObjectType, info.bitrate);
        TakeInfo(first);
        Recognise(info);
    } else {
        Log("FDK, can not decode first frame");
    }
    // Start the stream afresh: the first payload is decoded again as audio.
    decoder_.Close();
    adts_.Close();
    return OpenHandles(config);
}

void FdkAacDecoderAdapter::TakeInfo(const FdkDecoder& decoder) {
    const FdkStreamInfo info = decoder.Info();
    // A channel count other than one or two, or a missing rate, keeps the previous values.
    if (info.channels == 1 || info.channels == 2)
        channels_ = info.channels;
    if (info.sampleRate > 0)
        sampleRate_ = info.sampleRate;
}

void FdkAacDecoderAdapter::Recognise(const FdkStreamInfo& info) {
    switch (info.audioObjectType) {
        case kAotLd:
            detectedType_ = kFdkAacLd;
            break;
        case kAotEld:
            detectedType_ = kFdkAacEld;
            break;
        case kAotLc:
            detectedType_ = kFdkAacLc;
            break;
        default:
            // An unknown type leaves detectedType_ as it was.
            Log("FDK unknown aot: %d", info.audioObjectType);
            break;
    }
}

int FdkAacDecoderAdapter::DecodeSip(const uint8_t* payload, size_t size, int32_t* out,
                                    size_t capacity) {
    // AU-headers-length in bits / 16 = number of 2-byte AU headers (the high length byte is
    // not looked at, so at most 15 headers).
    if (size >= 2) {
        const size_t headers = payload[1] >> 4;
        const size_t dataStart = 2 + 2 * headers;
        // For example, payload[1] of 0x10 means one header. Header bytes 0x01 0x00 give 0x0100 >>
        // 3 = 32 bytes, so the payload must be 2 + 2 + 32 = 36 bytes long.
        if (headers > 0 && size >= dataStart) {
            size_t sum = 0;
            for (size_t i = 0; i < headers; ++i)
                sum += static_cast<size_t>((payload[2 + 2 * i] << 8) | payload[3 + 2 * i]) >> 3;
            // Only a payload whose length equals the header section plus all unit sizes is split.
            // Otherwise it falls through and is decoded whole as one raw unit.
            if (size - 2 * headers == sum + 2) {
                size_t written = 0;
                int total = 0;
                const uint8_t* au = payload + dataStart;
                // Units of size 0, or that decode nothing, are skipped but still advance au past
                // their bytes. Output stops once capacity is filled.
                for (size_t i = 0; i < headers; ++i) {
                    const size_t auSize =
                        static_cast<size_t>((payload[2 + 2 * i] << 8) | payload[3 + 2 * i]) >> 3;
                    const int n = auSize > 0 ? decoder_.Decode(out + written, capacity - written,
                                                               au, auSize, 0)
                                             : 0;
                    au += auSize;
                    if (n == 0) {
                        LogAt(2, "Nothing decoded,AAC-LD");
                        continue;
                    }
                    total += n;
                    // written advances by samples over all channels, because Decode returns
                    // samples per channel.
                    written += static_cast<size_t>(n) * decoder_.Info().channels;
                    if (written >= capacity)
                        break;
                }
                return total;
            }
        }
    }
    LogAt(2, "Decoding raw without AU");
    return decoder_.Decode(out, capacity, payload, size, 0);
}

int FdkAacDecoderAdapter::Decode(const uint8_t* payload, size_t size, int32_t* out,
                                 size_t capacity) {
    if (!decoder_.IsOpen() || !out || capacity == 0)
        return 0;
    int n;
    if (!payload || size == 0) {
        // A missing payload conceals one frame with whichever decoder handled the last packet.
        n = last_->Decode(out, capacity, nullptr, 0, kFdkConceal);
    } else if (sip_) {
        last_ = &decoder_;
        n = DecodeSip(payload, size, out, capacity);
    } else {
        LogAt(3, "Decoding %d bytes of aac-lc/ld/eld", static_cast<int>(size));
        // Per packet, ADTS data goes to the ADTS decoder and everything else to the LOAS decoder,
        // and last_ records the choice.
        last_ = (adts_.IsOpen() && StartsWithAdtsSync(payload, size)) ? &adts_ : &decoder_;
        n = last_->Decode(out, capacity, payload, size, 0);
    }
    if (n > 0) {
        TakeInfo(*last_);
        // Outside SIP kinds, the type is recognised from the first decoded frame only, unless
        // Open's probe already did so.
        if (!sip_ && detectedType_ < 0)
            Recognise(last_->Info());
    }
    return n;
}

void FdkAacDecoderAdapter::Close() {
    decoder_.Close();
    adts_.Close();
    // last_ falls back to decoder_, so concealment after a reopen uses the main decoder.
    last_ = &decoder_;
}

// Only checks the type, since the adapter reads the type again from the config in Open.
std::unique_ptr<Encoder> CreateFdkAacEncoder(int type) {
    if (!IsFdkType(type))
        return nullptr;
    return std::make_unique<FdkAacEncoderAdapter>();
}

std::unique_ptr<Decoder> CreateFdkAacDecoder(int type) {
    if (!IsFdkType(type))
        return nullptr;
    return std::make_unique<FdkAacDecoderAdapter>();
}

}  // namespace tavo::codecs
