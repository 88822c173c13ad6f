/*
 * Wraps the fdk-aac encoder and decoder and parses or builds the small AAC configuration headers
 * around them. AacHeEncoder::Open checks the settings, maps them to an object type, channel mode
 * and transport, and primes the library. It then keeps the frame length, the largest frame size
 * and the configuration as hex text that Encode and the callers rely on. On the decoding side,
 * SniffAacFraming picks the framing and ReadInBandConfig reads rate and object type with
 * BitReader; BuildAudioSpecificConfig writes a configuration with BitWriter for raw streams.
 * AacHeDecoder must be opened before Fill, Fill feeds DecodeFrame, and Conceal works only after
 * one clean DecodeFrame.
 */
#include "codecs/aac_he_engine.h"

#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>

#include <cstdio>

#include "codecs/fdk_encode_call.h"

namespace tavo::codecs {
namespace {

// The position in this table is the 4-bit sampling-frequency index used by the configurations
// below; SamplingIndex and RateOfIndex convert in the two directions.
constexpr int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};

// Linear search: 22050 gives 7, and a rate not in the table, such as 12345, gives -1, which
// BuildAudioSpecificConfig treats as inexpressible.
int SamplingIndex(int rate) {
    for (int i = 0; i < 13; ++i)
        if (kSampleRates[i] == rate)
            return i;
    return -1;
}

// Scans all FDK_MODULE_LAST entries for the module id and gives "?" when the library reported no
// entry for it.
const char* ModuleVersion(LIB_INFO* info, FDK_MODULE_ID id) {
    for (int i = 0; i < FDK_MODULE_LAST; ++i)
        if (info[i].module_id == id)
            return info[i].versionStr;
    return "?";
}

// Writes most-significant bit first into a caller buffer. Each byte is zeroed when its first bit
// is written, so the buffer need not be cleared beforehand.
class BitWriter {
  public:
    BitWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
    void Put(unsigned value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            const size_t byte = pos_ / 8;
            // Once full, every later Put stops here, and Bytes then reports 0, so a truncated
            // result is never passed off as complete.
            if (byte >= capacity_) {
                overflow_ = true;
                return;
            }
            if (pos_ % 8 == 0)
                out_[byte] = 0;
            if ((value >> b) & 1)
                out_[byte] |= static_cast<uint8_t>(0x80 >> (pos_ % 8));
            ++pos_;
        }
    }
    // Rounds a partial byte up: 25 written bits give 4 bytes.
    size_t Bytes() const { return overflow_ ? 0 : (pos_ + 7) / 8; }

  private:
    uint8_t* out_;
    size_t capacity_;
    size_t pos_ = 0;
    bool overflow_ = false;
};

// Reads most-significant bit first. Reads past the end yield zero bits and set over_, so a parser
// can read a run of fields and check Ok once.
class BitReader {
  public:
    BitReader(const uint8_t* b, size_t size) : b_(b), size_(size) {}
    // 0 past the end; Ok() tells.
    unsigned Get(int bits) {
        unsigned v = 0;
        for (int i = 0; i < bits; ++i) {
            const size_t byte = pos_ / 8;
            unsigned bit = 0;
            if (byte < size_)
                bit = (b_[byte] >> (7 - pos_ % 8)) & 1;
            else
                over_ = true;
            v = (v << 1) | bit;
            ++pos_;
        }
        return v;
    }
    // Skipping goes through Get so that skipping past the end also marks the reader as overrun.
    void Skip(int bits) { Get(bits); }
    bool Ok() const { return !over_; }

  private:
    const uint8_t* b_;
    size_t size_;
    size_t pos_ = 0;
    bool over_ = false;
};

// Indices 13 to 15 are refused here; the LOAS path handles index 15 itself before calling this.
bool RateOfIndex(unsigned index, int& rate) {
    if (index >= 13)
        return false;
    rate = kSampleRates[index];
    return true;
}

}  // namespace

std::string AacHeLibraryVersion() {
    LIB_INFO dec[FDK_MODULE_LAST];
    LIB_INFO enc[FDK_MODULE_LAST];
    // Both arrays are initialised before the library fills them, so ModuleVersion only meets
    // entries the library wrote or left empty.
    FDKinitLibInfo(dec);
    FDKinitLibInfo(enc);
    aacDecoder_GetLibInfo(dec);
    aacEncGetLibInfo(enc);
    char text[96];
    std::snprintf(text, sizeof text, "fdk-aac decoder %s, encoder %s",
                  ModuleVersion(dec, FDK_AACDEC), ModuleVersion(enc, FDK_AACENC));
    return text;
}

// ---------------------------------------------------------------------------------------------

AacHeEncoder::~AacHeEncoder() {
    Close();
}

bool AacHeEncoder::Open(const AacHeEncoderSettings& s) {
    // Closing first lets Open be called again on a live encoder without leaking the previous
    // instance.
    Close();
    if (s.sampleRate != 32000 && s.sampleRate != 44100 && s.sampleRate != 48000)
        return false;
    const bool ps = s.channelMode == kAacHeChannelParametric;
    if (!ps && s.channelMode != kAacHeChannelMono && s.channelMode != kAacHeChannelStereo)
        return false;
    if (s.coreType < kAacHeCoreLc || s.coreType > kAacHeCoreHqSbr)
        return false;
    // Parametric stereo is made from a stereo input; the caller feeds mono twice.
    channels_ = ps ? 2 : (s.channelMode == kAacHeChannelMono || s.monoFlag ? 1 : 2);
    // Parametric stereo wins over the core type; core types 2 and 3 both select SBR, and only type
    // 1 stays plain AAC-LC.
    int aot = AOT_AAC_LC;
    if (ps)
        aot = AOT_PS;
    else if (s.coreType != kAacHeCoreLc)
        aot = AOT_SBR;
    const int mode = channels_ == 1 ? MODE_1 : MODE_2;

    // On failure the handle is nulled so Close does not hand the library a handle it never opened.
    if (aacEncOpen(&encoder_, 0, static_cast<UINT>(channels_)) != AACENC_OK) {
        encoder_ = nullptr;
        return false;
    }
    // The && chain stops at the first parameter the library refuses. Any outputFraming other than
    // kAacHeFramingRaw selects ADTS.
    const bool ok =
        aacEncoder_SetParam(encoder_, AACENC_AOT, static_cast<UINT>(aot)) == AACENC_OK &&
        aacEncoder_SetParam(encoder_, AACENC_SAMPLERATE, static_cast<UINT>(s.sampleRate)) ==
            AACENC_OK &&
        aacEncoder_SetParam(encoder_, AACENC_CHANNELMODE, static_cast<UINT>(mode)) == AACENC_OK &&
        aacEncoder_SetParam(encoder_, AACENC_CHANNELORDER, 1) == AACENC_OK &&
        aacEncoder_SetParam(encoder_, AACENC_BITRATE, static_cast<UINT>(s.bitrate)) == AACENC_OK &&
        aacEncoder_SetParam(encoder_, AACENC_TRANSMUX,
                            s.outputFraming == kAacHeFramingRaw ? TT_MP4_RAW : TT_MP4_ADTS) ==
            AACENC_OK &&
        // The higher-quality SBR setting spends the encoder's extra search effort. (The
        // library refuses downsampled SBR for these rates, so it stays dual-rate.)
        aacEncoder_SetParam(encoder_, AACENC_AFTERBURNER, s.coreType == kAacHeCoreHqSbr ? 1 : 0) ==
            AACENC_OK;
    AACENC_InfoStruct info{};
    // The encode call with all null buffers is the library's initialisation step that applies the
    // parameters; only after it does aacEncInfo report valid sizes. Any failure leaves the encoder
    // closed.
    if (!ok || aacEncEncode(encoder_, nullptr, nullptr, nullptr, nullptr) != AACENC_OK ||
        aacEncInfo(encoder_, &info) != AACENC_OK) {
        Close();
        return false;
    }
    frameLength_ = static_cast<int>(info.frameLength);
    maxFrameBytes_ = static_cast<int>(info.maxOutBufBytes);
    configText_.clear();
    static const char kHex[] = "0123456789ABCDEF";
    // Bounded by the buffer size as well as confSize. Each byte becomes two upper-case digits, so
    // bytes 0x12 0x10 give "1210".
    for (UINT i = 0; i < info.confSize && i < sizeof info.confBuf; ++i) {
        configText_ += kHex[info.confBuf[i] >> 4];
        configText_ += kHex[info.confBuf[i] & 15];
    }
    return true;
}

// Can run on an encoder that never opened. It resets the size fields, so InputChannels,
// FrameLength and MaxFrameBytes read 0 afterwards.
void AacHeEncoder::Close() {
    if (encoder_)
        aacEncClose(&encoder_);
    encoder_ = nullptr;
    channels_ = 0;
    frameLength_ = 0;
    maxFrameBytes_ = 0;
}

int AacHeEncoder::Encode(const int16_t* pcm, int count, uint8_t* out, int outCapacity,
                         int& consumed) {
    // Cleared first so every early return reports no input taken.
    consumed = 0;
    if (!encoder_ || !pcm || count <= 0 || !out)
        return -1;
    // The library refuses to write a frame into less than its largest frame size.
    if (outCapacity < maxFrameBytes_)
        return 0;
    int bytes = 0;
    if (!FdkEncodeCall(encoder_, pcm, count, out, outCapacity, bytes, consumed)) {
        // Forced back to 0 so a failed call never reports input as taken.
        consumed = 0;
        return -1;
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------

const char* AacFramingName(AacFraming framing) {
    switch (framing) {
        case AacFraming::kRaw:
            return "RAW";
        case AacFraming::kAdif:
            return "ADIF";
        case AacFraming::kAdts:
            return "ADTS";
        case AacFraming::kLoas:
            return "LOAS";
        default:
            return "UNKNOWN";
    }
}

AacFraming SniffAacFraming(const uint8_t* b, size_t size) {
    // Null or fewer than 2 bytes cannot be sniffed and fall back to raw, as does anything
    // unrecognised. ADTS is tested before LOAS, and ADIF last.
    if (!b || size < 2)
        return AacFraming::kRaw;
    if (b[0] == 0xFF && (b[1] & 0xF6) == 0xF0)
        return AacFraming::kAdts;
    if (b[0] == 0x56 && (b[1] & 0xE0) == 0xE0)
        return AacFraming::kLoas;
    if (size >= 4 && b[0] == 'A' && b[1] == 'D' && b[2] == 'I' && b[3] == 'F')
        return AacFraming::kAdif;
    return AacFraming::kRaw;
}

bool ReadInBandConfig(const uint8_t* bytes, size_t size, AacFraming framing, int& sampleRate,
                      int& aot) {
    // Every branch re-sniffs, so bytes that do not match the requested framing are refused.
    // sampleRate and aot may already be written when false comes back.
    if (!bytes)
        return false;
    BitReader r(bytes, size);
    if (framing == AacFraming::kAdts) {
        if (size < 7 || SniffAacFraming(bytes, size) != AacFraming::kAdts)
            return false;
        // After the 16 skipped bits comes a 2-bit profile; the object type is profile + 1, so
        // profile 1 gives type 2, and the 4-bit rate index follows.
        r.Skip(16);
        aot = static_cast<int>(r.Get(2)) + 1;
        return RateOfIndex(r.Get(4), sampleRate);
    }
    if (framing == AacFraming::kAdif) {
        if (SniffAacFraming(bytes, size) != AacFraming::kAdif)
            return false;
        r.Skip(32);
        // The optional 72-bit field and the variable-rate flag shift where the later fields sit,
        // which is why they are read rather than skipped blindly.
        if (r.Get(1))
            r.Skip(72);  // copyright id
        r.Skip(2);       // original/copy, home
        const unsigned variableRate = r.Get(1);
        r.Skip(23 + 4);  // bit rate, number of program config elements - 1
        if (!variableRate)
            r.Skip(20);  // buffer fullness
        r.Skip(4);       // element instance tag
        aot = static_cast<int>(r.Get(2)) + 1;
        // Ok is checked last so a header shorter than the fields read is refused.
        return RateOfIndex(r.Get(4), sampleRate) && r.Ok();
    }
    if (framing == AacFraming::kLoas) {
        if (SniffAacFraming(bytes, size) != AacFraming::kLoas)
            return false;
        r.Skip(24);  // sync and length
        if (r.Get(1))
            return false;  // refers to an earlier mux configuration
        if (r.Get(1))
            return false;  // mux version 1 is not read here
        r.Skip(1 + 6 + 4 + 3);
        unsigned type = r.Get(5);
        // Escape value 31 extends the type by 6 bits, e.g. an extension of 10 gives type 42.
        if (type == 31)
            type = 32 + r.Get(6);
        const unsigned index = r.Get(4);
        // Checked before the index is used, because a short buffer reads as zeros and index 0
        // would otherwise pass as a valid rate.
        if (!r.Ok())
            return false;
        aot = static_cast<int>(type);
        if (index == 15) {
            // Index 15 means an explicit 24-bit rate follows instead of a table entry.
            sampleRate = static_cast<int>(r.Get(24));
            return r.Ok() && sampleRate > 0;
        }
        return RateOfIndex(index, sampleRate);
    }
    return false;
}

size_t BuildAudioSpecificConfig(const AacRawProperties& p, uint8_t* out, size_t capacity) {
    // Only 1 or 2 channels can be expressed, and parametric stereo additionally needs 2.
    if (!out || p.channels < 1 || p.channels > 2)
        return 0;
    const bool sbr = p.sbr || p.ps;
    const int outIndex = SamplingIndex(p.sampleRate);
    // With SBR the core runs at half the rate: 48000 gives core 24000 (index 6) and output index
    // 3. 11025 has no half in the table, so nothing is built.
    const int coreIndex = SamplingIndex(sbr ? p.sampleRate / 2 : p.sampleRate);
    if (outIndex < 0 || coreIndex < 0 || (p.ps && p.channels != 2))
        return 0;
    BitWriter w(out, capacity);
    // The plain layout is 5 + 4 + 4 + 3 = 16 bits (2 bytes); the SBR layout below is 25 bits,
    // rounded up to 4 bytes.
    if (!sbr) {
        w.Put(AOT_AAC_LC, 5);
        w.Put(static_cast<unsigned>(coreIndex), 4);
        w.Put(static_cast<unsigned>(p.channels), 4);
    } else {
        // Explicit hierarchical signalling: extension type first, then the AAC-LC core.
        w.Put(p.ps ? AOT_PS : AOT_SBR, 5);
        w.Put(static_cast<unsigned>(coreIndex), 4);
        // Parametric stereo signals channel configuration 1 because its core is mono.
        w.Put(p.ps ? 1u : static_cast<unsigned>(p.channels), 4);
        w.Put(static_cast<unsigned>(outIndex), 4);
        w.Put(AOT_AAC_LC, 5);
    }
    w.Put(0, 3);  // 1024-sample frames, no core coder, no extension
    return w.Bytes();
}

AacHeDecoder::~AacHeDecoder() {
    Close();
}

bool AacHeDecoder::Open(AacFraming framing, const uint8_t* asc, size_t ascSize) {
    Close();
    // kUnknown has no transport type, so it is refused before the cast below.
    if (framing == AacFraming::kUnknown)
        return false;
    if (framing == AacFraming::kRaw && (!asc || ascSize == 0))
        return false;
    // The cast relies on the AacFraming values equalling the library's transport type numbers; the
    // second argument opens one layer.
    decoder_ = aacDecoder_Open(static_cast<TRANSPORT_TYPE>(static_cast<int>(framing)), 1);
    if (!decoder_)
        return false;
    framing_ = framing;
    // Everything this system plays is mono or stereo.
    aacDecoder_SetParam(decoder_, AAC_PCM_MAX_OUTPUT_CHANNELS, 2);
    // Raw access units carry no configuration, so the caller's AudioSpecificConfig must be
    // installed up front; a refused one closes the decoder.
    if (framing == AacFraming::kRaw) {
        UCHAR* conf[1] = {const_cast<UCHAR*>(asc)};
        const UINT length[1] = {static_cast<UINT>(ascSize)};
        if (aacDecoder_ConfigRaw(decoder_, conf, length) != AAC_DEC_OK) {
            Close();
            return false;
        }
    }
    return true;
}

void AacHeDecoder::Close() {
    if (decoder_)
        aacDecoder_Close(decoder_);
    decoder_ = nullptr;
    framing_ = AacFraming::kUnknown;
    decodedOnce_ = false;
}

size_t AacHeDecoder::Fill(const uint8_t* bytes, size_t size) {
    if (!decoder_ || !bytes || size == 0)
        return 0;
    UCHAR* buf[1] = {const_cast<UCHAR*>(bytes)};
    const UINT bufSize[1] = {static_cast<UINT>(size)};
    // The library lowers valid to the bytes it left unconsumed: given 100 and left 30, Fill
    // returns 70. A library error reports 0 taken.
    UINT valid = static_cast<UINT>(size);
    if (aacDecoder_Fill(decoder_, buf, bufSize, &valid) != AAC_DEC_OK)
        return 0;
    return size - valid;
}

namespace {
// The decoded frame's size per channel, when the stream's shape fits the frame buffer.
bool FrameFits(HANDLE_AACDECODER decoder, int& samplesPerChannel) {
    const CStreamInfo* info = aacDecoder_GetStreamInfo(decoder);
    // For example, 2048 samples per channel in stereo make 4096, within kMaxFrameSamples (16384);
    // a larger product is an error.
    if (!info || info->frameSize <= 0 || info->numChannels <= 0 ||
        info->frameSize * info->numChannels > AacHeDecoder::kMaxFrameSamples)
        return false;
    samplesPerChannel = info->frameSize;
    return true;
}
}  // namespace

AacDecodeStatus AacHeDecoder::DecodeFrame(int16_t* pcm, int& samplesPerChannel) {
    samplesPerChannel = 0;
    if (!decoder_ || !pcm)
        return AacDecodeStatus::kError;
    const AAC_DECODER_ERROR err = aacDecoder_DecodeFrame(decoder_, pcm, kMaxFrameSamples, 0);
    // Not an error: the caller should Fill more bytes and call again.
    if (err == AAC_DEC_NOT_ENOUGH_BITS)
        return AacDecodeStatus::kNeedMoreData;
    if (!IS_OUTPUT_VALID(err))
        return AacDecodeStatus::kError;
    if (!FrameFits(decoder_, samplesPerChannel))
        return AacDecodeStatus::kError;
    // Only a clean frame sets decodedOnce_, which Conceal requires.
    if (err == AAC_DEC_OK) {
        decodedOnce_ = true;
        return AacDecodeStatus::kOk;
    }
    // A damaged frame the library replaced by concealment.
    return AacDecodeStatus::kConcealed;
}

AacDecodeStatus AacHeDecoder::Conceal(int16_t* pcm, int& samplesPerChannel) {
    samplesPerChannel = 0;
    // Without a decoded frame there is nothing to conceal from.
    if (!decoder_ || !pcm || !decodedOnce_)
        return AacDecodeStatus::kError;
    const AAC_DECODER_ERROR err =
        aacDecoder_DecodeFrame(decoder_, pcm, kMaxFrameSamples, AACDEC_CONCEAL);
    if (!IS_OUTPUT_VALID(err))
        return AacDecodeStatus::kError;
    if (!FrameFits(decoder_, samplesPerChannel))
        return AacDecodeStatus::kError;
    return AacDecodeStatus::kConcealed;
}

AacStreamProperties AacHeDecoder::Properties() const {
    AacStreamProperties p;
    // framing_ is reported even when no stream information is available; a closed decoder reports
    // kUnknown.
    p.framing = framing_;
    if (!decoder_)
        return p;
    const CStreamInfo* info = aacDecoder_GetStreamInfo(decoder_);
    if (!info)
        return p;
    p.sampleRate = info->sampleRate;
    p.coreSampleRate = info->aacSampleRate;
    p.channels = info->numChannels;
    p.aot = info->aot;
    // SBR is reported from any of several signals. For instance, 48000 output over a 24000 core
    // counts as SBR even with no flag set, and a parametric stereo object type sets both sbr and
    // ps.
    p.sbr = (info->flags & AC_SBR_PRESENT) != 0 || info->extAot == AOT_SBR ||
            info->aot == AOT_SBR || info->aot == AOT_PS ||
            (info->aacSampleRate > 0 && info->sampleRate > info->aacSampleRate);
    p.ps = (info->flags & AC_PS_PRESENT) != 0 || info->extAot == AOT_PS || info->aot == AOT_PS;
    p.coreSamplesPerFrame = info->aacSamplesPerFrame;
    p.samplesPerFrame = info->frameSize;
    return p;
}

}  // namespace tavo::codecs
