/*
 * Builds the configurations for the RTP/UDP transport and the streaming client from the settings
 * and the codec's audio sizes, then drives the connection for the station kind in force. Connect,
 * Disconnect and StatusText each look up a Room: three functions (connect, disconnect, status
 * text) chosen by TransportOf of the protocol, so every kind goes through one path. An SRT station
 * runs the same transport against a local link on loopback, which is opened and closed around it.
 * The other methods answer the transport's and the link's callbacks: format reports,
 * interpolated-packet counts, input time stamps, and notices posted to the loop.
 */
#include "app/network_control.h"

#include "app/audio_control.h"
#include "app/commands.h"
#include "app/srt_room.h"
#include "codecs/codec_table.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/station_kind.h"
#include "core/text.h"
#include "monitor/watch.h"
#include "platform/process.h"

namespace tavo {

namespace {

// Returns the station the settings select, or null when SelectedStation is outside
// 0..StationCount-1, for example -1. Callers must check the result before reading Codec or
// BitrateIndex.
const Station* AppliedStation(const Settings& s) {
    if (s.SelectedStation < 0 || s.SelectedStation >= s.StationCount)
        return nullptr;
    return &s.Stations[static_cast<size_t>(s.SelectedStation)];
}

}  // namespace

// backup only picks Failover over Server as the server text; every other field is the same for
// both.
net::TransportConfig TransportConfigFrom(const AppContext& ctx, const codecs::AudioSizes& sizes,
                                         const codecs::CoderRates& rates, bool backup) {
    const Settings& s = ctx.settings;
    net::TransportConfig c;
    c.protocol = s.Protocol;
    c.serverText = backup ? s.Failover : s.Server;
    c.netInterface = s.NetInterface;
    c.ttl = s.Ttl;
    c.qos = s.Qos;
    c.flowControl = s.FlowControl;
    c.codecBitsPerSecond = rates.bitrate;
    c.packetsPerSecond = sizes.packetsPerSecond;
    c.filterOnPassword = s.FilterOnPassword != 0;
    c.serial.comPort = s.ComPort;
    c.serial.baudRate = s.ComBaudRate;
    c.serial.dataBits = s.ComDataBits;
    c.serial.parity = s.ComParity;
    c.serial.stopBits = s.ComStopBits;
    net::SenderConfig& snd = c.sender;
    snd.protocol = s.Protocol;
    snd.iCompatibility = s.iCompatibility;
    snd.password = s.Password;
    snd.sendPassword = s.SendPassword != 0;
    snd.requestMode = s.RequestMode;
    snd.requestBitrateIndex = s.RequestBitrateIndex;
    snd.forceMonoOutput = s.ForceMonoOutput;
    snd.iEncoder = s.iEncoder;
    snd.bitrateIndex = s.BitrateIndex;
    snd.iChannels = s.iChannels;
    snd.networkRate = sizes.networkRate;
    c.stream.protocol = s.Protocol;
    c.stream.outputRate = sizes.outputRate;
    // The output collapses to mono unless the active output has exactly 2 channels, so 6 channels
    // also gives 1.
    c.stream.outputChannels = ctx.active.outputChannels == 2 ? 2 : 1;
    c.videoSdpPath = ctx.paths.videoSdpFile;
    return c;
}

streaming::StreamConfig StreamConfigFrom(const AppContext& ctx, const codecs::AudioSizes& sizes) {
    const Settings& s = ctx.settings;
    streaming::StreamConfig c;
    c.server = s.Server;
    c.failover = s.Failover;
    c.password = s.Password;
    c.mount = s.Mount;
    c.user = s.User;
    c.description = s.Description;
    c.protocol = s.Protocol;
    c.encoder = s.iEncoder;
    // The table's bitrate is divided by 1000 into kbps, so 128000 becomes 128; integer division
    // drops any remainder.
    c.bitrateKbps = codecs::TableBitrate(s.iEncoder, s.BitrateIndex, sizes.networkRate) / 1000;
    return c;
}

// The transport's environment is built by a lambda run during member initialisation. It points at
// decoder_, metadata_ and snmp_, and at this as the stream hooks. The audio callbacks test audio_
// on each call, so while it is null they report false or do nothing.
NetworkControl::NetworkControl(AppContext& ctx, CodecsControl& codecs)
    : ctx_(ctx),
      codecs_(codecs),
      transport_([this] {
          net::TransportEnvironment env;
          env.loop = &ctx_.loop;
          env.streamHooks = this;
          env.decoder = &decoder_;
          env.metadata = &metadata_;
          env.snmp = &snmp_;
          env.audioRunning = [this] { return audio_ && audio_->EngineRunning(); };
          env.filePlaying = [] { return false; };
          env.restartOutput = [this] {
              if (audio_)
                  audio_->PauseAndRestartPlayback();
          };
          return env;
      }()),
      sip_(ctx, codecs, transport_, [this] { return CurrentTransportConfig(false); }),
      stream_(ctx.loop) {}

net::TransportConfig NetworkControl::CurrentTransportConfig(bool backup) const {
    net::TransportConfig c = TransportConfigFrom(ctx_, codecs_.sizes(), codecs_.rates(), backup);
    // SIP kinds add their call settings on top of the shared fields.
    if (IsSipKind(ctx_.settings.Protocol))
        sip_.AddCallSettings(c);
    return c;
}

// Tears down in turn a live stream, the SIP call and any SRT link (which also stops the UDP
// audio), then stops the UDP audio once more for the other kinds.
NetworkControl::~NetworkControl() {
    if (stream_.Active())
        stream_.Disconnect();
    sip_.Disconnect();
    DisconnectSrt();
    transport_.StopUDPAudio();
}

// The rooms are static constexpr tables of captureless lambdas, so each call receives the
// NetworkControl explicitly. A kind with no room falls to kNone, whose connect logs the kind and
// returns 1, the value the SIP and SRT rooms also return on failure, with 0 for success.
const NetworkControl::Room& NetworkControl::RoomOf(KindTransport transport) {
    static constexpr Room kStreaming{
        [](NetworkControl& n, bool backup) {
            return n.stream_.Connect(StreamConfigFrom(n.ctx_, n.codecs_.sizes()), backup,
                                     n.ctx_.active.eventName);
        },
        [](NetworkControl& n) { n.stream_.Disconnect(); },
        [](const NetworkControl& n) { return n.stream_.StatusText(); }};
    static constexpr Room kUdp{
        [](NetworkControl& n, bool) { return n.transport_.Connect(); },
        [](NetworkControl& n) { n.transport_.StopUDPAudio(); },
        [](const NetworkControl& n) { return n.LinkStatusText(std::string()); }};
    // A SIP station shows its call state in front of the link's figures.
    static constexpr Room kSip{
        [](NetworkControl& n, bool) { return n.sip_.Connect() == 0 ? 0 : 1; },
        [](NetworkControl& n) { n.sip_.Disconnect(); },
        [](const NetworkControl& n) { return n.LinkStatusText(n.sip_.StatusText() + " | "); }};
    static constexpr Room kSrt{[](NetworkControl& n, bool backup) { return n.ConnectSrt(backup); },
                               [](NetworkControl& n) { n.DisconnectSrt(); },
                               [](const NetworkControl& n) { return n.SrtStatusText(); }};
    static constexpr Room kNone{
        [](NetworkControl& n, bool) {
            Log("connect: %d is not a known station kind", n.ctx_.settings.Protocol);
            return 1;
        },
        [](NetworkControl& n) { n.transport_.StopUDPAudio(); },
        [](const NetworkControl& n) { return n.LinkStatusText(std::string()); }};
    switch (transport) {
        case KindTransport::Streaming:
            return kStreaming;
        case KindTransport::Udp:
            return kUdp;
        case KindTransport::Sip:
            return kSip;
        case KindTransport::Srt:
            return kSrt;
        case KindTransport::None:
            break;
    }
    return kNone;
}

int NetworkControl::Connect(bool backup) {
    // The config is set before the room's connect, so every kind, streaming included, starts with
    // the transport holding the current settings; backup selects the failover server.
    transport_.SetConfig(CurrentTransportConfig(backup));
    return RoomOf(TransportOf(ctx_.settings.Protocol)).connect(*this, backup);
}

void NetworkControl::Disconnect() {
    // Uses the kind in force now, which may differ from the one that connected.
    const KindTransport transport = TransportOf(ctx_.settings.Protocol);
    // A station applied while live may have changed the kind: the stream goes all the same.
    if (transport != KindTransport::Streaming) {
        if (stream_.Active())
            stream_.Disconnect();
        else
            Log("Shout stopping");
    }
    RoomOf(transport).disconnect(*this);
    // Likewise an SRT link left from the kind before.
    if (srt_)
        DisconnectSrt();
}

int NetworkControl::ConnectSrt(bool backup) {
    // Any earlier link is closed first, so a reconnect never leaves two links. Returns 0 when the
    // link and the UDP audio both run and 1 otherwise; a bad configuration is also shown to the
    // user.
    DisconnectSrt();
    const Settings& s = ctx_.settings;
    srt::SrtLinkConfig config;
    std::string problem;
    if (!SrtLinkConfigFrom(s, backup, config, problem)) {
        Log("%s", problem.c_str());
        ShowError(problem);
        return 1;
    }
    // The transport talks to the link on loopback: no marking, no password filter, any
    // interface (the link itself goes out by the routing table).
    net::TransportConfig tc = transport_.config();
    tc.netInterface.clear();
    tc.qos = 0;
    tc.filterOnPassword = false;
    transport_.SetConfig(tc);
    srt_ = std::make_unique<srt::SrtLink>(config, static_cast<srt::SrtLinkHooks&>(*this));
    // The transport sends to the link's loopback port and receives on codecPort, which the link is
    // then told to deliver to. A 0 port means none could be had. Any failure undoes the UDP audio
    // and drops the link, leaving srt_ null.
    const int linkPort = srt_->OpenLoopback();
    const int codecPort = FreeLocalUdpPort();
    if (linkPort == 0 || codecPort == 0 ||
        !transport_.StartUDPAudio("127.0.0.1", linkPort, codecPort, std::string()) ||
        !srt_->Start(codecPort)) {
        Log("SRT: the link could not start");
        transport_.StopUDPAudio();
        srt_.reset();
        return 1;
    }
    return 0;
}

void NetworkControl::DisconnectSrt() {
    // The transport's final packets still reach the link; then the link goes.
    transport_.StopUDPAudio();
    // srt_ is null when no link runs; then only the UDP audio is stopped.
    if (srt_) {
        srt_->Stop();
        srt_.reset();
    }
}

std::string NetworkControl::SrtStatusText() const {
    if (!srt_)
        return "srt off";
    // The link's summary comes ahead of the transport's figures.
    return SrtSummary(*srt_) + " | " + LinkStatusText(std::string());
}

void NetworkControl::LinkLost() {
    // As an RTP link that times out: the alarm, and the failover behind it.
    ctx_.loop.Post(WM_APP_FAILOVER, static_cast<uintptr_t>(monitor::kAlarmLinkTimeOut), 0);
}

void NetworkControl::StreamRefused(const std::string& why) {
    // Called on the link's own thread: the loop logs it and shows it in the window.
    ctx_.loop.PostData(WM_APP_TEXT_NOTICE, 0, 0, "SRT: received stream refused: " + why);
}

void NetworkControl::DeriveSsrc() {
    // The SSRC is seeded from the tick count at the time of the call.
    transport_.sender().DeriveSsrc(TickCount());
}

void NetworkControl::UpdateQosFlow() {
    // Only a UDP link acting as client sets up QoS; a server-side link, or no link, is left alone.
    if (net::JUDPAudio* udp = transport_.udp(); udp && !udp->IsServer())
        udp->SetUpQos();
}

void NetworkControl::ResetLineStateAndRestartSender() {
    // The new format goes out; the listening side learns its caller again.
    transport_.SetConfig(CurrentTransportConfig(false));
    if (net::JUDPAudio* udp = transport_.udp()) {
        udp->LineEvent(net::kLineEventReset);
        udp->SetBuffering(true);
    }
}

bool NetworkControl::InMulticastReceiveMode() const {
    return IsMulticastReceiveKind(ctx_.settings.Protocol);
}

int NetworkControl::ReceivedCodec() const {
    return transport_.format().codec.load();
}

int NetworkControl::ReceivedChannels() const {
    return transport_.format().receivedChannels.load();
}

int NetworkControl::ReceivedBitrate() const {
    // The format holds kbps; this returns bits per second, so 64 gives 64000.
    return transport_.format().bitrateKbps.load() * 1000;
}

std::string NetworkControl::StatusText() const {
    return RoomOf(TransportOf(ctx_.settings.Protocol)).statusText(*this);
}

std::string NetworkControl::LinkStatusText(const std::string& prefix) const {
    const net::Transport& t = transport_;
    // Before the transport starts there are no figures, only "link off" after the prefix.
    if (!t.Started())
        return prefix + "link off";
    const net::JUDPAudio* udp = t.udp();
    const int codec = t.format().codec.load();
    // A negative codec means no incoming format has been detected yet.
    std::string rx =
        codec < 0 ? std::string("no input")
                  : Format("rx codec %d %d Hz %d ch", codec, t.format().networkInputRate.load(),
                           t.format().receivedChannels.load());
    // Latency reads 0 while no audio control is attached.
    const int latency = audio_ ? audio_->TotalLatencyMs() : 0;
    return prefix + Format("rtp sent %u received %u | %s | latency %d ms | lost %d",
                           udp->PacketsSent(), t.received().packetsAccepted.load(), rx.c_str(),
                           latency, interpolated_.load());
}

void NetworkControl::ResetOutputDevice() {
    if (audio_)
        audio_->ResetPlayback();
}

void NetworkControl::AddInterpolated(int count) {
    // The count only grows and appears as "lost" in the link status.
    interpolated_ += count;
}

void NetworkControl::NoteInput() {
    // Stamps the tick of the latest input.
    lastInputTick_ = TickCount();
}

void NetworkControl::FormatDetected() {
    const int codec = transport_.format().codec.load();
    // Nothing is logged until a codec has been detected.
    if (codec < 0)
        return;
    Log("Incoming codec %d, %d Hz, %d kbps", codec, transport_.format().networkInputRate.load(),
        transport_.format().bitrateKbps.load());
}

void NetworkControl::SwitchFormat(bool backToStation) {
    if (backToStation) {
        // Going back restores the station's codec, bitrate index and channels (low two bits, so 6
        // gives 2), but only when a station is selected and its Codec is below 128. Either way the
        // loop is told to follow the format, with wParam 1 for back and 0 otherwise.
        if (const Station* st = AppliedStation(ctx_.settings); st && st->Codec < 128) {
            ctx_.settings.iEncoder = st->Codec;
            ctx_.settings.BitrateIndex = st->BitrateIndex;
            ctx_.settings.iChannels = static_cast<uint8_t>(st->Channels & 3);
        }
    }
    ctx_.loop.Post(WM_APP_FOLLOW_FORMAT, backToStation ? 1 : 0, 0);
}

net::OwnFormat NetworkControl::CurrentFormat() const {
    const Settings& s = ctx_.settings;
    net::OwnFormat f;
    f.codec = s.iEncoder;
    f.bitrateKbps =
        codecs::TableBitrate(s.iEncoder, s.BitrateIndex, codecs_.sizes().networkRate) / 1000;
    f.channels = s.iChannels;
    // Without a selected station, the station codec fields keep their defaults.
    if (const Station* st = AppliedStation(s)) {
        f.stationCodec = st->Codec;
        f.selectedStationCodec = st->Codec;
    }
    // followMark mirrors the active captureStereo.
    f.followMark = ctx_.active.captureStereo;
    return f;
}

void NetworkControl::OpenVideoSdp() {
    Log("Starting %s", ctx_.paths.videoSdpFile.c_str());
    // The SDP file is handed to xdg-open; a failed spawn is only logged.
    if (!platform::SpawnProgram("/usr/bin/xdg-open", {ctx_.paths.videoSdpFile}))
        Log("Start video SDP error:%d", 2);
}

void NetworkControl::ShowTextNotice(const std::string& text) {
    Log("%s", text.c_str());
    // window may be null; then the notice goes to the log alone.
    if (ctx_.window)
        ctx_.window->TextNotice(text);
}

}  // namespace tavo
