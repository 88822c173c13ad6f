/*
 * Connects and runs the network side of one run. Connect parses the server text, picks a local
 * port, writes the AV RTP video SDP file and hands over to StartUDPAudio. StartUDPAudio builds the
 * input stream before the socket layer, and links the sender and the stream to the socket layer
 * only after its thread has started; StopUDPAudio undoes this in reverse. The jitter-buffer and
 * decoder methods forward to the socket layer or the stream, and do nothing without one. The hook
 * methods run on the receive thread and touch only atomics, the stream and the lock-guarded peer
 * text.
 */
#include "net/transport.h"

#include <fstream>

#include "core/clock.h"
#include "core/log.h"
#include "core/notice.h"
#include "core/station_kind.h"
#include "net/connect_text.h"
#include "net/interfaces.h"

namespace tavo::net {

Transport::Transport(const TransportEnvironment& env) : env_(env) {}

// Stops a running socket layer before the members it was given (the hooks, the received stream)
// are destroyed.
Transport::~Transport() {
    if (udp_)
        StopUDPAudio();
}

void Transport::SetConfig(const TransportConfig& config) {
    config_ = config;
    sender_.SetConfig(config.sender);
    if (stream_)
        stream_->SetConfig(config.stream);
}

int Transport::Connect() {
    ServerTarget target;
    if (!ParseServerText(config_.serverText, config_.protocol, target)) {
        ShowError("Please setup\nserver first.");
        return 1;
    }
    // The choice is made against the ports the system already listens on; a refusal shows its box
    // text and ends the connect with 1.
    LocalPortChoice choice = ChooseLocalPort(target, config_.protocol, SystemUdpListenerPorts());
    if (!choice.ok) {
        ShowBox(choice.boxText, "Stop", NoticeIcon::kStop);
        return 1;
    }
    if (IsKind(config_.protocol, StationKind::AvRtp) && !config_.videoSdpPath.empty()) {
        // Truncating replaces any earlier SDP file; the file is written before the start and stays
        // even if the start fails.
        std::ofstream sdp(config_.videoSdpPath, std::ios::binary | std::ios::trunc);
        sdp << VideoSdpText(target.remotePort);
    }
    return StartUDPAudio(target.host, target.remotePort, choice.localPort, target.source) ? 0 : 1;
}

bool Transport::StartUDPAudio(const std::string& host, int remotePort, int localPort,
                              const std::string& source) {
    Log("Start StartUDPAudio");
    if (env_.metadata)
        env_.metadata->Open(config_.serial);
    // A second start stops the running socket layer first, so only one exists at a time.
    if (udp_)
        StopUDPAudio();
    InterfaceList interfaces = BuildInterfaceList(config_.protocol, config_.netInterface);
    sender_.Start(config_.sender, TickCount());

    UdpAudioConfig uc;
    uc.protocol = config_.protocol;
    uc.host = host;
    uc.remotePort = remotePort;
    uc.localPort = localPort;
    uc.source = source;
    uc.netInterface = config_.netInterface;
    uc.ttl = config_.ttl;
    uc.qos = config_.qos;
    uc.flowControl = config_.flowControl;
    uc.codecBitsPerSecond = config_.codecBitsPerSecond;
    uc.packetsPerSecond = config_.packetsPerSecond;
    uc.check.raw = IsRawKind(config_.protocol);
    uc.check.filterOnPassword = config_.filterOnPassword;
    uc.check.passwordSsrc = sender_.passwordSsrc();

    // The stream object exists before the receive thread can ask whether it is learning.
    if (!stream_) {
        stream_ =
            std::make_unique<NetInputStream>(*env_.decoder, received_, format_, *env_.streamHooks);
    }
    // The received-stream values are cleared so nothing from a previous connection carries into
    // the new stream.
    received_.Clear();
    stream_->SetConfig(config_.stream);
    stream_->SetReceiveSelection(config_.selection);
    // The source stays null until StartThread succeeds and is set below.
    stream_->SetSource(nullptr);
    stream_->Start();
    // Set before the receive thread starts, so StreamExists and StreamLearning see the stream from
    // the first packet.
    streamExists_.store(true);

    udp_ =
        std::make_unique<JUDPAudio>(uc, interfaces, *env_.loop, static_cast<TransportHooks&>(*this),
                                    received_, env_.metadata, env_.snmp);
    if (!udp_->StartThread()) {
        // A failed start leaves no sockets open.
        udp_.reset();
        // Cleared before the stream is destroyed, the same order StopUDPAudio uses.
        streamExists_.store(false);
        stream_->Stop();
        stream_.reset();
        if (env_.metadata)
            env_.metadata->Close();
        return false;
    }
    // The sender and the stream point at the socket layer only once its thread runs, so a failed
    // start leaves them unlinked.
    sender_.SetTransport(udp_.get());
    sender_.SetMetadataPort(env_.metadata);
    stream_->SetSource(udp_.get());
    udp_->SetBuffering(true);
    if (env_.restartOutput)
        env_.restartOutput();
    Log("End StartUDPAudio");
    return true;
}

void Transport::StopUDPAudio() {
    Log("Start StopUDPAudio");
    if (env_.metadata)
        env_.metadata->Close();
    stopping_.store(true);
    // -1 is the initial lost-connections value; PeerTaken stores the same value.
    connectionsLost_.store(-1);
    if (!udp_) {
        stopping_.store(false);
        return;
    }
    // Final packets go out while the socket layer still runs and is still the sender's transport.
    sender_.SendFinalPackets();
    udp_->Stop();
    // The sender and the stream drop their pointers before udp_.reset destroys the object they
    // point to.
    sender_.SetTransport(nullptr);
    if (stream_) {
        stream_->SetSource(nullptr);
        stream_->Stop();
    }
    udp_.reset();
    receiveIndicator_.store(kReceiveNone);
    received_.ssrc = 0;
    // Codec -1 marks no format; FormatDetected then reports the cleared format to the hooks.
    format_.codec = -1;
    if (env_.streamHooks)
        env_.streamHooks->FormatDetected();
    streamExists_.store(false);
    stream_.reset();
    stopping_.store(false);
    Log("End StopUDPAudio");
}

std::string Transport::lastConnectionIp() const {
    std::lock_guard<std::mutex> hold(peerTextLock_);
    return lastConnectionIp_;
}

int Transport::FillCount() const {
    return udp_ ? udp_->FillCount() : 0;
}

void Transport::DropOne() {
    // A null target takes the next entry and discards it.
    if (udp_)
        udp_->TakeNext(nullptr);
}

void Transport::AddPlaceholder() {
    if (udp_)
        udp_->AddPlaceholder();
}

void Transport::SetBuffering(bool on) {
    if (udp_)
        udp_->SetBuffering(on);
}

bool Transport::Buffering() const {
    return udp_ && udp_->Buffering();
}

void Transport::SetWarn(bool on) {
    if (udp_)
        udp_->SetWarn(on);
}

bool Transport::Warn() const {
    return udp_ && udp_->Warn();
}

void Transport::ResetReceiveSlots() {
    if (udp_)
        udp_->ResetReceiveSlots();
}

int Transport::DecodeNext(int32_t* block, int capacityBytes) {
    if (!stream_)
        return 0;
    return stream_->Read(block, capacityBytes);
}

bool Transport::AudioRunning() const {
    // Without callbacks, audio counts as running and no file counts as playing.
    return env_.audioRunning ? env_.audioRunning() : true;
}

bool Transport::FilePlaying() const {
    return env_.filePlaying ? env_.filePlaying() : false;
}

bool Transport::StreamExists() const {
    return streamExists_.load();
}

bool Transport::StreamLearning() const {
    // The stream object lives as long as the socket layer that asks.
    return streamExists_.load() && stream_ && stream_->learning();
}

void Transport::StreamBackToLearning() {
    if (!streamExists_.load() || !stream_)
        return;
    stream_->SetLearning(true);
    stream_->SetTimedOut(false);
}

void Transport::SetReceiveIndicator(int state) {
    if (state == kReceiveError)
        receiveErrorTick_.store(TickCount() | 1u);
    receiveIndicator_.store(state);
}

void Transport::PeerTaken(const std::string& address) {
    {
        std::lock_guard<std::mutex> hold(peerTextLock_);
        // Guarded because lastConnectionIp may read it from another thread while the receive
        // thread writes.
        lastConnectionIp_ = address;
    }
    connectionsLost_.store(-1);
}

}  // namespace tavo::net
