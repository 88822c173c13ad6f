#include "net/net_input_stream.h"

#include <algorithm>
#include <cstring>

#include "codecs/adapter.h"
#include "codecs/codec_table.h"
#include "core/log.h"
#include "core/station_kind.h"
#include "net/net_kinds.h"

namespace tavo::net {
namespace {

using namespace codecs;

// Payload bytes the packet buffer holds beyond one slot (reads past a short payload stay
// inside it).
constexpr size_t kPacketSpare = 8;

// Samples of missing packets in a row after which the playout starts over.
constexpr int kMissingSamplesLimit = 12000;
// The run limit while the frame length is not known yet.
constexpr int kMissingPacketsUnknownFrame = 20;

bool IsAdtsStart(const uint8_t* payload, int length) {
    if (length < 2)
        return false;
    const int b1 = payload[1] & 0xFE;
    return payload[0] == 0xFF && (b1 == 0xF0 || b1 == 0xF8);
}

// The codecs whose bit rate must match as well when following the caller.
bool ComparesBitrate(int codec) {
    return codec == kMp2 || codec == kAacLdOld || (codec >= kAacLc && codec <= kHqSbr) ||
           (codec >= kAacHeRef && codec <= kAacRef) ||
           (codec >= kOpusLowDelay && codec <= kOpusAudio) ||
           (codec >= kFdkAacLc && codec <= kFdkAacEld);
}

}  // namespace

NetInputStream::NetInputStream(codecs::MainDecoder& decoder, ReceivedStream& stream,
                               ReceivedFormat& format, StreamHooks& hooks)
    : decoder_(decoder),
      stream_(stream),
      format_(format),
      hooks_(hooks),
      packet_(new uint8_t[MAXUDPRECMSGSIZE + kPacketSpare]()),
      decoded_(new int32_t[kMaxDecodedSamples]()) {}

NetInputStream::~NetInputStream() {
    Stop();
}

void NetInputStream::Start() {
    readCounter_ = 0;
    missingRun_ = 0;
    learning_ = true;
    timedOut_ = false;
}

void NetInputStream::Stop() {
    readCounter_ = -1;
}

int NetInputStream::SamplesPerNetworkFrame() const {
    return frameSamples_;
}

const uint8_t* NetInputStream::StripMpaHeader(const uint8_t* payload, int& length) const {
    if (mpaFromSelection_ && length >= 4 && payload[0] == 0) {
        length -= 4;
        return payload + 4;
    }
    return payload;
}

bool NetInputStream::FitsReceivedCodec(const uint8_t* payload, int length) const {
    const int pt = stream_.payloadType.load();
    if (pt < 0 || pt > 95)
        return true;
    switch (format_.codec.load()) {
        case kMp2:
            return pt == 14 && !IsAdtsStart(payload, length);
        case kAacLc:
        case kAacHe:
        case kAacHeV2:
        case kAacHeRef:
            return pt == 14 && IsAdtsStart(payload, length);
        case kG711A:
            return pt == 8;
        case kG711U:
            return pt == 0;
        case kG722:
            return pt == 9;
        case kL16:
            return pt == (format_.decodeChannels.load() == 1 ? 11 : 10);
        case kUlcc:
        case kUlcc24:
        case kUlccSpch:
            return pt == 22;
        default:
            return true;
    }
}

void NetInputStream::InitDecoder(const uint8_t* payload, int length) {
    const int codec = format_.codec.load();
    DecoderConfig dc;
    dc.type = codec;
    dc.channels = std::clamp(format_.decodeChannels.load(), 1, 2);
    dc.sampleRate = format_.networkInputRate.load();
    dc.outputRate = config_.outputRate;
    dc.protocol = config_.protocol;
    dc.mp2Bitrate = codec == kMp2 ? mp2Bitrate_ : 0;
    // Raw access units of a SIP call: the far end's AudioSpecificConfig from its SDP.
    if (IsSipKind(config_.protocol))
        dc.aacConfigText = selection_.config;
    payload = StripMpaHeader(payload, length);
    decoder_.DecoderInit(dc, payload, static_cast<size_t>(std::max(length, 0)));
    // The low-delay decoder tells from the stream when it is the enhanced variant.
    if (codec == kFdkAacLd && decoder_.detectedType() == kFdkAacEld)
        format_.codec = kFdkAacEld;
    aacMeasured_ = false;
    aacFollowed_ = false;
}

void NetInputStream::TakeStreamProperties(int frames) {
    // An AAC decoder names the variant from the stream (SBR, PS, ELD), its real rate and
    // channels, and measures the bit rate over its first packets.
    if (IsSipKind(config_.protocol))
        return;
    bool changed = false;
    const int detected = decoder_.detectedType();
    if (detected >= 0 && detected != format_.codec.load()) {
        format_.codec = detected;
        changed = true;
    }
    if (frames > 0) {
        const int channels = format_.codec.load() == kAacHeV2 ? 2 : decoder_.decodedChannels();
        if (channels != format_.receivedChannels.load() ||
            decoder_.decodedRate() != format_.networkInputRate.load()) {
            format_.receivedChannels = channels;
            format_.networkInputRate = decoder_.decodedRate();
            changed = true;
        }
    }
    const int kbps = decoder_.measuredBitrateKbps();
    if (!aacMeasured_ && kbps > 0) {
        aacMeasured_ = true;
        format_.bitrateKbps = kbps;
        changed = true;
    }
    // The header detection does not follow an AAC caller: a listening side answers once the
    // decoder told type and channels (and, for the types that measure it, the bit rate).
    const int codec = format_.codec.load();
    const bool measures = codec >= kAacLc && codec <= kHqSbr;
    if (!aacFollowed_ && frames > 0 && (!measures || aacMeasured_)) {
        aacFollowed_ = true;
        FollowCallerFormat();
        return;
    }
    if (changed)
        hooks_.FormatDetected();
}

int NetInputStream::Read(int32_t* dest, int capacityBytes) {
    ++readCounter_;
    if (!dest)
        capacityBytes = 0;
    capacityBytes = std::max(capacityBytes, 0);
    if (!source_) {
        Log("ERROR NO pUDPAudio");
        if (capacityBytes > 0)
            std::memset(dest, 0, static_cast<size_t>(capacityBytes));
        return 0;
    }

    int length = source_->TakeNext(packet_.get());
    if (length < 0) {
        length = -1;
        hooks_.AddInterpolated(1);
        ++missingRun_;
        const int frame = SamplesPerNetworkFrame();
        const int limit =
            frame > 0 ? std::max(kMissingSamplesLimit / frame, 1) : kMissingPacketsUnknownFrame;
        if (missingRun_ >= limit) {
            missingRun_ = 0;
            hooks_.ResetOutputDevice();
            source_->ResetReceiveSlots();
            source_->LineEvent(kLineEventReset);
        }
    } else {
        missingRun_ = 0;
        length = std::min(length, static_cast<int>(MAXUDPRECMSGSIZE));
    }

    const uint8_t* payload = packet_.get();
    if ((learning_.load() || formatCheckFailed_.load()) && length > 0) {
        DetectFormat(payload, length);
        if (format_.codec.load() == -1 && !IsKind(config_.protocol, StationKind::Udp))
            return 0;
        readCounter_ = 0;
        learning_ = false;
        formatCheckFailed_ = false;
        timedOut_ = false;
        hooks_.NoteInput();
        if (!opusInitialisedDuringDetection_)
            InitDecoder(payload, length);
        Log("FsNetIn=%d", format_.networkInputRate.load());
        decoder_.SetOutputTarget(config_.outputRate);
        if (IsKind(config_.protocol, StationKind::AvRtp))
            hooks_.OpenVideoSdp();
    } else if (length > 0 && !FitsReceivedCodec(payload, length)) {
        // Not decoded: the next packet is detected again.
        formatCheckFailed_ = true;
        return 0;
    }

    int bytes = length;
    payload = StripMpaHeader(payload, bytes);
    const int frames = decoder_.Decode(payload, bytes, decoded_.get(), kMaxDecodedSamples);
    const int codec = format_.codec.load();
    if ((codec >= kAacLc && codec <= kHqSbr) || (codec >= kFdkAacLc && codec <= kFdkAacEld))
        TakeStreamProperties(frames);
    if (frames <= 0)
        return 0;
    if (length > 0)
        frameSamples_ = frames;

    const int outChannels = std::clamp(config_.outputChannels, 1, 2);
    const int capacityFrames = capacityBytes / (4 * outChannels);
    // The decoder's own rate is what it delivered (an Opus decoder, for one, runs at 48 kHz
    // when the device rate is not one of its rates).
    const int made =
        decoder_.ConvertToOutput(decoded_.get(), frames, decoder_.decodedChannels(),
                                 decoder_.decodedRate(), dest, capacityFrames, outChannels);
    return made * 4 * outChannels;
}

void NetInputStream::FollowCallerFormat() {
    hooks_.FormatDetected();
    if (!source_ || !source_->IsServer())
        return;
    const OwnFormat own = hooks_.CurrentFormat();
    const int received = format_.codec.load();
    constexpr int kFollowInput = 254;
    if (own.stationCodec != kFollowInput) {
        if (received == kG722 && own.codec != kG722) {
            hooks_.SwitchFormat(false);
        } else if (received != kG722 && own.codec == kG722 && own.selectedStationCodec != kG722) {
            hooks_.SwitchFormat(true);
        } else {
            source_->EnableSending();
        }
    } else if (own.followMark) {
        bool matches = own.codec == received && own.channels == format_.receivedChannels.load();
        // The bit rate counts only when it is known and one this side can take (the switch
        // takes the table entry equal to it): otherwise the side would switch for ever.
        const int kbps = format_.bitrateKbps.load();
        if (matches && ComparesBitrate(received) && kbps > 0 &&
            BitrateIndexFor(received, kbps * 1000) >= 0)
            matches = own.bitrateKbps == kbps;
        if (matches)
            source_->EnableSending();
        else
            hooks_.SwitchFormat(false);
    }
}

}  // namespace tavo::net
