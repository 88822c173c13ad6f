#pragma once
// The seam between the codec's packet path and the transport stream: the codec's RTP packets
// (as its sender makes them for the RTP kinds) give up their coded frame and its format, and
// frames taken from a received stream become packets the codec's receive path detects and
// decodes exactly as if an RTP peer had sent them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ts/ts.h"

namespace tavo::srt {

// The format of one coded frame as the transport stream carries it.
struct FrameFormat {
    ts::TsAudio audio = ts::TsAudio::Mp2;
    int sampleRate = 48000;
    int channels = 2;
    int bitsPerSample = 0;  // S302m only
    bool operator==(const FrameFormat&) const = default;
};

enum class FrameResult {
    Frame,        // `frame` and `format` are set
    Empty,        // a packet without audio (the final packet of a stop, a placeholder)
    Unsupported,  // a codec the transport stream does not carry
    Malformed,
};

// The coded frame inside one of the codec's RTP packets. `frame` points into `packet`.
FrameResult FrameFromRtp(std::span<const uint8_t> packet, std::span<const uint8_t>& frame,
                         FrameFormat& format);

// Builds the codec's RTP packets for one received frame. Long PCM frames are cut at sample
// boundaries into packets of at most kMaxPacketPayload bytes.
class RtpFramer {
  public:
    // PCM is cut into packets of at most this many bytes; a coded frame goes whole up to
    // kMaxCodedFrame (larger ones are dropped: the receive slots hold 2048 bytes).
    static constexpr size_t kMaxPacketPayload = 1440;
    static constexpr size_t kMaxCodedFrame = 2000;
    static constexpr size_t kMaxPacket = 12 + 8 + 4 + kMaxCodedFrame;

    explicit RtpFramer(uint32_t ssrc) : ssrc_(ssrc) {}

    // Calls send(bytes) for each packet of the frame; returns the number of packets.
    template <typename Send>
    int Frame(const ts::TsFrame& frame, Send&& send) {
        int packets = 0;
        size_t at = 0;
        const size_t step = Step(frame);
        if (step == 0)
            return 0;
        while (at < frame.data.size()) {
            const size_t n = std::min(step, frame.data.size() - at);
            const size_t length = Build(frame, frame.data.subspan(at, n));
            send(std::span<const uint8_t>(packet_, length));
            ++packets;
            at += n;
        }
        return packets;
    }

    uint16_t sequence() const { return sequence_; }

  private:
    // Bytes of the frame per packet: the whole frame for coded audio, whole sample frames of
    // at most kMaxPacketPayload bytes for PCM; 0 for a frame that can not be carried.
    static size_t Step(const ts::TsFrame& frame);
    size_t Build(const ts::TsFrame& frame, std::span<const uint8_t> part);

    uint32_t ssrc_;
    uint16_t sequence_ = 1;
    uint32_t timestamp_ = 1;
    uint8_t packet_[kMaxPacket] = {};
};

}  // namespace tavo::srt
