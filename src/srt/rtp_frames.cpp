/*
 * Converts in both directions between the codec's RTP packets and transport-stream frames.
 * FrameFromRtp walks the RTP header, its CSRC list and an optional extension, keeping a "TA"
 * extension's rate code. It then strips the prefix each payload type carries and reads the format
 * from the payload's own header. RtpFramer::Step picks how many frame bytes each packet carries.
 * Build writes one packet into the shared packet_ buffer and advances sequence_ and timestamp_, so
 * each packet must be sent before the next Build overwrites it.
 */
#include "srt/rtp_frames.h"

#include <algorithm>
#include <cstring>

#include "net/byte_order.h"
#include "net/payload_rates.h"

namespace tavo::srt {
namespace {

using net::PutBe16;
using net::PutBe32;

using net::AdtsRate;
using net::MpegAudioRate;
using net::Pt22Rate;
using net::TaRate;

// The payload types of the codec's RTP kinds (see the RTP sender).
constexpr int kPtMpeg = 14;
constexpr int kPtMpegCompat = 97;
constexpr int kPtL16Stereo = 10;
constexpr int kPtL16Mono = 11;
constexpr int kPtOpus = 21;
constexpr int kPtPt22 = 22;
constexpr size_t kRtpHeader = 12;
constexpr size_t kMpegHeader = 4;  // the zero MPEG audio payload header

}  // namespace

FrameResult FrameFromRtp(std::span<const uint8_t> packet, std::span<const uint8_t>& frame,
                         FrameFormat& format) {
    // A packet shorter than 12 bytes, or one whose version field (the top two bits) is not 2, is
    // rejected.
    if (packet.size() < kRtpHeader || (packet[0] >> 6) != 2)
        return FrameResult::Malformed;
    const int pt = packet[1] & 0x7F;
    // The low four bits of byte 0 count CSRCs of four bytes each: a byte 0 of 0x82 starts the
    // payload search at 12 + 8 = 20.
    size_t at = kRtpHeader + static_cast<size_t>(packet[0] & 0x0F) * 4;
    int taCode = -1;
    if (packet[0] & 0x10) {
        if (packet.size() < at + 4)
            return FrameResult::Malformed;
        // The extension's third and fourth bytes give its length in 32-bit words after its own
        // four-byte header, so a length of 1 skips 8 bytes in all.
        const size_t words = static_cast<size_t>(packet[at + 2] << 8 | packet[at + 3]);
        if (packet.size() < at + 4 + words * 4)
            return FrameResult::Malformed;
        // A "TA" extension's rate code is its first data byte, read only when at least one word
        // follows.
        if (packet[at] == 'T' && packet[at + 1] == 'A' && words >= 1)
            taCode = packet[at + 4];
        at += 4 + words * 4;
    }
    // Catches a CSRC count that reaches past the end of the packet when there is no extension.
    if (at > packet.size())
        return FrameResult::Malformed;
    std::span<const uint8_t> payload = packet.subspan(at);
    switch (pt) {
        case kPtMpeg:
        case kPtMpegCompat: {
            // Payload type 14 has the four-byte MPEG audio header; the compatibility type none.
            const size_t header = pt == kPtMpeg ? kMpegHeader : 0;
            if (payload.size() <= header)
                return FrameResult::Empty;
            payload = payload.subspan(header);
            // Seven bytes is the shortest ADTS header; a sync needs 0xFF followed by a byte with
            // its top three bits set.
            const bool sync =
                payload.size() >= 7 && payload[0] == 0xFF && (payload[1] & 0xE0) == 0xE0;
            // The compatibility mode's closing packets carry only its descriptors.
            if (!sync && pt == kPtMpegCompat)
                return FrameResult::Empty;
            if (!sync)
                return FrameResult::Unsupported;  // LOAS (low-delay AAC) and other forms
            // The layer bits are 00 in ADTS, which also requires the full twelve-bit sync 0xFFF;
            // the value 10 is MPEG Layer II.
            if ((payload[1] & 0x06) == 0) {
                if ((payload[1] & 0xF0) != 0xF0)
                    return FrameResult::Malformed;
                format.audio = ts::TsAudio::AacAdts;
                format.sampleRate = AdtsRate((payload[2] >> 2) & 0x0F, 0);
                // The three-bit channel configuration spans the low bit of byte 2 and the top two
                // bits of byte 3. A value of 1 is mono, and every other value is treated as two
                // channels.
                const int config = (payload[2] & 1) << 2 | payload[3] >> 6;
                format.channels = config == 1 ? 1 : 2;
            } else if ((payload[1] & 0x06) == 0x04) {
                format.audio = ts::TsAudio::Mp2;
                format.sampleRate = MpegAudioRate(payload.data());
                // A mode field of 3 in the top two bits of byte 3 means a single channel.
                format.channels = (payload[3] >> 6) == 3 ? 1 : 2;
            } else {
                return FrameResult::Unsupported;
            }
            // A zero rate from the helpers marks a sampling-rate index they do not accept.
            if (format.sampleRate == 0)
                return FrameResult::Malformed;
            format.bitsPerSample = 0;
            break;
        }
        case kPtOpus:
            // The leading bit-rate byte of the RTP kinds stays behind.
            if (payload.size() <= 1)
                return FrameResult::Empty;
            payload = payload.subspan(1);
            format.audio = ts::TsAudio::Opus;
            format.sampleRate = 48000;
            // Bit 0x04 of the Opus table-of-contents byte is its stereo flag.
            format.channels = (payload[0] & 0x04) ? 2 : 1;
            format.bitsPerSample = 0;
            break;
        case kPtL16Stereo:
        case kPtL16Mono:
            if (payload.empty())
                return FrameResult::Empty;
            format.audio = ts::TsAudio::S302m;
            // Without a TA extension the rate stays at 48000; with one, its low four bits select
            // the rate.
            format.sampleRate = taCode >= 0 ? TaRate(taCode & 0x0F, 48000) : 48000;
            format.channels = pt == kPtL16Stereo ? 2 : 1;
            format.bitsPerSample = 16;
            break;
        case kPtPt22: {
            if (payload.size() <= 1)
                return FrameResult::Empty;
            // In the mode byte, the top two bits must be binary 10, bits 3 to 5 hold the rate code
            // and the low three bits hold channels minus one, so 0x81 is two channels at rate code
            // 0.
            const uint8_t m = payload[0];
            if ((m >> 6) != 2)
                return FrameResult::Unsupported;  // the system's own block codecs
            payload = payload.subspan(1);
            format.audio = ts::TsAudio::S302m;
            format.sampleRate = Pt22Rate((m >> 3) & 7);
            format.channels = (m & 7) + 1;
            format.bitsPerSample = 24;
            break;
        }
        default:
            return payload.empty() ? FrameResult::Empty : FrameResult::Unsupported;
    }
    frame = payload;
    return FrameResult::Frame;
}

size_t RtpFramer::Step(const ts::TsFrame& frame) {
    // A coded frame goes whole, or Step returns 0 so that Frame sends nothing.
    if (frame.audio != ts::TsAudio::S302m)
        return frame.data.size() <= kMaxCodedFrame ? frame.data.size() : 0;
    // PCM packets hold whole sample frames. 16-bit stereo has 4-byte sample frames and 1440 bytes
    // per packet. 24-bit audio with seven channels has 21-byte sample frames, so a packet holds 68
    // of them, 1428 bytes.
    const int channels = std::clamp(frame.channels, 1, 8);
    const size_t sampleFrame =
        static_cast<size_t>(channels) * (frame.bitsPerSample == 24 ? 3u : 2u);
    return kMaxPacketPayload / sampleFrame * sampleFrame;
}

size_t RtpFramer::Build(const ts::TsFrame& frame, std::span<const uint8_t> part) {
    uint8_t* p = packet_;
    size_t at = kRtpHeader;
    int pt = kPtMpeg;
    uint32_t increment = 0;
    const int channels = std::clamp(frame.channels, 1, 2);
    // Version 2 with no padding, extension or CSRCs; the extension bit is added below for L16.
    p[0] = 0x80;
    switch (frame.audio) {
        case ts::TsAudio::AacAdts:
        case ts::TsAudio::Mp2:
            pt = kPtMpeg;
            std::memset(p + at, 0, kMpegHeader);
            // AAC at 48000 Hz adds 1024 × 90000 / 48000 = 1920 per frame and MP2 adds 2160; a zero
            // rate adds nothing.
            at += kMpegHeader;
            // 90 kHz clock: 1024 or 1152 samples a frame.
            increment =
                frame.sampleRate > 0
                    ? static_cast<uint32_t>((frame.audio == ts::TsAudio::Mp2 ? 1152 : 1024) *
                                            90000LL / frame.sampleRate)
                    : 0;
            break;
        case ts::TsAudio::Opus:
            pt = kPtOpus;
            // The leading byte the RTP kinds carry: the bit rate in units of 4 kbit/s, not
            // known here; the decoder skips it.
            p[at++] = 0;
            // Opus advances the timestamp by 960 per packet, whatever the packet's duration.
            increment = 960;
            break;
        case ts::TsAudio::S302m: {
            const size_t bytes = frame.bitsPerSample == 24 ? 3u : 2u;
            // The timestamp counts the sample frames in this part, so 1440 bytes of 16-bit stereo
            // add 360.
            increment = static_cast<uint32_t>(part.size() / (bytes * channels));
            if (frame.bitsPerSample == 24) {
                pt = kPtPt22;
                // L24 at 48 kHz: depth code 2, rate code 1.
                p[at++] = static_cast<uint8_t>(0x80 | 0x08 | ((channels - 1) & 7));
            } else {
                pt = channels == 2 ? kPtL16Stereo : kPtL16Mono;
                // The "TA" format extension: 48 kHz.
                p[0] |= 0x10;
                p[at] = 'T';
                p[at + 1] = 'A';
                // An extension length of one word. Its first data byte, 1, is the rate code
                // FrameFromRtp reads back, and three zero bytes follow.
                p[at + 2] = 0;
                p[at + 3] = 1;
                p[at + 4] = 1;
                p[at + 5] = p[at + 6] = p[at + 7] = 0;
                at += 8;
            }
            break;
        }
    }
    // The marker bit stays clear.
    p[1] = static_cast<uint8_t>(pt & 0x7F);
    PutBe16(p + 2, sequence_);
    PutBe32(p + 4, timestamp_);
    // The codec reads its SSRC little-endian.
    p[8] = static_cast<uint8_t>(ssrc_);
    p[9] = static_cast<uint8_t>(ssrc_ >> 8);
    p[10] = static_cast<uint8_t>(ssrc_ >> 16);
    p[11] = static_cast<uint8_t>(ssrc_ >> 24);
    // kMaxPacket covers the 12-byte header, the 8-byte TA extension and the largest coded frame,
    // so any part that Step allows fits.
    std::memcpy(p + at, part.data(), part.size());
    // Both counters advance once per packet, and sequence_ wraps at 65536.
    ++sequence_;
    timestamp_ += increment;
    return at + part.size();
}

}  // namespace tavo::srt
