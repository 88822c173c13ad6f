/*
 * Wraps fdk-aac's encoder and decoder handles in small classes and adds hex conversion for
 * AudioSpecificConfig text. FdkEncoder::Open sets the library parameters in a fixed order, applies
 * them with an empty encode call and copies out the resulting config and frame length; Encode then
 * passes PCM through FdkEncodeCall. FdkDecoder::Open picks ADTS, LOAS or raw transport, and raw
 * needs the config as hex. Decode alternates between filling the library's buffer and pulling
 * frames, widening each 16-bit frame to 32 bits in TakeFrame, which also refreshes info_. Each
 * Open calls Close first, and Close releases the handle.
 */
#include "codecs/fdk_aac.h"

#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>

#include <algorithm>
#include <cstring>

#include "codecs/fdk_encode_call.h"

namespace tavo::codecs {
namespace {

// Ties an encoder mode to the audio object type and the transmux value passed to the library. On
// SIP kinds the transmux is 0 instead.
struct ModeMap {
    int mode;
    int aot;
    int transport;  // when not on a SIP kind
};
constexpr ModeMap kModes[] = {{kFdkModeLc, 129, 2}, {kFdkModeLd, 23, 10}, {kFdkModeEld, 39, 10}};

// Bounds on the work one Decode call does, so that a stream the library neither consumes nor
// decodes cannot keep us looping.
constexpr int kMaxFillRounds = 64;
// Each fill may yield at most this many frames before the next fill.
constexpr int kMaxFramesPerFill = 32;

// Returns the value of one hex character, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// size is zeroed first, so it is 0 on every failure, but out may already hold some converted bytes
// when a bad character is met. For example, "0aFF" gives 0x0A, 0xFF and size 2.
bool HexToBytes(const std::string& text, uint8_t* out, size_t capacity, size_t& size) {
    size = 0;
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > capacity)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
    }
    size = text.size() / 2;
    return true;
}

std::string BytesToHex(const uint8_t* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, so byte 0x3C becomes "3C".
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// ---- encoder ----

FdkEncoder::~FdkEncoder() {
    Close();
}

// Any earlier handle is closed first, so Open can be called again to reconfigure. An unknown mode,
// or a channel count outside 1-6, fails before the library is touched.
int FdkEncoder::Open(int rate, int mode, int channels, int bitrate, int frameLength, bool sip) {
    Close();
    const ModeMap* map = nullptr;
    for (const ModeMap& m : kModes)
        if (m.mode == mode)
            map = &m;
    if (!map || channels < 1 || channels > 6)
        return 1;
    if (aacEncOpen(&handle_, 0, static_cast<UINT>(channels)) != AACENC_OK) {
        handle_ = nullptr;
        return 1;
    }
    bool ok = aacEncoder_SetParam(handle_, AACENC_AOT, static_cast<UINT>(map->aot)) == AACENC_OK &&
              aacEncoder_SetParam(handle_, AACENC_SAMPLERATE, static_cast<UINT>(rate)) == AACENC_OK;
    // A frameLength of 0 skips the granule setting and leaves the library's own choice.
    if (ok && frameLength > 0)
        ok = aacEncoder_SetParam(handle_, AACENC_GRANULE_LENGTH, static_cast<UINT>(frameLength)) ==
             AACENC_OK;
    ok = ok &&
         aacEncoder_SetParam(handle_, AACENC_CHANNELMODE, static_cast<UINT>(channels)) ==
             AACENC_OK &&
         aacEncoder_SetParam(handle_, AACENC_CHANNELORDER, 1) == AACENC_OK &&
         aacEncoder_SetParam(handle_, AACENC_BITRATE, static_cast<UINT>(bitrate)) == AACENC_OK &&
         aacEncoder_SetParam(handle_, AACENC_TRANSMUX,
                             static_cast<UINT>(sip ? 0 : map->transport)) == AACENC_OK &&
         aacEncoder_SetParam(handle_, AACENC_AFTERBURNER, 0) == AACENC_OK;
    // The call without buffers applies the parameters; only then is the configuration known.
    ok = ok && aacEncEncode(handle_, nullptr, nullptr, nullptr, nullptr) == AACENC_OK;
    AACENC_InfoStruct info{};
    ok = ok && aacEncInfo(handle_, &info) == AACENC_OK;
    // Any failed step closes the handle, so a failed Open always leaves the encoder closed.
    if (!ok) {
        Close();
        return 1;
    }
    // A config larger than the 64-byte buffer is cut to fit.
    configSize_ = std::min<size_t>(info.confSize, sizeof config_);
    std::memcpy(config_, info.confBuf, configSize_);
    frameLength_ = static_cast<int>(info.frameLength);
    return 0;
}

size_t FdkEncoder::Encode(const int16_t* pcm, int count, uint8_t* out, size_t outCapacity) {
    if (!handle_ || !pcm || count <= 0 || !out || outCapacity == 0)
        return 0;
    int bytes = 0;
    int consumed = 0;
    // The capacity is capped at 2^30 bytes so it fits the int the call takes.
    const int capacity = static_cast<int>(std::min<size_t>(outCapacity, 1 << 30));
    if (!FdkEncodeCall(handle_, pcm, count, out, capacity, bytes, consumed))
        return 0;
    // A negative byte count is reported as 0.
    return static_cast<size_t>(std::max(bytes, 0));
}

const uint8_t* FdkEncoder::Config(size_t& size) const {
    // The pointer is returned even when closed, so only size tells whether it holds a config.
    size = handle_ ? configSize_ : 0;
    return config_;
}

// Can be called on a closed encoder, in which case it only clears the stored sizes.
void FdkEncoder::Close() {
    if (handle_)
        aacEncClose(&handle_);
    handle_ = nullptr;
    configSize_ = 0;
    frameLength_ = 0;
}

// ---- decoder ----

FdkDecoder::FdkDecoder() : pcm_(new int16_t[kPcmSamples]()) {}

FdkDecoder::~FdkDecoder() {
    Close();
}

// Returns -1 for an unknown selector, or for raw config text that is not valid hex of at most
// kFdkMaxConfigBytes bytes. ADTS and LOAS ignore configText.
int FdkDecoder::Open(int selector, const std::string& configText) {
    Close();
    TRANSPORT_TYPE transport;
    switch (selector) {
        case kFdkAdts:
            transport = TT_MP4_ADTS;
            break;
        case kFdkLoas:
            transport = TT_MP4_LOAS;
            break;
        case kFdkRaw:
            transport = TT_MP4_RAW;
            break;
        default:
            return -1;
    }
    uint8_t config[kFdkMaxConfigBytes];
    size_t configSize = 0;
    if (selector == kFdkRaw && !HexToBytes(configText, config, sizeof config, configSize))
        return -1;
    // One layer is requested, and a null handle is reported as out of memory.
    handle_ = aacDecoder_Open(transport, 1);
    if (!handle_)
        return AAC_DEC_OUT_OF_MEMORY;
    if (selector == kFdkRaw) {
        UCHAR* conf[1] = {config};
        const UINT length[1] = {static_cast<UINT>(configSize)};
        const AAC_DECODER_ERROR err = aacDecoder_ConfigRaw(handle_, conf, length);
        if (err != AAC_DEC_OK) {
            Close();
            return err;
        }
    }
    // The pipelines play mono or stereo; the library mixes anything wider down.
    aacDecoder_SetParam(handle_, AAC_PCM_MAX_OUTPUT_CHANNELS, 2);
    // Info is read right away, so a raw stream's configuration is known before any data arrives.
    selector_ = selector;
    ReadInfo();
    return 0;
}

// Leaves info_ unchanged when the library gives no stream info.
void FdkDecoder::ReadInfo() {
    const CStreamInfo* si = handle_ ? aacDecoder_GetStreamInfo(handle_) : nullptr;
    if (!si)
        return;
    info_.channels = si->numChannels;
    info_.sampleRate = si->sampleRate;
    info_.audioObjectType = static_cast<int>(si->aot);
    info_.bitrate = static_cast<int>(si->bitRate);
    info_.flags = static_cast<int>(si->flags);
    info_.frameSize = si->frameSize;
}

int FdkDecoder::TakeFrame(int32_t* out, size_t capacity, size_t& written) {
    ReadInfo();
    const int channels = info_.channels;
    const int frame = info_.frameSize;
    // A frame larger than the PCM buffer, or with no channels or more than two, yields nothing.
    if (channels < 1 || channels > 2 || frame <= 0 || frame * channels > kPcmSamples)
        return 0;
    const size_t room = capacity > written ? capacity - written : 0;
    // Only whole sample groups that fit are taken. For example, a stereo frame of 480 with 900
    // free samples gives fit 450 and n 900, and the frame's last 30 samples per channel are
    // dropped.
    const int fit = static_cast<int>(std::min<size_t>(frame, room / channels));
    const size_t n = static_cast<size_t>(fit) * channels;
    const int16_t* pcm = pcm_.get();
    // Multiplying by 65536 moves the 16-bit sample to the top of the 32-bit range, so -32768
    // becomes INT32_MIN.
    for (size_t i = 0; i < n; ++i) out[written + i] = static_cast<int32_t>(pcm[i]) * 65536;
    written += n;
    return fit;
}

int FdkDecoder::Decode(int32_t* out, size_t capacity, const uint8_t* in, size_t size, int flags) {
    if (!handle_ || !out)
        return 0;
    const UINT libFlags = ((flags & kFdkClearHistory) ? AACDEC_CLRHIST : 0u) |
                          ((flags & kFdkConceal) ? AACDEC_CONCEAL : 0u);
    size_t written = 0;
    int total = 0;
    // Without input, only a concealment request decodes anything, and then only one frame.
    if (!in || size == 0) {
        if (!(flags & kFdkConceal))
            return 0;
        const AAC_DECODER_ERROR err =
            aacDecoder_DecodeFrame(handle_, pcm_.get(), kPcmSamples, libFlags);
        if (IS_OUTPUT_VALID(err))
            total += TakeFrame(out, capacity, written);
        return total;
    }
    const uint8_t* pos = in;
    size_t left = size;
    for (int round = 0; round < kMaxFillRounds && left > 0; ++round) {
        UCHAR* buf = const_cast<UCHAR*>(pos);
        // bufSize is capped at 2^30 bytes. valid comes back holding the bytes the library did not
        // take, so used is what it consumed this round.
        const UINT bufSize = static_cast<UINT>(std::min<size_t>(left, 1u << 30));
        UINT valid = bufSize;
        if (aacDecoder_Fill(handle_, &buf, &bufSize, &valid) != AAC_DEC_OK)
            break;
        const size_t used = bufSize - valid;
        pos += used;
        left -= used;
        bool progress = used > 0;
        // Pulls frames until the library needs more bits. Any other error also ends the inner loop
        // and returns to filling.
        for (int frames = 0; frames < kMaxFramesPerFill; ++frames) {
            const AAC_DECODER_ERROR err =
                aacDecoder_DecodeFrame(handle_, pcm_.get(), kPcmSamples, libFlags);
            if (err == AAC_DEC_NOT_ENOUGH_BITS)
                break;
            if (IS_OUTPUT_VALID(err)) {
                total += TakeFrame(out, capacity, written);
                progress = true;
                // A raw fill is one access unit: one frame.
                if (selector_ == kFdkRaw)
                    break;
                continue;
            }
            break;
        }
        // A round that neither consumed bytes nor produced a frame ends the call, since repeating
        // it would change nothing.
        if (!progress)
            break;
    }
    // Raw access units do not resynchronise by themselves: whatever this one left behind (a
    // truncated or corrupt unit) must not prefix the next.
    if (selector_ == kFdkRaw)
        aacDecoder_SetParam(handle_, AAC_TPDEC_CLEAR_BUFFER, 1);
    // total counts samples per channel over all decoded frames.
    return total;
}

// Also resets the selector and the stream info, so a closed decoder reports neither.
void FdkDecoder::Close() {
    if (handle_)
        aacDecoder_Close(handle_);
    handle_ = nullptr;
    selector_ = -1;
    info_ = FdkStreamInfo{};
}

}  // namespace tavo::codecs
