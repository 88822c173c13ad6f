/*
 * Adapts the AAC-HE engine to the Encoder and Decoder interfaces. The encoder rounds 32-bit planar
 * blocks to 16-bit interleaved samples, buffers them until the engine consumes them, and hands
 * each coded result to the sink, with the RFC 3640 AU header section in front on SIP kinds. The
 * decoder, on SIP kinds, splits the AU header section into access units, wraps each in a rebuilt
 * ADTS header and passes it to DecodeAacHe; other payloads go there directly, with framing sniffed
 * from the first payload. Decoded frames widen to 32 bits and update channels, sample rate,
 * detected type and a bit rate measured over the first packets. Each Open calls Close first, and
 * Encode and Decode do nothing before a successful Open.
 */
#include "codecs/aac_he_adapter.h"

#include <algorithm>
#include <cstring>

#include "codecs/codec_table.h"
#include "core/log.h"

namespace tavo::codecs {
namespace {

// Accepts every type whose value lies between kAacLc and kHqSbr inclusive; Open and both factories
// rely on this one range check.
bool IsAacHeType(int type) {
    return type >= kAacLc && type <= kHqSbr;
}

// Interleaved engine input: room for several of the largest frames (2048 per channel).
constexpr size_t kInputSamples = 8 * 2048 * 2;
// Decoder input: several payloads of the largest size a packet can carry.
constexpr size_t kDecoderInputBytes = 1 << 16;
// Payloads decoded without the AU header section, framed by one ADTS header.
constexpr size_t kMaxAdtsFrame = 8191;
// Frames decoded from one payload at most (a guard against a library that keeps answering).
constexpr int kMaxFramesPerCall = 64;
// Count of decoded, non-SIP packets whose accepted bytes are summed before the bit rate is
// computed once.
constexpr int kMeasuredPackets = 20;

// Rounds to nearest by adding half of the dropped 16 bits, then clamps; 64-bit math keeps x =
// 0x7FFF8000 from overflowing: it gives 32768, clamped to 32767.
inline int16_t Dither16(int32_t x) {
    const int64_t v = (static_cast<int64_t>(x) + 0x8000) >> 16;
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

}  // namespace

// Parametric stereo overrides the stereo flag for HE-AAC v2, and the HQ SBR core is chosen only
// for stereo; mono HQ SBR falls back to the plain SBR core.
AacHeEncoderSettings AacHeSettingsFor(int type, int sampleRate, int bitrateIndex, bool stereo,
                                      bool sip) {
    AacHeEncoderSettings s;
    s.sampleRate = sampleRate;
    s.channelMode = type == kAacHeV2 ? kAacHeChannelParametric
                                     : (stereo ? kAacHeChannelStereo : kAacHeChannelMono);
    if (type == kAacLc)
        s.coreType = kAacHeCoreLc;
    else if (stereo && type == kHqSbr)
        s.coreType = kAacHeCoreHqSbr;
    else
        s.coreType = kAacHeCoreSbr;
    s.bitrate = AacTableBitrate(bitrateIndex);
    s.monoFlag = stereo ? 0 : 1;
    s.outputFraming = sip ? kAacHeFramingRaw : kAacHeFramingStream;
    return s;
}

// ADTS stores the sampling index of the AAC core; with SBR the core runs at half the output rate,
// so SBR types record the index of half the rate. Any rate other than these three gets index 15.
AdtsBytes AdtsBytesFor(int type, int sampleRate, int channels) {
    AdtsBytes a;
    // HE-AAC v2 signals a mono core even for two channels, since parametric stereo rebuilds the
    // second channel.
    a.channel = (channels == 2 && type != kAacHeV2) ? 0x80 : 0x40;
    const bool sbr = type != kAacLc && type != kFdkAacLc;
    int index = -1;
    if (sampleRate == 32000)
        index = sbr ? 8 : 5;
    else if (sampleRate == 44100)
        index = sbr ? 7 : 4;
    else if (sampleRate == 48000)
        index = sbr ? 6 : 3;
    const int bits = index < 0 ? 0x0F : index;
    // Mask 0xC3 keeps the profile bits and the two low bits, then places the 4-bit index in bits 2
    // to 5.
    a.profileSampling = static_cast<uint8_t>((a.profileSampling & 0xC3) | (bits << 2));
    return a;
}

// The 13-bit frame length includes the 7 header bytes. Example: auSize 300 gives 307, so out[3]
// gets 0 in its low bits, out[4] is 38 and out[5] is 0x7F.
void WriteAdtsHeader(const AdtsBytes& adts, size_t auSize, uint8_t* out) {
    const size_t length = (auSize + 7) & 0x1FFF;
    out[0] = 0xFF;
    out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    out[2] = adts.profileSampling;
    out[3] = static_cast<uint8_t>((adts.channel & 0xFC) | ((length >> 11) & 0x03));
    out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>(((length & 0x07) << 5) | 0x1F);  // buffer fullness: VBR
    // Rest of the all-ones buffer fullness, and zero extra raw data blocks, meaning one frame per
    // header.
    out[6] = 0xFC;
}

// Rounds up to a step of 4000, 8000 or 16000 by range. Examples: 18000 becomes 20000, 33000
// becomes 40000, 75000 becomes 80000.
int RoundMeasuredBitrate(int64_t bitrate) {
    int64_t step = 16000;
    if (bitrate < 20001)
        step = 4000;
    else if (bitrate < 58001)
        step = 8000;
    return static_cast<int>((bitrate + step - 1) / step * step);
}

// ---------------------------------------------------------------------------------------------

AacHeEncoderAdapter::~AacHeEncoderAdapter() {
    Close();
}

// Opens the engine with settings derived from the config. The engine may report a channel count
// different from the block's, as with mono fed to parametric stereo.
bool AacHeEncoderAdapter::Open(const EncoderConfig& config) {
    Close();
    if (!IsAacHeType(config.type))
        return false;
    const bool stereo = config.channels == 2;
    sip_ = IsSipKind(config.protocol);
    settings_ =
        AacHeSettingsFor(config.type, config.networkRate, config.bitrateIndex, stereo, sip_);
    if (!engine_.Open(settings_)) {
        Log("AAC-encoder format can not be set");
        return false;
    }
    channels_ = stereo ? 2 : 1;
    engineChannels_ = engine_.InputChannels();
    input_.assign(kInputSamples, 0);
    inputFill_ = 0;
    output_.assign(kAacHeOutputBytes, 0);
    return true;
}

void AacHeEncoderAdapter::Encode(const int32_t* block, int count, CodedFrameSink& sink) {
    if (!engine_.IsOpen() || !block || count <= 0)
        return;
    // 1. 16 bits, interleaved (planar stereo; mono fed twice to a parametric-stereo engine).
    const int perChannel = channels_ == 2 ? count / 2 : count;
    // Room is counted in frames of engine channels. Samples beyond it are dropped, yet the
    // hand-off still reports the whole block.
    const size_t room = (input_.size() - inputFill_) / engineChannels_;
    const int take = static_cast<int>(std::min<size_t>(perChannel, room));
    int16_t* dst = input_.data() + inputFill_;
    for (int i = 0; i < take; ++i) {
        const int16_t left = Dither16(block[i]);
        const int16_t right = channels_ == 2 ? Dither16(block[perChannel + i]) : left;
        if (engineChannels_ == 2) {
            dst[2 * i] = left;
            dst[2 * i + 1] = right;
        } else {
            dst[i] = left;
        }
    }
    inputFill_ += static_cast<size_t>(take) * engineChannels_;

    // 2. Code while the engine makes progress; on SIP kinds leave room for the AU headers.
    const size_t header = sip_ ? 4 : 0;
    // Coded bytes from several engine calls accumulate behind the reserved header bytes, and each
    // call is limited to the space still left.
    const size_t capacity = output_.size() - header;
    size_t coded = 0;
    while (inputFill_ > 0) {
        int consumed = 0;
        const int bytes = engine_.Encode(input_.data(), static_cast<int>(inputFill_),
                                         output_.data() + header + coded,
                                         static_cast<int>(capacity - coded), consumed);
        if (bytes < 0)
            break;
        coded += static_cast<size_t>(bytes);
        if (consumed > 0) {
            // Consumed input is shifted out so unconsumed samples stay at the buffer front for the
            // next call. The min guards against the engine reporting more than it was given.
            const size_t used = std::min(static_cast<size_t>(consumed), inputFill_);
            std::memmove(input_.data(), input_.data() + used,
                         (inputFill_ - used) * sizeof(int16_t));
            inputFill_ -= used;
        }
        // Stops when the engine neither codes nor consumes, or reports an error, so a stalled
        // engine cannot loop forever.
        if (bytes == 0 && consumed == 0)
            break;
    }
    if (coded == 0)
        return;
    // 3. The hand-off counts samples per channel of the block.
    const int samplesPerChannel = channels_ == 2 ? count / 2 : count;
    // 4. RFC 3640 AU header section: 16 bits of headers, one AU of `coded` bytes, index 0.
    if (sip_)
        WriteAuHeaderSection(output_.data(), static_cast<size_t>(coded));
    // 5.
    const size_t total = coded + header;
    // Size is passed twice, once as data length and once as buffer use, both including the AU
    // header section.
    sink.HandOff(output_.data(), total, total, samplesPerChannel);
}

// Buffered input is discarded, so samples not yet coded are lost on Close or reopen.
void AacHeEncoderAdapter::Close() {
    engine_.Close();
    inputFill_ = 0;
}

// ---------------------------------------------------------------------------------------------

AacHeDecoderAdapter::~AacHeDecoderAdapter() {
    Close();
}

// The first payload is ignored; framing and configuration come from the first Decode instead.
bool AacHeDecoderAdapter::Open(const DecoderConfig& config, const uint8_t*, size_t) {
    Close();
    if (!IsAacHeType(config.type))
        return false;
    config_ = config;
    Log("AAC-HE Library %s", AacHeLibraryVersion().c_str());
    input_.assign(kDecoderInputBytes, 0);
    pcm_.assign(AacHeDecoder::kMaxFrameSamples, 0);
    // Holds one 7-byte ADTS header plus the largest unit written here, at most 8191 bytes from a
    // 13-bit AU size.
    frame_.assign(7 + kDecoderInputBytes, 0);
    inputFill_ = 0;
    firstFrame_ = true;
    reported_ = false;
    failed_ = false;
    framing_ = AacFraming::kUnknown;
    adts_ = AdtsBytesFor(config.type, config.sampleRate, config.channels);
    // HE-AAC v2 starts at two channels, because parametric stereo always decodes to stereo.
    channels_ = config.type == kAacHeV2 ? 2 : (config.channels == 2 ? 2 : 1);
    sampleRate_ = config.sampleRate > 0 ? config.sampleRate : 48000;
    detectedType_ = -1;
    measuredKbps_ = 0;
    measuredPackets_ = 0;
    measuredBytes_ = 0;
    open_ = true;
    return true;
}

void AacHeDecoderAdapter::Close() {
    engine_.Close();
    open_ = false;
    inputFill_ = 0;
}

// For framed streams the in-band configuration is read only for logging; the engine opens with
// framing alone. A failure sets failed_, which silences later decodes until the next Open.
bool AacHeDecoderAdapter::Configure() {
    framing_ = SniffAacFraming(input_.data(), inputFill_);
    Log("bitstream type=%d", static_cast<int>(framing_));
    if (framing_ != AacFraming::kRaw) {
        int rate = 0, aot = 0;
        if (!ReadInBandConfig(input_.data(), inputFill_, framing_, rate, aot)) {
            Log("could not retrieve decoder configuration from stream.\n");
        } else {
            Log("Sample-rate=%d", rate);
            Log("aot=%d", aot);
        }
        if (engine_.Open(framing_, nullptr, 0))
            return true;
    } else {
        // Raw access units carry no configuration: derive one from what the link told us.
        AacRawProperties props;
        props.sampleRate = config_.sampleRate;
        // Mirrors the channel rule of Open. SBR is assumed for every type except AAC-LC.
        props.channels = config_.type == kAacHeV2 ? 2 : (config_.channels == 2 ? 2 : 1);
        props.sbr = config_.type != kAacLc;
        props.ps = config_.type == kAacHeV2;
        uint8_t asc[8];
        const size_t n = BuildAudioSpecificConfig(props, asc, sizeof asc);
        if (n > 0 && engine_.Open(AacFraming::kRaw, asc, n))
            return true;
    }
    Log("could not configure decoder.\n");
    failed_ = true;
    return false;
}

void AacHeDecoderAdapter::LogProperties(const AacStreamProperties& p) {
    Log("Detected %s bitstream format.", AacFramingName(p.framing));
    Log("Sample rate: %i", p.sampleRate);
    Log("Channels:    %i", p.channels);
    Log("SBR Enabled: %s", p.sbr ? "Yes" : "No");
    Log("Samples per frame coder:   %i", p.coreSamplesPerFrame);
    Log("Samples per frame decoder:   %i", p.samplesPerFrame);
    Log("PS Enabled:  %s", p.ps ? "Yes" : "No");
}

// Widens 16-bit PCM by 65536. A frame that would overflow the caller's space is dropped whole and
// counts as 0.
int AacHeDecoderAdapter::Emit(int frames, int channels, int32_t* out, size_t capacity) {
    const size_t total = static_cast<size_t>(frames) * channels;
    if (frames <= 0 || channels <= 0 || total > capacity)
        return 0;
    for (size_t i = 0; i < total; ++i) out[i] = static_cast<int32_t>(pcm_[i]) * 65536;
    return frames;
}

int AacHeDecoderAdapter::DecodeAacHe(const uint8_t* bytes, size_t size, int32_t* out,
                                     size_t capacity) {
    // 1.
    if (failed_)
        return 0;
    // 2. The first payload may have been damaged: a payload with another sync word starts
    // the detection again until a frame decodes, or at any time where raw access units were
    // assumed (no access unit starts with those bits). A payload without a sync word may be
    // the middle of a frame and changes nothing.
    if (!firstFrame_) {
        const AacFraming seen = SniffAacFraming(bytes, size);
        if (seen != AacFraming::kRaw && seen != framing_ &&
            (!reported_ || framing_ == AacFraming::kRaw)) {
            engine_.Close();
            firstFrame_ = true;
            reported_ = false;
        }
    }
    // Detection looks at this payload only; bytes left from before are dropped with it.
    if (firstFrame_ || size > input_.size() - inputFill_)
        inputFill_ = 0;
    // Together with the reset above, this clamp keeps the copy inside input_.
    size = std::min(size, input_.size());
    std::memcpy(input_.data() + inputFill_, bytes, size);
    inputFill_ += size;
    if (firstFrame_) {
        if (!Configure())
            return -1;
        firstFrame_ = false;
    }
    // Raw access units go to the library one at a time; streams in whatever it takes.
    const size_t filled = engine_.Fill(input_.data(), inputFill_);
    // The engine may accept only part of the buffer. The rest moves to the front and is offered
    // again on the next call.
    std::memmove(input_.data(), input_.data() + filled, inputFill_ - filled);
    inputFill_ -= filled;

    // 3.
    int samples = 0;
    size_t written = 0;
    // Drains every frame the buffered input holds, up to the cap. A stream error skips to the next
    // frame, but raw units stop, since each call carries one unit.
    for (int n = 0; n < kMaxFramesPerCall; ++n) {
        int frames = 0;
        const AacDecodeStatus st = engine_.DecodeFrame(pcm_.data(), frames);
        if (st == AacDecodeStatus::kNeedMoreData)
            break;
        if (st == AacDecodeStatus::kError) {
            Log("AAC Frame decoded error");
            if (framing_ == AacFraming::kRaw)
                break;
            continue;
        }
        if (st == AacDecodeStatus::kConcealed)
            Log("CONCEALED FRAME");
        const AacStreamProperties p = engine_.Properties();
        // 4.
        if (st == AacDecodeStatus::kOk && !reported_) {
            reported_ = true;
            LogProperties(p);
            if (!IsSipKind(config_.protocol))
                sampleRate_ = p.sampleRate;
        }
        if (p.channels > 0)
            channels_ = p.channels;
        // The sample rate is still overwritten by each frame that reports one, so the SIP
        // exception above only affects logging order.
        if (p.sampleRate > 0)
            sampleRate_ = p.sampleRate;
        // 5.
        if (st == AacDecodeStatus::kOk && !IsSipKind(config_.protocol)) {
            // An SBR stream whose core rate equals its output rate is classed as HQ SBR, and one
            // with a lower core rate as HE-AAC.
            if (p.ps)
                detectedType_ = kAacHeV2;
            else if (!p.sbr)
                detectedType_ = kAacLc;
            else if (p.coreSampleRate == p.sampleRate)
                detectedType_ = kHqSbr;
            else
                detectedType_ = kAacHe;
        }
        // 6.
        const int made = Emit(frames, channels_, out + written, capacity - written);
        // Advances by frames times channels, so later frames land after earlier ones in out.
        written += static_cast<size_t>(made) * channels_;
        samples += made;
        if (framing_ == AacFraming::kRaw)
            break;
    }
    // 7.
    if (samples > 0 && !IsSipKind(config_.protocol) && measuredPackets_ < kMeasuredPackets) {
        measuredBytes_ += static_cast<int64_t>(filled);
        if (++measuredPackets_ == kMeasuredPackets) {
            const int64_t rate = sampleRate_;
            // Uses this call's sample count as the frame size of every packet. Example: 48000 Hz,
            // 4000 bytes over 20 packets, 1024 samples gives 75000, rounded to 80 kbps.
            const int64_t bitrate = ((rate / 20) * measuredBytes_ * 8 + samples / 2) / samples;
            measuredKbps_ = RoundMeasuredBitrate(bitrate) / 1000;
            if (detectedType_ == kAacHeV2)
                channels_ = 2;
            Log("MeasuredBitrate:%d, RTPReceivedEncoder=%d ", measuredKbps_, detectedType_);
        }
    }
    // 8.
    LogAt(3, "decode AACHE: %d", samples);
    return samples;
}

int AacHeDecoderAdapter::ConcealOnce(int32_t* out, size_t capacity) {
    // 9.
    Log("TRY CONCEAL DECODE");
    int frames = 0;
    // Concealment runs only while configured; after a configuration failure, or when the engine
    // cannot conceal, nothing is produced.
    if (failed_ || engine_.Conceal(pcm_.data(), frames) != AacDecodeStatus::kConcealed) {
        Log("AAC Frame decoded error");
        return 0;
    }
    const int made = Emit(frames, channels_, out, capacity);
    Log("CONCEALED FRAME, samples: %d", made);
    return made;
}

int AacHeDecoderAdapter::Decode(const uint8_t* payload, size_t size, int32_t* out,
                                size_t capacity) {
    if (!open_ || !out)
        return 0;
    capacity = std::min(capacity, kMaxDecodedSamples);
    if (!payload || size == 0)
        return ConcealOnce(out, capacity);
    // On SIP kinds every type, HQ SBR included, arrives with the AU header section our
    // senders write; each unit gets its ADTS header back.
    if (!IsSipKind(config_.protocol))
        return std::max(DecodeAacHe(payload, size, out, capacity), 0);

    // AU header section: the second byte gives the header count (the first is ignored).
    const size_t n = payload[1 < size ? 1 : 0] >> 4;
    // Each AU header holds a 13-bit size and a 3-bit index. The section fits only if the payload
    // is exactly headers plus sizes. Example: sizes 100 and 120 with n of 2 need 226 bytes.
    bool fits = size >= 2 + 2 * n && size >= 2;
    size_t sum = 0;
    if (fits) {
        for (size_t i = 0; i < n; ++i)
            sum += static_cast<size_t>((payload[2 + 2 * i] << 5) | (payload[3 + 2 * i] >> 3));
        fits = size - 2 * n == sum + 2;
    }
    int samples = 0;
    size_t written = 0;
    if (fits && n > 0) {
        size_t at = 2 + 2 * n;
        for (size_t i = 0; i < n; ++i) {
            const size_t au = (payload[2 + 2 * i] << 5) | (payload[3 + 2 * i] >> 3);
            WriteAdtsHeader(adts_, au, frame_.data());
            std::memcpy(frame_.data() + 7, payload + at, au);
            at += au;
            // Each access unit is decoded as its own ADTS frame, appending to out. A configuration
            // failure discards all samples decoded so far from this payload.
            const int got = DecodeAacHe(frame_.data(), au + 7, out + written, capacity - written);
            if (got < 0)
                return 0;
            samples += got;
            written += static_cast<size_t>(got) * channels_;
        }
        return samples;
    }
    LogAt(2, "Decoding raw without AU");
    // Without a usable header section, the whole payload is treated as one unit, capped so its
    // length fits the 13-bit ADTS field.
    const size_t whole = std::min(size, kMaxAdtsFrame - 7);
    WriteAdtsHeader(adts_, whole, frame_.data());
    std::memcpy(frame_.data() + 7, payload, whole);
    return std::max(DecodeAacHe(frame_.data(), whole + 7, out, capacity), 0);
}

// Returns null for types outside the AAC-HE range. Otherwise the type plays no further part until
// Open checks it again.
std::unique_ptr<Encoder> CreateAacHeEncoder(int type) {
    if (!IsAacHeType(type))
        return nullptr;
    return std::make_unique<AacHeEncoderAdapter>();
}

std::unique_ptr<Decoder> CreateAacHeDecoder(int type) {
    if (!IsAacHeType(type))
        return nullptr;
    return std::make_unique<AacHeDecoderAdapter>();
}

}  // namespace tavo::codecs
