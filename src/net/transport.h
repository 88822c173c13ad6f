#pragma once
// The network transport of one run: the connect step for the RTP-based kinds, the start and
// stop of the socket layer with the RTP sender and the payload dispatch behind it, and the
// received-stream state the status display reads. The playout reads the received stream
// through it (it is the engine's jitter buffer and network decoder).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/engine_interfaces.h"
#include "codecs/main_decoder.h"
#include "core/station_kind.h"
#include "net/judp_audio.h"
#include "net/metadata_port.h"
#include "net/net_input_stream.h"
#include "net/rtp_sender.h"
#include "platform/message_loop.h"

namespace tavo::net {

// What the connect step and the start read; the application fills it from the settings and
// the applied station before every connect.
struct TransportConfig {
    int protocol = Stored(StationKind::Rtp);
    std::string serverText;
    std::string netInterface;
    int ttl = 255;
    int qos = 0;
    int flowControl = 0;
    int codecBitsPerSecond = 0;
    int packetsPerSecond = 0;
    bool filterOnPassword = false;
    SerialSettings serial;
    SenderConfig sender;
    StreamConfig stream;
    ReceiveSelection selection;  // SIP calls: what the SDP agreed for the incoming stream
    std::string videoSdpPath;    // AV RTP
};

// The rest of the codec as the transport sees it.
struct TransportEnvironment {
    platform::MessageLoop* loop = nullptr;
    StreamHooks* streamHooks = nullptr;
    codecs::MainDecoder* decoder = nullptr;
    MetadataPort* metadata = nullptr;  // may be null
    SnmpObjects* snmp = nullptr;       // may be null
    std::function<bool()> audioRunning;
    std::function<bool()> filePlaying;
    // A wave output device is open: pause and restart it so it waits for the new stream.
    std::function<void()> restartOutput;
};

class Transport : public audio::JitterBuffer, public audio::NetworkDecoder, private TransportHooks {
  public:
    explicit Transport(const TransportEnvironment& env);
    ~Transport() override;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    void SetConfig(const TransportConfig& config);
    const TransportConfig& config() const { return config_; }

    // Connect for the RTP-based kinds: 0 connected, 1 not (after showing why).
    int Connect();
    bool StartUDPAudio(const std::string& host, int remotePort, int localPort,
                       const std::string& source);
    void StopUDPAudio();
    bool Started() const { return udp_ != nullptr; }

    RtpSender& sender() { return sender_; }
    JUDPAudio* udp() { return udp_.get(); }
    NetInputStream* stream() { return stream_.get(); }
    ReceivedStream& received() { return received_; }
    const ReceivedStream& received() const { return received_; }
    ReceivedFormat& format() { return format_; }
    const ReceivedFormat& format() const { return format_; }
    const JUDPAudio* udp() const { return udp_.get(); }

    // Status values.
    int receiveIndicator() const { return receiveIndicator_.load(); }
    // When the receive path last reported an error (0: never), for the error's hold time.
    uint32_t receiveErrorTick() const { return receiveErrorTick_.load(); }
    // The watch's changes of the indicator (0 on time-outs).
    void SetReceiveIndicatorState(int state) { SetReceiveIndicator(state); }
    std::string lastConnectionIp() const;
    int connectionsLost() const { return connectionsLost_.load(); }
    void SetConnectionsLost(int value) { connectionsLost_.store(value); }

    // JitterBuffer (the playout's side of the store; no-ops without a connection).
    int FillCount() const override;
    void DropOne() override;
    void AddPlaceholder() override;
    void SetBuffering(bool on) override;
    bool Buffering() const override;
    void SetWarn(bool on) override;
    bool Warn() const override;
    void ResetReceiveSlots() override;
    // NetworkDecoder.
    int DecodeNext(int32_t* block, int capacityBytes) override;

  private:
    // TransportHooks (receive thread).
    bool AudioRunning() const override;
    bool FilePlaying() const override;
    bool StreamExists() const override;
    bool StreamLearning() const override;
    void StreamBackToLearning() override;
    void SetReceiveIndicator(int state) override;
    void PeerTaken(const std::string& address) override;

    TransportEnvironment env_;
    TransportConfig config_;
    RtpSender sender_;
    ReceivedStream received_;
    ReceivedFormat format_;
    std::unique_ptr<JUDPAudio> udp_;
    std::unique_ptr<NetInputStream> stream_;
    std::atomic<bool> streamExists_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> receiveIndicator_{kReceiveNone};
    std::atomic<uint32_t> receiveErrorTick_{0};
    std::atomic<int> connectionsLost_{-1};
    mutable std::mutex peerTextLock_;
    std::string lastConnectionIp_;
};

}  // namespace tavo::net
