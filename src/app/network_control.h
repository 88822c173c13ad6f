#pragma once
// The network transport as the window procedure and the switch actions see it: the transport
// configured from the settings and the applied station, the main decoder behind the playout,
// the serial metadata port and the multicast receiver's SNMP objects.
#include <atomic>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/codec_control.h"
#include "app/sip_control.h"
#include "codecs/main_decoder.h"
#include "core/station_kind.h"
#include "monitor/serial_metadata.h"
#include "monitor/snmp_objects.h"
#include "net/transport.h"
#include "srt/srt_link.h"
#include "streaming/streaming_source.h"

namespace tavo {

class AudioControl;

// The transport's settings for the next connect.
net::TransportConfig TransportConfigFrom(const AppContext& ctx, const codecs::AudioSizes& sizes,
                                         const codecs::CoderRates& rates, bool backup);

// The streaming source's settings for the next connect.
streaming::StreamConfig StreamConfigFrom(const AppContext& ctx, const codecs::AudioSizes& sizes);

class NetworkControl : public Network, private net::StreamHooks, private srt::SrtLinkHooks {
  public:
    NetworkControl(AppContext& ctx, CodecsControl& codecs);
    ~NetworkControl() override;

    // Set once the audio control exists (its engine reads the received stream through us).
    void SetAudio(AudioControl* audio) {
        audio_ = audio;
        sip_.SetAudio(audio);
    }

    // The connect step of the applied station's transport: 0 connected, 1 not.
    int Connect(bool backup);
    void Disconnect();
    bool LinkUp() const { return transport_.Started() || stream_.Live(); }
    // The SRT link of an SRT station while connected (null otherwise).
    const srt::SrtLink* srtLink() const { return srt_.get(); }
    // A streaming-server connect is waiting for the server's answer.
    bool ConnectPending() const { return stream_.Connecting(); }
    streaming::StreamingSource& stream() { return stream_; }
    // A new SSRC when transmit is switched on for live input.
    void DeriveSsrc();

    net::Transport& transport() { return transport_; }
    SipControl& sip() { return sip_; }
    // The transport's settings for the applied station, with those of a running call.
    net::TransportConfig CurrentTransportConfig(bool backup) const;
    codecs::MainDecoder& decoder() { return decoder_; }

    // Network.
    void UpdateQosFlow() override;
    void ResetLineStateAndRestartSender() override;
    bool InMulticastReceiveMode() const override;
    int ReceivedCodec() const override;
    int ReceivedChannels() const override;
    int ReceivedBitrate() const override;
    std::string StatusText() const override;
    void DestinationChanged(const std::string& server) override { sip_.DestinationChanged(server); }

    int interpolatedPackets() const { return interpolated_.load(); }

  private:
    // What one transport does to connect, to disconnect and to tell its state; a new kind of an
    // existing transport needs nothing here, a new transport one more room.
    struct Room {
        int (*connect)(NetworkControl& n, bool backup);
        void (*disconnect)(NetworkControl& n);
        std::string (*statusText)(const NetworkControl& n);
    };
    static const Room& RoomOf(KindTransport transport);
    // The UDP link's figures, after the prefix.
    std::string LinkStatusText(const std::string& prefix) const;
    // The SRT room: the link carries the transport's packets as a transport stream.
    int ConnectSrt(bool backup);
    void DisconnectSrt();
    std::string SrtStatusText() const;

    // SrtLinkHooks (the link's thread).
    void LinkLost() override;
    void StreamRefused(const std::string& why) override;

    // StreamHooks (the playout's thread).
    void ResetOutputDevice() override;
    void AddInterpolated(int count) override;
    void NoteInput() override;
    void FormatDetected() override;
    void SwitchFormat(bool backToStation) override;
    net::OwnFormat CurrentFormat() const override;
    void OpenVideoSdp() override;
    void ShowTextNotice(const std::string& text) override;

    AppContext& ctx_;
    CodecsControl& codecs_;
    AudioControl* audio_ = nullptr;
    codecs::MainDecoder decoder_;
    monitor::SerialMetadata metadata_;
    monitor::SnmpObjectsV1 snmp_;
    net::Transport transport_;
    SipControl sip_;
    streaming::StreamingSource stream_;
    std::unique_ptr<srt::SrtLink> srt_;
    std::atomic<int> interpolated_{0};
    uint32_t lastInputTick_ = 0;
};

}  // namespace tavo
