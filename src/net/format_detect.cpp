// Format detection of a new incoming stream: the payload type, the first payload bytes, the
// "TA" format extension and, in SIP calls, the receive selection decide the received codec.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/adapter.h"
#include "codecs/codec_table.h"
#include "core/log.h"
#include "core/station_kind.h"
#include "net/net_input_stream.h"
#include "net/payload_rates.h"

namespace tavo::net {
namespace {

using namespace codecs;

// One row per network rate; UlccBitrateKbps picks one of the four kbit/s columns by codec and
// channel count.
struct UlccRateRow {
    int rate;
    int ulccMono, ulccStereo, ulcc24Mono, ulcc24Stereo;
};
constexpr UlccRateRow kUlccRates[] = {
    {44100, 231, 452, 253, 496},      {48000, 252, 492, 276, 540},
    {88200, 463, 904, 507, 992},      {96000, 504, 984, 552, 1080},
    {176400, 926, 1808, 1014, 1984},  {192000, 1008, 1968, 1104, 2160},
    {384000, 2016, 3936, 2208, 4320},
};

// Looks up the kbit/s figure for a ULCC stream from the table, keyed by exact rate. For example,
// kUlcc at 48000 Hz with 2 channels returns 492, and kUlcc24 at 48000 Hz mono returns 276.
int UlccBitrateKbps(int codec, int channels, int rate) {
    for (const UlccRateRow& row : kUlccRates) {
        if (row.rate != rate)
            continue;
        const bool stereo = channels >= 2;
        if (codec == kUlcc24)
            return stereo ? row.ulcc24Stereo : row.ulcc24Mono;
        return stereo ? row.ulccStereo : row.ulccMono;
    }
    // A rate missing from the table, such as 32000, gives 0 rather than an estimate.
    return 0;
}

// Only the first strlen(prefix) characters are compared, so a text longer than the prefix still
// matches.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The bitrate text of the selection, with 64000 for an empty, zero or too large value.
int SelectionBitrate(const std::string& text) {
    // Non-numeric text parses as 0 and so falls back like an empty text. For example, "128000"
    // gives 128000, while "abc" or "500000" gives 64000.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value <= 0 || value > 384000)
        return 64000;
    return static_cast<int>(value);
}

// Byte 0 becomes the lowest byte of the word. The word is used only for the log lines, not for any
// decision.
uint32_t LittleEndianWord(const uint8_t b[4]) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

// Both the decode and received channel counts take the same value. Callers that learn the real
// decoded count later overwrite decodeChannels afterwards.
void NetInputStream::SetReceived(int codec, int rate, int channels) {
    format_.codec = codec;
    format_.networkInputRate = rate;
    format_.decodeChannels = channels;
    format_.receivedChannels = channels;
}

// Yields the rate code and the extension word count from a "TA" header extension: bytes 2 and 3
// hold the big-endian word count and byte 4 holds the code. Without an extension, or with one of
// another kind, the code remembered on the stream is used instead.
bool NetInputStream::TaRateCode(uint8_t& code, int& words) const {
    if (!stream_.extensionPresent.load())
        return RememberedRateCode(code, words);
    // The receive thread may be writing the next extension: take one consistent-enough copy
    // of the first bytes and judge only that.
    const int length = stream_.extensionLength.load();
    // A length outside 5..sizeof(extension) fails outright and does not fall back to the
    // remembered code.
    if (length < 5 || length > static_cast<int>(sizeof stream_.extension))
        return false;
    uint8_t head[5];
    std::memcpy(head, stream_.extension, sizeof head);
    if (head[0] != 'T' || head[1] != 'A')
        return RememberedRateCode(code, words);
    // A zero word count is refused even though the code byte was read.
    words = head[2] << 8 | head[3];
    code = head[4];
    return words >= 1;
}

bool NetInputStream::RememberedRateCode(uint8_t& code, int& words) const {
    const int remembered = stream_.formatCode.load();
    // A negative remembered code means none was stored, so there is nothing to signal.
    if (remembered < 0)
        return false;
    code = static_cast<uint8_t>(remembered);
    words = 1;
    return true;
}

// Resets the format to "unknown" (codec -1, 48000 Hz) on every call, then decides the codec by
// payload type. The result is true only when some branch set a codec.
bool NetInputStream::DetectFormat(const uint8_t* payload, int length) {
    if (!payload)
        length = 0;
    length = std::max(length, 0);
    format_.codec = -1;
    format_.networkInputRate = 48000;
    format_.aacFlag = 1;
    mpaFromSelection_ = false;
    opusInitialisedDuringDetection_ = 0;

    // Short payloads read as zero beyond their end.
    uint8_t b[4] = {0, 0, 0, 0};
    // Up to four bytes are copied; the rest of b stays zero, so a 2-byte payload still gives a
    // full header word.
    if (length > 0)
        std::memcpy(b, payload, static_cast<size_t>(std::min(length, 4)));
    const int pt = stream_.payloadType.load();
    Log("header test=%x,RTPPayload=%d", LittleEndianWord(b), pt);

    const bool sip = IsSipKind(config_.protocol);
    if (sip) {
        // In a SIP call, a dynamic payload type that matches the negotiated one is described
        // entirely by the selection; the payload bytes are not inspected.
        if (pt >= 96 && pt == selection_.payloadType) {
            SetUpFromSelection(payload, length);
            return format_.codec != -1;
        }
        // A mismatch only warns; detection then goes on by payload type, so a static type such as
        // 0 can still be decoded.
        if (pt != selection_.payloadType) {
            Log("Wrong incoming codec:%d, sdp says:%d", pt, selection_.payloadType);
            hooks_.ShowTextNotice("Wrong incoming codec");
        }
    }

    // Type 97 counts as MPEG only outside SIP; in SIP a non-matching 97 reaches the default case
    // and stays undetected.
    if (pt == 14 || (pt == 97 && !sip)) {
        if (length < 1)
            return false;
        return DetectMpeg(b);
    }
    // Every remaining case reads at least b[0], so an empty payload cannot be judged.
    if (length < 1)
        return false;
    switch (pt) {
        case 22:
            DetectPt22(b[0]);
            break;
        case 23: {
            int rate = config_.outputRate;
            int channels = 2;
            uint8_t code = 0;
            int words = 0;
            // FLAC trusts the extension only when it is exactly one word long. The low nibble is
            // the rate code and the high nibble the channel count; for example, code 0x21 gives 2
            // channels at TaRate(1).
            if (TaRateCode(code, words) && words == 1) {
                rate = TaRate(code & 0x0F, rate);
                channels = code >> 4;
                if (channels == 0)
                    channels = 2;
                Log("RTP extension,signalled,Fs=%d,chns=%d", rate, channels);
            }
            SetReceived(kFlac, rate, channels);
            // For example, 2 channels give 768 kbit/s and 1 channel gives 384.
            format_.bitrateKbps = channels * 768 / 2;
            FollowCallerFormat();
            break;
        }
        case 21:
            // The first payload byte carries the bit rate in units of 4 kbit/s; for example, 32
            // gives 128.
            format_.bitrateKbps = b[0] * 4;
            // The channel count 1 is only a starting value; the decoder's own count replaces it.
            InitOpusDuringDetection(payload, length, 1);
            Log("nacip init decd OPUS,chns=%d,br=%d,FSOut=%d", format_.decodeChannels.load(),
                format_.bitrateKbps.load(), config_.outputRate);
            FollowCallerFormat();
            break;
        case 10:
        case 11: {
            const int channels = pt == 10 ? 2 : 1;
            int rate = 44100;
            uint8_t code = 0;
            int words = 0;
            if (TaRateCode(code, words)) {
                // Unlike FLAC, the whole code byte goes to TaRate and any word count is accepted.
                rate = TaRate(code, rate);
                Log("RTP extension, Fs signalled,Fs=%d", code);
            }
            SetReceived(kL16, rate, channels);
            // For example, type 10 at 44100 Hz gives 2*44100*16/1000 = 1411 kbit/s.
            format_.bitrateKbps = channels * rate * 16 / 1000;
            FollowCallerFormat();
            break;
        }
        case 0:
        case 8:
        case 9: {
            const int codec = pt == 0 ? kG711U : pt == 8 ? kG711A : kG722;
            format_.codec = codec;
            format_.decodeChannels = 1;
            format_.receivedChannels = 1;
            // The caller's format is followed before the rate and bit rate are known here.
            FollowCallerFormat();
            format_.bitrateKbps = 64;
            // G.722 runs its network side at 16000 Hz, while both G.711 laws run at 8000 Hz.
            format_.networkInputRate = codec == kG722 ? 16000 : 8000;
            break;
        }
        default:
            break;
    }
    return format_.codec != -1;
}

namespace {

// headerIndex: the bit-rate nibble of an MPEG-1 Layer II header (1 = 32 ... 14 = 384 kbit/s).
bool Mp2LayerIiModeAllowed(int headerIndex, bool singleChannel) {
    if (singleChannel)
        return headerIndex <= 10;
    return headerIndex != 1 && headerIndex != 2 && headerIndex != 3 && headerIndex != 5;
}

}  // namespace

// Tells LOAS AAC, ADTS AAC and MPEG audio apart by the sync bytes of the first four payload bytes.
// It refuses, with codec reset to -1, any header whose rate, bit rate or channel mode cannot be
// used.
bool NetInputStream::DetectMpeg(const uint8_t b[4]) {
    const uint32_t word = LittleEndianWord(b);
    // The lowest bit of the second byte is the protection flag; clearing it lets one compare cover
    // frames both with and without CRC.
    const int b1 = b[1] & 0xFE;
    int codec = -1;
    int rate = 0;
    // 0x56 followed by the top three bits of the next byte is the 11-bit LOAS sync word.
    if (b[0] == 0x56 && (b[1] & 0xE0) == 0xE0) {
        // LOAS: low-delay AAC.
        Log("header %8X %2X %2X %2X %2X", word, b[0], b[1], b[2], b[3]);
        SetReceived(kFdkAacLd, 48000, 1);
        // The decoder tells low delay from enhanced low delay and the channels from the first
        // frames; the caller is followed then.
        hooks_.FormatDetected();
        return true;
    }
    // 0xFFF sync with layer bits zero is ADTS; 0xF0 and 0xF8 differ only in the MPEG version bit.
    if (b[0] == 0xFF && (b1 == 0xF0 || b1 == 0xF8)) {
        codec = kAacLc;
        format_.codec = codec;
        // This first guess of the channel count is overwritten by the channel-mode field once the
        // bit rate has been accepted.
        format_.decodeChannels = (b[3] >> 6) == 1 ? 1 : 2;
        // The 4-bit sampling-frequency index is mapped by AdtsRate, with 7350 passed as its
        // fallback; any result under 10000 Hz is then refused.
        rate = AdtsRate((b[2] >> 2) & 0x0F, 7350);
        format_.networkInputRate = rate;
        Log("Fs=%d", rate);
        if (rate < 10000) {
            format_.codec = -1;
            return false;
        }
        Log("header AACHE,chns=%d", format_.decodeChannels.load());
    } else if (b[0] == 0xFF && b1 == 0xF4) {
        Log("header MP2-lsf");
        codec = kMp2;
        format_.codec = codec;
        format_.aacFlag = 0;
        rate = MpegAudioRate(b);
    } else if (b[0] == 0xFF && (b1 == 0xFA || b1 == 0xFC)) {
        Log("header MP2");
        codec = kMp2;
        format_.codec = codec;
        format_.aacFlag = 0;
        rate = MpegAudioRate(b);
    } else {
        return false;
    }
    // MpegAudioRate yields 0 for a header whose rate it cannot map.
    if (rate == 0) {
        format_.codec = -1;
        return false;
    }
    format_.networkInputRate = rate;

    // The bit-rate nibble; free format (0) and the invalid 15 are refused for MP2.
    const int index = (b[2] >> 4) - 1;
    // rates_ needs the codec and rate set before SetCoderBitRate can derive the bit rate and the
    // MP2 frame size. The second argument is true only for AAC.
    rates_.encoderType = codec;
    rates_.sampleRate = rate;
    if (!rates_.SetCoderBitRate(index, codec != kMp2)) {
        format_.codec = -1;
        return false;
    }
    const int mode = b[3] >> 6;
    // MPEG-1 Layer II has no single-channel mode above 192 kbit/s and no two-channel mode at
    // 32, 48, 56 or 80 kbit/s: such a header is invalid and no decoder takes its frames.
    if (codec == kMp2 && b1 != 0xF4 && !Mp2LayerIiModeAllowed(index + 1, mode == 3)) {
        format_.codec = -1;
        return false;
    }
    Log("header %8X %2X %2X %2X %2X", word, b[0], b[1], b[2], b[3]);
    // These are copied only after all checks pass, so a refused header leaves the previous frame
    // size and bit rate unchanged.
    mp2FrameBytes_ = rates_.mp2FrameBytes;
    mp2Bitrate_ = rates_.bitrate;
    format_.bitrateKbps = rates_.bitrate / 1000;
    // For ADTS the raw two-bit field becomes the decode channel count, and FollowCallerFormat is
    // not called here.
    if (codec == kAacLc) {
        format_.decodeChannels = mode;
    } else {
        const int channels = mode == 3 ? 1 : 2;
        format_.receivedChannels = channels;
        format_.decodeChannels = channels;
        // MP2 reports the table bit rate for this index and rate instead of the one from rates_.
        format_.bitrateKbps = Mp2TableBitrate(index, rate) / 1000;
        FollowCallerFormat();
    }
    Log("RTPReceivedMode=%d,FsNetIn=%d", mode, rate);
    return format_.codec != -1;
}

// Unpacks one byte: the low three bits give the channels minus 1 (1..8), bits 3..5 give the rate
// code and the top two bits give the depth. For example, 0x09 gives 2 channels, rate code 1,
// 16-bit ULCC.
void NetInputStream::DetectPt22(uint8_t m) {
    const int channels = (m & 7) + 1;
    const int depth = m >> 6;
    const int rate = Pt22Rate((m >> 3) & 7);
    if (channels == 3) {
        // The speech variant marks itself with three channels.
        SetReceived(kUlccSpch, 9600, 1);
        format_.ulccDepth = 16;
        format_.bitrateKbps = 51;
    } else if (depth == 0 || depth == 1) {
        const int codec = depth == 0 ? kUlcc : kUlcc24;
        SetReceived(codec, rate, channels);
        format_.ulccDepth = depth == 0 ? 16 : 24;
        format_.bitrateKbps = UlccBitrateKbps(codec, channels, rate);
    } else if (depth == 2) {
        SetReceived(kL24, rate, channels);
        format_.ulccDepth = 24;
        // For example, 2 channels at 48000 Hz give 2304 kbit/s; the 64-bit product keeps large
        // channel counts and rates from overflowing.
        format_.bitrateKbps = static_cast<int>(static_cast<int64_t>(channels) * rate * 24 / 1000);
    } else {
        // Depth 3 sets no codec, so DetectFormat returns false.
        return;
    }
    FollowCallerFormat();
}

// The channel count is clamped to 1..2 only for the decoder config; SetReceived first records the
// unclamped value.
void NetInputStream::InitOpusDuringDetection(const uint8_t* payload, int length, int channels) {
    SetReceived(kOpusAudio, config_.outputRate, channels);
    DecoderConfig dc;
    dc.type = kOpusAudio;
    dc.channels = std::clamp(channels, 1, 2);
    dc.sampleRate = config_.outputRate;
    dc.outputRate = config_.outputRate;
    dc.protocol = config_.protocol;
    decoder_.DecoderInit(dc, payload, static_cast<size_t>(std::max(length, 0)));
    // The decoder reads the channel count from the packet itself.
    format_.decodeChannels = decoder_.decodedChannels();
    format_.receivedChannels = decoder_.decodedChannels();
    // This marks that the decoder was already initialised from this payload.
    opusInitialisedDuringDetection_ = 1;
}

// Maps the negotiated encoding name (compared without case) and its parameters to a codec. An
// unknown name returns before FollowCallerFormat, so the codec stays -1.
void NetInputStream::SetUpFromSelection(const uint8_t* payload, int length) {
    const ReceiveSelection& s = selection_;
    const char* name = s.encodingName.c_str();
    const int channels = s.channels;
    const int rate = s.clockRate;
    if (strcasecmp(name, "mpeg4-generic") == 0) {
        int codec;
        // For mpeg4-generic, the frame duration chooses the family: 1024 is AAC-LC, while 512 or
        // 480 is low delay, made enhanced low delay when the config starts with "F8". Any other
        // value is HE-AAC, or HE-AAC v2 when the config starts with "E".
        if (s.constantDuration == "1024") {
            codec = kAacLc;
            format_.aacFlag = 1;
        } else if (s.constantDuration == "512" || s.constantDuration == "480") {
            codec = StartsWithNoCase(s.config, "F8") ? kFdkAacEld : kFdkAacLd;
            format_.aacFlag = 0;
        } else {
            codec = StartsWithNoCase(s.config, "E") ? kAacHeV2 : kAacHe;
            format_.aacFlag = 1;
        }
        SetReceived(codec, rate, channels);
        // There is no default here: an empty or non-numeric bitrate gives 0 kbit/s.
        format_.bitrateKbps = static_cast<int>(std::strtol(s.bitrate.c_str(), nullptr, 10) / 1000);
    } else if (strcasecmp(name, "MPA") == 0) {
        SetReceived(kMp2, rate, channels);
        mp2Bitrate_ = SelectionBitrate(s.bitrate);
        // 1152 samples per frame: 128000 bit/s at 48000 Hz gives 128000*1152/48000/8 = 384 bytes
        // per frame. A zero rate gives 0.
        mp2FrameBytes_ =
            rate > 0 ? static_cast<int>(static_cast<int64_t>(mp2Bitrate_) * 1152 / rate / 8) : 0;
        format_.bitrateKbps = mp2Bitrate_ / 1000;
        mpaFromSelection_ = true;
    } else if (strcasecmp(name, "OPUS") == 0) {
        format_.bitrateKbps = SelectionBitrate(s.bitrate) / 1000;
        InitOpusDuringDetection(payload, length, channels);
        Log("nacip inti decd OPUS,chns=%d,br=%d,FSOut=%d", format_.decodeChannels.load(),
            format_.bitrateKbps.load(), config_.outputRate);
    } else if (strcasecmp(name, "L16") == 0) {
        SetReceived(kL16, rate, channels);
        format_.bitrateKbps = static_cast<int>(static_cast<int64_t>(channels) * rate * 16 / 1000);
    } else if (strcasecmp(name, "L24") == 0) {
        SetReceived(kL24, rate, channels);
        format_.bitrateKbps = static_cast<int>(static_cast<int64_t>(channels) * rate * 24 / 1000);
    } else if (strcasecmp(name, "ULCC") == 0) {
        SetReceived(kUlcc, rate, channels);
        format_.ulccDepth = 16;
        // At 48000 Hz this gives 492 (stereo) or 252 (mono), the same as the 48000 row of
        // kUlccRates.
        format_.bitrateKbps =
            static_cast<int>(static_cast<int64_t>(rate) * (channels == 2 ? 328 : 168) / 32000);
    } else if (strcasecmp(name, "ULCCS") == 0) {
        SetReceived(kUlccSpch, 9600, 1);
        format_.ulccDepth = 16;
        format_.bitrateKbps = 51;
    } else if (strcasecmp(name, "ULCC24") == 0) {
        SetReceived(kUlcc24, rate, channels);
        format_.ulccDepth = 24;
        // At 48000 Hz this gives 540 (stereo) or 276 (mono), matching the kUlcc24 columns of
        // kUlccRates.
        format_.bitrateKbps =
            static_cast<int>(static_cast<int64_t>(rate) * (channels == 2 ? 360 : 184) / 32000);
    } else if (strcasecmp(name, "G722") == 0) {
        SetReceived(kG722, 16000, 1);
        format_.bitrateKbps = 64;
    } else if (strcasecmp(name, "PCMA") == 0 || strcasecmp(name, "PCMU") == 0) {
        SetReceived(strcasecmp(name, "PCMA") == 0 ? kG711A : kG711U, 8000, 1);
        format_.bitrateKbps = 64;
    } else {
        return;
    }
    FollowCallerFormat();
}

}  // namespace tavo::net
