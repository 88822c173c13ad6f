/*
 * Builds the N/ACIP call configuration from the settings and the active SIP account, hands it to a
 * SIP controller, and serves as that controller's hooks into the rest of the program: loop timers
 * and waits, notices, the screens, the live switches and the call's UDP audio stream on the
 * transport. Connect fills the whole configuration before connecting, while TransmitOn refreshes
 * only the send formats before a call is placed or taken. The controller calls StartStream and
 * StopStream as the call's media goes up and down, and streamRunning_ records that, so TransmitOn
 * does nothing while a stream runs. TakeOverCallFormat writes a call's format back into the
 * settings and posts a restart of the audio chain. The controller is built from config_ and
 * runtime_, which the class declares before it so they are initialised first.
 */
#include "app/sip_control.h"

#include <algorithm>

#include "app/audio_control.h"
#include "app/commands.h"
#include "app/live_control.h"
#include "codecs/codec_table.h"
#include "codecs/main_encoder.h"
#include "core/log.h"
#include "core/notice.h"

namespace tavo {

namespace {

// Timer id the controller's poll runs under on the loop; StartPollTimer sets it and StopPollTimer
// kills it by the same id.
constexpr uint32_t kSipPollTimer = 65;
constexpr uint32_t kSipPollMs = 50;

// Takes the coded frames of the configuration encoder that only exists to give its
// AudioSpecificConfig.
class DiscardFrames : public codecs::CodedFrameSink {
  public:
    // Every frame is dropped: only the encoder's configuration text is wanted.
    void HandOff(const uint8_t*, size_t, size_t, int) override {}
};

}  // namespace

SipControl::SipControl(AppContext& ctx, CodecsControl& codecs, net::Transport& transport,
                       std::function<net::TransportConfig()> transportConfig)
    : ctx_(ctx),
      codecs_(codecs),
      transport_(transport),
      transportConfig_(std::move(transportConfig)),
      controller_(config_, *this, runtime_) {}

// Exit runs in the destructor's body, while every member and the hooks object are still alive.
SipControl::~SipControl() {
    controller_.Exit();
}

// Copies encoder, bitrate, network sample rate and frame length from the settings and codec
// control; any channel setting other than 2 is sent as mono.
void SipControl::FillSendFormats() {
    const Settings& s = ctx_.settings;
    sip::CallFormats& f = config_.formats;
    f.sendCodec = s.iEncoder;
    f.sendBitrate = codecs_.rates().bitrate;
    f.sendSampleRate = codecs_.sizes().networkRate;
    f.sendChannels = s.iChannels == 2 ? 2 : 1;
    f.frameLength = codecs_.sizes().Convert_WSIZE;
    f.eldConfig.clear();
    if (f.sendCodec == codecs::kFdkAacEld) {
        // The SDP carries the encoder's own configuration: open one to read it.
        DiscardFrames sink;
        codecs::MainEncoder encoder;
        // When the encoder fails to open, eldConfig stays empty; otherwise its text is cut to
        // kSdpMaxEldConfig characters.
        if (encoder.EncoderInit(sink, f.sendCodec, f.sendSampleRate, s.BitrateIndex,
                                f.sendChannels == 2, f.frameLength, s.Protocol))
            f.eldConfig = encoder.ConfigText().substr(0, sip::kSdpMaxEldConfig);
        // Called whether or not EncoderInit succeeded.
        encoder.EncoderExit();
    }
}

// Rebuilds the configuration for a connect: formats are reset before FillSendFormats, the receive
// codec and the remote media address and port are left unset (-1, empty, 0), and the local RTP
// port falls back to 5004 when the account gives 0 or less.
void SipControl::FillCallConfig() {
    const SipAccount& a = ctx_.active.sip;
    config_.serverText = a.server;
    config_.user = a.user;
    config_.password = a.password;
    config_.defaultServer = a.registrar;
    config_.stunServer = a.stunServer;
    config_.localIp = a.netInterface;
    config_.localRtpPort = a.localRtpPort > 0 ? a.localRtpPort : 5004;
    config_.userAgent =
        sip::UserAgentText(TAVO_VERSION_MAJOR, TAVO_VERSION_MINOR, TAVO_VERSION_PATCH);
    config_.formats = sip::CallFormats{};
    FillSendFormats();
    config_.formats.receiveCodec = -1;
    config_.remoteMediaAddress.clear();
    config_.remoteMediaPort = 0;
    // Keywords in the server text decide autoAnswer and waitForCall, which are mirrored into the
    // active state for the rest of the program.
    controller_.ReadServerKeywords(a.server);
    ctx_.active.autoAnswer = controller_.autoAnswer();
    ctx_.active.waitForCall = controller_.waitForCall();
}

// Returns the controller's ConnectStation result unchanged.
int SipControl::Connect() {
    FillCallConfig();
    return controller_.ConnectStation();
}

void SipControl::Disconnect() {
    StopStream();
    controller_.Exit();
}

bool SipControl::TransmitOn() {
    if (streamRunning_)
        return true;
    // The format may have changed since the connect (external commands).
    if (controller_.state() == sip::kSipRegistered)
        FillSendFormats();
    // Send formats are refreshed only in the registered state; in any other state the formats
    // filled earlier are offered.
    return controller_.TransmitOn();
}

void SipControl::TransmitOff() {
    // Relies on the state values being ordered, so ringing and every later call state count as a
    // call to hang up.
    if (controller_.state() >= sip::kSipRinging)
        controller_.HangUp();
}

void SipControl::DestinationChanged(const std::string& server) {
    // A call (or a ringing one) goes: the new destination gets a call of its own.
    if (controller_.state() >= sip::kSipRinging)
        controller_.HangUp();
    // The server is stored both in the account and in the call configuration, so a later
    // FillCallConfig keeps the new destination.
    ctx_.active.sip.server = server;
    config_.serverText = server;
    // A destination named by the remote control is somebody to call, not a keyword.
    controller_.ReadServerKeywords(server);
    ctx_.active.autoAnswer = controller_.autoAnswer();
    ctx_.active.waitForCall = controller_.waitForCall();
    controller_.DestinationChanged();
}

// Without an agent the transport settings are left as they are.
void SipControl::AddCallSettings(net::TransportConfig& config) const {
    const sip::NacipAgent* agent = controller_.agent();
    if (!agent)
        return;
    config.sender.sipPayloadType = agent->sdp().sendPayloadType;
    config.selection = agent->sdp().receiveSelection();
}

// Newlines become spaces so a multi-line controller status fits one status line.
std::string SipControl::StatusText() const {
    std::string text = controller_.StatusText();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

void SipControl::StartPollTimer(std::function<void()> poll) {
    // The timer's argument is ignored; poll runs every kSipPollMs.
    ctx_.loop.SetTimer(kSipPollTimer, kSipPollMs, [poll](uint32_t) { poll(); });
}

void SipControl::StopPollTimer() {
    ctx_.loop.KillTimer(kSipPollTimer);
}

void SipControl::DispatchOneMessage() {
    ctx_.loop.DispatchPending();
}

void SipControl::Wait(int ms) {
    ctx_.loop.RunFor(static_cast<uint32_t>(ms));
}

void SipControl::Pause(int ms) {
    // Negative pauses are clamped to 0.
    ctx_.loop.Pause(static_cast<uint32_t>(std::max(ms, 0)));
}

bool SipControl::CloseRequested() const {
    return ctx_.loop.CloseRequested();
}

void SipControl::ShowTextNotice(const std::string& text) {
    Log("SIP notice: %s", text.c_str());
    // The notice is always logged; the window only shows it when one exists, so a windowless run
    // still records it.
    if (ctx_.window)
        ctx_.window->TextNotice(text);
}

void SipControl::ShowMessageBox(const std::string& caption, const std::string& text) {
    ShowBox(text, caption, NoticeIcon::kStop);
}

// Fetches the transport settings for the current station at the moment the stream starts, and
// sends from the configured local RTP port.
bool SipControl::StartStream(const std::string& address, int remotePort) {
    transport_.SetConfig(transportConfig_());
    if (!transport_.StartUDPAudio(address, remotePort, config_.localRtpPort, "")) {
        Log("SIP stream to %s:%d not started", address.c_str(), remotePort);
        return false;
    }
    streamRunning_ = true;
    // On success the audio control, when set, is told the link is up and streaming.
    if (audio_) {
        audio_->SetLinkUp(true);
        audio_->SetStreaming(true);
    }
    return true;
}

void SipControl::StopStream() {
    // Can be called with no stream running: the transport is stopped only when started, and
    // streamRunning_ is cleared in every case.
    if (audio_)
        audio_->SetStreaming(false);
    if (transport_.Started())
        transport_.StopUDPAudio();
    streamRunning_ = false;
}

void SipControl::UnlightTransmit() {
    if (live_)
        live_->UnlightTransmit();
}

bool SipControl::OnAir() const {
    return live_ && live_->IsTransmitting();
}

void SipControl::GoOffAir() {
    if (live_)
        live_->TransmitOff();
}

// Writes the call's codec, channels, bitrate index and sample rate back into the settings so the
// audio chain restarts in that format.
void SipControl::TakeOverCallFormat() {
    Settings& s = ctx_.settings;
    const sip::CallFormats& f = config_.formats;
    s.iEncoder = static_cast<uint8_t>(f.sendCodec);
    s.iChannels = static_cast<uint8_t>(f.sendChannels == 2 ? 2 : 1);
    // The FDK coders take their rate from the AAC table as well.
    const bool fdk = f.sendCodec >= codecs::kFdkAacLc && f.sendCodec <= codecs::kFdkAacEld;
    // FDK codec values, from kFdkAacLc to kFdkAacEld, are looked up under kAacLc; when no index
    // matches the bitrate, BitrateIndex keeps its old value.
    const int tableCodec = fdk ? codecs::kAacLc : f.sendCodec;
    if (const int index = codecs_.BitrateIndexFor(tableCodec, f.sendBitrate); index >= 0)
        s.BitrateIndex = static_cast<uint8_t>(index);
    ctx_.active.sampleRate = f.sendSampleRate;
    // The audio chain restarts in the call's format. Buffers of the stopped devices may still
    // wait in the queue: the restart (transmit-again sequence) runs after them.
    if (audio_ && audio_->IsCapturing())
        audio_->StopCaptureAndPlayout();
    ctx_.loop.Post(WM_APP_TAKE_OVER_FORMAT, 1, 0);
}

bool SipControl::StreamRunning() const {
    return streamRunning_;
}

}  // namespace tavo
