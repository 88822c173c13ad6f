/*
 * Builds each outgoing datagram of the sender. For plain UDP kinds SendRtp passes the coded bytes
 * through unchanged. For the others it writes an RTP header, at most one header extension and a
 * codec prefix into packet_ and hands the result to the transport. PayloadRuleFor picks the
 * payload type and timestamp step, and a ring carries bytes from the metadata port into repeated
 * extension chunks. Start must run first: it resets the counters, derives the SSRC and fills the
 * two descriptors used by the compatibility mode.
 */
#include "net/rtp_sender.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "codecs/adapter.h"
#include "codecs/codec_table.h"
#include "core/log.h"
#include "core/station_kind.h"
#include "net/byte_order.h"

namespace tavo::net {

namespace {

constexpr size_t kRtpHeader = 12;
constexpr size_t kDescriptorSize = 40;
constexpr size_t kShortExtension = 8;
constexpr size_t kMetadataChunk = 64;
constexpr size_t kMetadataIntake = 1000;
constexpr int kMayahPayloadType = 97;
constexpr int kMpaPayloadType = 14;
constexpr int kUlccPayloadType = 22;
constexpr int kFlacPayloadType = 23;
constexpr uint32_t kDefaultLatencyMs = 50;
constexpr uint32_t kMaxJitterRatio = 10000;

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// 90 kHz clock ticks for samples at 48 kHz.
uint32_t MpegIncrement(int samples) {
    // Example: 1152 samples give 1152 × 90 / 48 = 2160 ticks. The 64-bit product cannot overflow,
    // and a negative count gives 0.
    return static_cast<uint32_t>(int64_t{std::max(samples, 0)} * 90 / 48);
}

// The SIP agent's payload type, or the plain-RTP choice when no agent negotiated one.
int Negotiated(const SenderConfig& config, int fallback) {
    return config.sipPayloadType >= 0 ? config.sipPayloadType : fallback;
}

uint8_t RateCode(int networkRate) {
    switch (networkRate) {
        case 48000:
            return 1;
        case 88200:
            return 2;
        case 96000:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

// zlib's crc32 takes a uInt length, so the buffer goes through in pieces of at most 2^30 bytes.
// Chaining the running value gives the same result as one call over the whole buffer.
uint32_t Crc32(const uint8_t* bytes, size_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length > 0) {
        const uInt part = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        crc = crc32(crc, bytes, part);
        bytes += part;
        length -= part;
    }
    return static_cast<uint32_t>(crc);
}

// SIP kinds take the negotiated type when one exists and the type passed in otherwise.
// Compatibility mode moves AAC and the default case to payload type 97 but leaves FDK AAC on 14.
// AAC, FDK AAC and the default case count in 90 kHz ticks, G.722 steps by half the sample count
// and the rest by the sample count. Example: 960 samples of stereo L16 give type 10 with step 960.
PayloadRule PayloadRuleFor(const SenderConfig& config, int samples) {
    using namespace codecs;
    const bool sip = IsSipKind(config.protocol);
    const bool compat = config.iCompatibility == 1;
    const uint32_t plain = static_cast<uint32_t>(std::max(samples, 0));
    switch (config.iEncoder) {
        case kAacLc:
        case kAacHe:
        case kAacHeV2:
        case kHqSbr:
            return {sip ? Negotiated(config, kMpaPayloadType)
                        : (compat ? kMayahPayloadType : kMpaPayloadType),
                    MpegIncrement(samples)};
        case kG711A:
            return {8, plain};
        case kG711U:
            return {0, plain};
        case kG722:
            return {9, plain / 2};
        case kL16:
            return {sip ? Negotiated(config, config.iChannels == 2 ? 10 : 11)
                        : (config.iChannels == 2 ? 10 : 11),
                    plain};
        case kUlcc:
        case kUlcc24:
        case kUlccSpch:
        case kL24:
            return {sip ? Negotiated(config, kUlccPayloadType) : kUlccPayloadType, plain};
        case kFlac:
            return {kFlacPayloadType, plain};
        case kOpusLowDelay:
        case kOpusVoice:
        case kOpusAudio:
            return {sip ? Negotiated(config, 21) : 21, plain};
        case kFdkAacLc:
        case kFdkAacLd:
        case kFdkAacEld:
            return {sip ? Negotiated(config, kMpaPayloadType) : kMpaPayloadType,
                    MpegIncrement(samples)};
        default:
            // MP2 and every type without a format of its own travel as MPEG audio.
            return {compat ? kMayahPayloadType : kMpaPayloadType, MpegIncrement(samples)};
    }
}

// The low three bits hold the channel count minus one (2 for the speech variant). Bits 3 to 5 hold
// a rate code, with 44100 as zero and any unlisted rate as 0x08. Bit 6 marks kUlcc24 and bit 7
// kL24. Example: two channels at 96000 with kUlcc24 give 0x01 | 0x18 | 0x40 = 0x59.
uint8_t Pt22HeaderByte(int codec, int channels, int networkRate) {
    const int count = codec == codecs::kUlccSpch ? 2 : channels - 1;
    uint8_t b = static_cast<uint8_t>(count & 0x07);
    switch (networkRate) {
        case 44100:
            break;
        case 88200:
            b |= 0x10;
            break;
        case 96000:
            b |= 0x18;
            break;
        case 176400:
            b |= 0x20;
            break;
        case 192000:
            b |= 0x28;
            break;
        case 384000:
            b |= 0x30;
            break;
        default:
            b |= 0x08;
            break;
    }
    if (codec == codecs::kUlcc24)
        b |= 0x40;
    if (codec == codecs::kL24)
        b |= 0x80;
    return b;
}

// A is filled from the requested mode and copied to B, which then gets a zero at offset 6 plus its
// own code, bitrate, channel byte and mode byte. A requestMode outside 0 to 3, or an iEncoder
// outside 0 to 5, leaves the code and bitrate zero. Indices 0 and 1 read the MP2 table at 48000,
// higher ones the AAC table.
void BuildDescriptors(const SenderConfig& config, uint8_t a[40], uint8_t b[40]) {
    std::memset(a, 0, kDescriptorSize);
    a[0] = 0x00;
    a[1] = 0x45;
    a[2] = 0x00;
    a[3] = 0x09;
    PutLe16(a + 4, 1);
    PutLe16(a + 6, 1);
    // Request modes: 0 MP2, 1 AAC-LD, 2 AAC-LC, 3 AAC-HE.
    static constexpr uint16_t kRequestCodes[4] = {2, 11, 0, 12};
    if (config.requestMode >= 0 && config.requestMode <= 3) {
        PutLe16(a + 8, kRequestCodes[config.requestMode]);
        const int32_t rate = config.requestMode <= 1
                                 ? codecs::Mp2TableBitrate(config.requestBitrateIndex, 48000)
                                 : codecs::AacTableBitrate(config.requestBitrateIndex);
        PutLe32(a + 14, static_cast<uint32_t>(rate));
    }
    PutLe16(a + 10, 48000);
    a[18] = config.forceMonoOutput == 2 ? 0 : 3;
    a[19] = 16;
    a[20] = 1;
    a[22] = config.requestMode == 0 ? 1 : 0;
    a[23] = 1;

    std::memcpy(b, a, kDescriptorSize);
    PutLe16(b + 6, 0);
    static constexpr uint16_t kOwnCodes[6] = {2, 11, 12, 0, 0, 0};
    if (config.iEncoder >= 0 && config.iEncoder <= 5) {
        PutLe16(b + 8, kOwnCodes[config.iEncoder]);
        const int32_t rate = config.iEncoder <= 1
                                 ? codecs::Mp2TableBitrate(config.bitrateIndex, 48000)
                                 : codecs::AacTableBitrate(config.bitrateIndex);
        PutLe32(b + 14, static_cast<uint32_t>(rate));
    }
    b[18] = config.iChannels == 2 ? 0 : 3;
    if (config.iEncoder == 0)
        b[22] = 1;
    else if (config.iEncoder == 1)
        b[22] = 0;
    b[23] = 0;
}

RtpSender::RtpSender() = default;

void RtpSender::Start(const SenderConfig& config, uint32_t tickMs) {
    config_ = config;
    sequence_ = 1;
    timestamp_ = 1;
    packetsSent_ = 0;
    ringRead_ = 0;
    ringWrite_ = 0;
    metadataCounter_ = 0;
    chunkSize_ = 0;
    DeriveSsrc(tickMs);
    BuildDescriptors(config_, descA_, descB_);
}

// An empty password gives the tick count as password SSRC; otherwise it is the CRC-32 of the
// password bytes. Only with sendPassword set is that value also the SSRC sent.
void RtpSender::DeriveSsrc(uint32_t tickMs) {
    const std::string& pw = config_.password;
    passwordSsrc_ =
        pw.empty() ? tickMs : Crc32(reinterpret_cast<const uint8_t*>(pw.data()), pw.size());
    ssrc_ = config_.sendPassword ? passwordSsrc_ : tickMs;
}

void RtpSender::MetadataIntake() {
    if (!metadata_)
        return;
    uint8_t buf[kMetadataIntake];
    const size_t n = std::min(metadata_->ReadIntake(buf, sizeof buf), sizeof buf);
    // Example: with 32760 bytes pending the room is 32768 − 1 − 32760 = 7, so only the first 7
    // bytes read are kept.
    const size_t pending = (ringWrite_ + kMetadataRing - ringRead_) % kMetadataRing;
    // One position stays empty so that a full ring is told apart from an empty one; what
    // does not fit is dropped rather than overwriting bytes not yet sent.
    const size_t room = kMetadataRing - 1 - pending;
    const size_t take = std::min(n, room);
    for (size_t i = 0; i < take; ++i) {
        ring_[ringWrite_] = buf[i];
        ringWrite_ = (ringWrite_ + 1) % kMetadataRing;
    }
}

// The extension starts with a 4-byte header holding the word count. Offset 4 keeps the byte of an
// earlier extension in this packet (zero otherwise). The chunk size sits at 5, the chunk number at
// 7, a zero kind byte at 8 and the chunk from 9, zero-padded. Each chunk goes out in four
// consecutive packets before the read index passes it.
size_t RtpSender::WriteMetadataExtension(uint8_t* ext, bool hadExtension) {
    const size_t pending = (ringWrite_ + kMetadataRing - ringRead_) % kMetadataRing;
    // A chunk keeps its size over its four packets, so bytes arriving in between wait for
    // the next chunk instead of being skipped.
    if (metadataCounter_ % 4 == 0 || chunkSize_ == 0 || chunkSize_ > pending)
        chunkSize_ = std::min(pending, kMetadataChunk);
    const size_t size = chunkSize_;
    // Example: a 64-byte chunk gives 3 + 16 = 19 words and 80 bytes in all: 9 header bytes, 64
    // data and 7 padding. A 5-byte chunk gives 4 words and 20 bytes.
    const uint8_t words = static_cast<uint8_t>(3 + size / 4);
    const size_t total = 4 + 4 * size_t{words};

    ext[0] = 'T';
    ext[1] = 'A';
    ext[2] = 0;
    ext[3] = words;
    if (!hadExtension)
        ext[4] = 0;
    PutBe16(ext + 5, static_cast<uint32_t>(size));
    // The chunk number is counter / 4 truncated to a byte, so it wraps after 256 chunks.
    ext[7] = static_cast<uint8_t>(metadataCounter_ / 4);
    ext[8] = 0;  // serial data
    for (size_t i = 0; i < size; ++i) ext[9 + i] = ring_[(ringRead_ + i) % kMetadataRing];
    std::memset(ext + 9 + size, 0, total - 9 - size);
    Log("send %d bytes metadata", static_cast<int>(size));

    ++metadataCounter_;
    if (metadataCounter_ % 4 == 0) {
        ringRead_ = (ringRead_ + size) % kMetadataRing;
        chunkSize_ = 0;
    }
    return total;
}

// A null bytes pointer counts as an empty payload, which still sends a header packet. Past the UDP
// branch, sequence and timestamp advance on every call even when nothing goes out. A packet held
// back by the transport or the size check therefore leaves a gap instead of shifting later
// timestamps.
void RtpSender::SendRtp(const uint8_t* bytes, size_t count, int samplesPerChannel) {
    if (!transport_)
        return;
    MetadataIntake();
    if (!bytes)
        count = 0;

    if (IsKind(config_.protocol, StationKind::Udp)) {
        if (count > 0 && transport_->SendingEnabled()) {
            transport_->Send(bytes, count);
            ++packetsSent_;
        }
        return;
    }

    const uint32_t s = sequence_;
    const PayloadRule rule = PayloadRuleFor(config_, samplesPerChannel);
    const bool compat = config_.iCompatibility == 1;
    uint8_t* p = packet_;
    // Version 2, with no padding or CSRCs; the extension bit is added below. The marker bit is set
    // only on sequence 1.
    p[0] = 0x80;
    p[1] = static_cast<uint8_t>((rule.payloadType & 0x7F) | (s == 1 ? 0x80 : 0));
    PutBe16(p + 2, s & 0xFFFF);
    PutBe32(p + 4, timestamp_);
    PutLe32(p + 8, ssrc_);

    uint8_t* ext = p + kRtpHeader;
    size_t extLength = 0;
    // Each block below that applies overwrites the one before it at the same place, so only the
    // last is sent, apart from the byte at offset 4 that metadata keeps. In order: compatibility
    // descriptors on sequences 2 and 3, the TA rate block for payload types 10, 11 and 23, a
    // server's TS report on every eighth sequence, then metadata.
    if (compat && (s == 2 || s == 3)) {
        std::memcpy(ext, s == 2 ? descA_ : descB_, kDescriptorSize);
        extLength = kDescriptorSize;
    }
    if (rule.payloadType == 10 || rule.payloadType == 11 || rule.payloadType == kFlacPayloadType) {
        std::memset(ext, 0, kShortExtension);
        ext[0] = 'T';
        ext[1] = 'A';
        ext[3] = 1;
        ext[4] = RateCode(config_.networkRate);
        // FLAC adds its channel count in the high nibble of byte 4 and again in byte 5. Example:
        // two channels at 48000 give byte 4 = 0x21.
        if (rule.payloadType == kFlacPayloadType) {
            const uint8_t channels = static_cast<uint8_t>(config_.iChannels & 0x0F);
            ext[4] = static_cast<uint8_t>(ext[4] | (channels << 4));
            ext[5] = channels;
        }
        extLength = kShortExtension;
    }
    if (transport_->IsServer() && s % 8 == 0) {
        std::memset(ext, 0, kShortExtension);
        ext[0] = 'T';
        ext[1] = 'S';
        ext[3] = 1;
        const PeerMinimums m = transport_->Minimums();
        if (m.found) {
            // Example: 20000 µs peak jitter over 40 ms latency reports 500, and error counts above
            // 0xFFFF report 0xFFFF. Without peer statistics the data bytes stay zero.
            const uint32_t latency =
                latencyMs_ > 0 ? static_cast<uint32_t>(latencyMs_) : kDefaultLatencyMs;
            PutBe16(ext + 4, std::min<uint32_t>(m.sequenceErrors, 0xFFFF));
            PutBe16(ext + 6, std::min(m.peakJitterUs / latency, kMaxJitterRatio));
        }
        extLength = kShortExtension;
    }
    if (ringRead_ != ringWrite_) {
        const bool had = extLength > 0;
        if (!had)
            std::memset(ext, 0, kShortExtension);
        extLength = WriteMetadataExtension(ext, had);
    }
    if (extLength > 0)
        p[0] |= 0x10;

    size_t at = kRtpHeader + extLength;
    if (rule.payloadType == kUlccPayloadType) {
        p[at++] = Pt22HeaderByte(config_.iEncoder, config_.iChannels, config_.networkRate);
    } else if (rule.payloadType == kMpaPayloadType) {
        std::memset(p + at, 0, 4);
        at += 4;
    }

    // A coded packet never comes near the buffer size; one that would is not sent.
    const bool fits = count <= kMaxPacket - at;
    if (fits && count > 0)
        std::memcpy(p + at, bytes, count);

    if (fits && transport_->SendingEnabled()) {
        LogAt(3, "send rtp.seq:%d", static_cast<int>(s & 0xFFFF));
        transport_->Send(p, at + count);
        ++packetsSent_;
    }
    ++sequence_;
    timestamp_ += rule.increment;
}

// Compatibility mode sends two packets with the extension bit set, payload type 97 and the current
// sequence and timestamp, which do not advance between them. Each carries a descriptor with its
// code field replaced, then four zero bytes. Other RTP-like kinds send one empty packet through
// SendRtp, which advances the counters as usual.
void RtpSender::SendFinalPackets() {
    if (!transport_)
        return;
    if (config_.iCompatibility == 1) {
        const uint8_t* descriptors[2] = {descA_, descB_};
        const uint16_t codes[2] = {0xFFFF, 24};
        for (int i = 0; i < 2; ++i) {
            uint8_t* p = packet_;
            p[0] = 0x90;
            p[1] = kMayahPayloadType;
            PutBe16(p + 2, sequence_ & 0xFFFF);
            PutBe32(p + 4, timestamp_);
            PutLe32(p + 8, ssrc_);
            std::memcpy(p + kRtpHeader, descriptors[i], kDescriptorSize);
            PutLe16(p + kRtpHeader + 8, codes[i]);
            std::memset(p + kRtpHeader + kDescriptorSize, 0, 4);
            if (transport_->SendingEnabled()) {
                transport_->Send(p, kRtpHeader + kDescriptorSize + 4);
                ++packetsSent_;
            }
        }
        return;
    }
    if (IsRtpLikeKind(config_.protocol))
        SendRtp(nullptr, 0, 0);
}

}  // namespace tavo::net
