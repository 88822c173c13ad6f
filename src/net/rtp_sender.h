#pragma once
// The RTP sender: turns every coded packet of the encoder pipeline into one RTP datagram with
// the payload type, timestamp, SSRC and header extensions of the connection, and sends the
// final packets when a connection stops.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/main_encoder.h"
#include "core/station_kind.h"
#include "net/metadata_port.h"
#include "net/peer.h"

namespace tavo::net {

// The socket layer as the sender sees it.
class DatagramTransport {
  public:
    virtual ~DatagramTransport() = default;
    virtual bool SendingEnabled() const = 0;
    virtual bool IsServer() const = 0;
    // One datagram to every active peer on every socket pair.
    virtual void Send(const uint8_t* bytes, size_t length) = 0;
    // Receive statistics for the "TS" report (read without a lock).
    virtual PeerMinimums Minimums() const = 0;
};

struct SenderConfig {
    int protocol = Stored(StationKind::Rtp);
    int iCompatibility = 0;  // 1: the Mayah descriptors and payload type 97
    std::string password;
    bool sendPassword = false;
    int requestMode = 0;
    int requestBitrateIndex = 0;
    int forceMonoOutput = 2;
    int iEncoder = 0;
    int bitrateIndex = 0;
    int iChannels = 1;
    int networkRate = 48000;
    // The send payload type negotiated by the SIP agent; -1 when no SIP agent exists.
    int sipPayloadType = -1;
};

// CRC-32 (IEEE 802.3, reflected, initial all ones, final complement).
uint32_t Crc32(const uint8_t* bytes, size_t length);

// Payload type and timestamp increment of a codec for one packet of `samples` samples per
// channel.
struct PayloadRule {
    int payloadType = 14;
    uint32_t increment = 0;
};
PayloadRule PayloadRuleFor(const SenderConfig& config, int samples);

// The payload-type-22 header byte.
uint8_t Pt22HeaderByte(int codec, int channels, int networkRate);

// The 40-byte format descriptors (A: requested input, B: own output).
void BuildDescriptors(const SenderConfig& config, uint8_t a[40], uint8_t b[40]);

class RtpSender : public codecs::RtpOutput {
  public:
    static constexpr size_t kMetadataRing = 32768;
    static constexpr size_t kMaxPacket = 12 + 4 + 1600 + 4 + MAXUDPRECMSGSIZE + 4096;

    RtpSender();

    // Start: counters to 1, password SSRC and SSRC (tickMs stands for the tick count), the
    // descriptors.
    void Start(const SenderConfig& config, uint32_t tickMs);
    // Steps 2 and 3 of Start alone (transmit switched on for live input).
    void DeriveSsrc(uint32_t tickMs);
    // The format may change between starts (format following); the counters run on.
    void SetConfig(const SenderConfig& config) { config_ = config; }

    void SetTransport(DatagramTransport* transport) { transport_ = transport; }
    void SetMetadataPort(MetadataPort* port) { metadata_ = port; }
    // Total playout latency in ms (0 until the playout computed one).
    void SetPlayoutLatencyMs(int ms) { latencyMs_ = ms; }

    // One coded packet.
    void SendRtp(const uint8_t* bytes, size_t count, int samplesPerChannel) override;
    // The final packets of a stop (before the sockets close).
    void SendFinalPackets();

    uint32_t ssrc() const { return ssrc_; }
    uint32_t passwordSsrc() const { return passwordSsrc_; }
    uint32_t sequence() const { return sequence_; }
    uint32_t timestamp() const { return timestamp_; }
    uint32_t packetsSent() const { return packetsSent_; }
    const uint8_t* descriptorA() const { return descA_; }
    const uint8_t* descriptorB() const { return descB_; }

  private:
    void MetadataIntake();
    size_t WriteMetadataExtension(uint8_t* ext, bool hadExtension);

    SenderConfig config_;
    DatagramTransport* transport_ = nullptr;
    MetadataPort* metadata_ = nullptr;
    int latencyMs_ = 0;
    uint32_t sequence_ = 1;
    uint32_t timestamp_ = 1;
    uint32_t ssrc_ = 0;
    uint32_t passwordSsrc_ = 0;
    uint32_t packetsSent_ = 0;
    uint8_t descA_[40] = {};
    uint8_t descB_[40] = {};
    uint8_t ring_[kMetadataRing] = {};
    size_t ringRead_ = 0;
    size_t ringWrite_ = 0;
    uint32_t metadataCounter_ = 0;
    size_t chunkSize_ = 0;  // bytes of the metadata chunk being repeated
    uint8_t packet_[kMaxPacket] = {};
};

}  // namespace tavo::net
