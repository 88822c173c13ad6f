/*
 * Turns a StreamConfig into checked SourceParams and runs one streaming-server connection on the
 * message loop. SetUpSource refuses at the first setting it can not use. Connect then opens
 * SourceConnection with a send queue sized from the bit rate, and keeps the loop running while it
 * polls, so Disconnect or a close request can end the wait through cancelled_. Once live,
 * SendToServer, possibly on the capture thread, counts bytes and moves the indicator; this is why
 * bytesSent_, lost_ and indicator_ are atomic and lastFailure_ sits behind a mutex. Titles go out
 * through the TitleUpdate member, with one more attempt after a second of stream when the one sent
 * at connect fails.
 */
#include "streaming/streaming_source.h"

#include <algorithm>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "net/connect_text.h"

namespace tavo::streaming {
namespace {

// The queue holds this much of the stream; a server that takes less is dropping behind.
constexpr size_t kQueueSeconds = 4;
constexpr size_t kMinQueueBytes = 16384;

// One setting of the table: logged when it is taken, refused with its failure line when it
// can not go on the wire.
bool TakeSetting(const std::string& value, const char* okLine, const char* failLine) {
    // Every refusal is logged with the kShoutInsane text, whichever setting it was.
    if (!HeaderSafe(value)) {
        Log(failLine, ShoutErrorText(kShoutInsane));
        return false;
    }
    Log("%s", okLine);
    return true;
}

// Encoder 0 maps to MPEG and 2 to 4 to AAC; anything else, 1 included, gives 0, which SetUpSource
// takes as a refusal.
int FormatOf(int encoder) {
    if (encoder == 0)
        return kFormatMpeg;
    if (encoder >= 2 && encoder <= 4)
        return kFormatAac;
    return 0;
}

}  // namespace

// Stops at the first setting it refuses, leaving ok false and params filled only up to that point;
// the checks run in the order of the log lines.
SourceSetup SetUpSource(const StreamConfig& c, bool backup) {
    SourceSetup setup;
    SourceParams& p = setup.params;
    Log("Do shout init\n");
    Log("Ready shout init\n");
    const std::string& server = backup ? c.failover : c.server;
    net::ServerTarget target;
    if (!net::ParseServerText(server, c.protocol, target)) {
        ShowError("Please setup\nserver first.");
        return setup;
    }
    Log("Allocated shout");
    p.host = target.host;
    // An empty host is refused the same way as one that fails HeaderSafe.
    if (p.host.empty() || !HeaderSafe(p.host)) {
        Log("Error setting hostname: %s\n", ShoutErrorText(kShoutInsane));
        return setup;
    }
    Log("host ok");
    if (c.protocol != kProtocolHttp && c.protocol != kProtocolIcy) {
        Log("Error setting protocol: %s\n", ShoutErrorText(kShoutUnsupported));
        return setup;
    }
    p.protocol = c.protocol;
    Log("protocol ok");
    // An ICY login goes to the port above the server's.
    if (target.remotePort <= 0 ||
        target.remotePort > (c.protocol == kProtocolIcy ? 65534 : 65535)) {
        Log("Error setting port: %s\n", ShoutErrorText(kShoutInsane));
        return setup;
    }
    p.port = target.remotePort;
    Log("port ok");
    if (!TakeSetting(c.password, "password ok", "Error setting password: %s\n"))
        return setup;
    p.password = c.password;
    if (!TakeSetting(c.mount, "mount ok", "Error setting mount: %s\n"))
        return setup;
    p.mount = c.mount;
    // An empty user or description skips the check and is copied as it is.
    if (!c.user.empty() && !TakeSetting(c.user, "user ok", "Error setting user: %s\n"))
        return setup;
    p.user = c.user;
    if (!c.description.empty() &&
        !TakeSetting(c.description, "name ok", "Error setting name: %s\n"))
        return setup;
    p.name = c.description;
    p.format = FormatOf(c.encoder);
    if (p.format == 0)
        return setup;  // a codec no server takes: no line
    Log("format ok");
    Log("nonblocking ok");
    p.url = kStreamUrl;
    p.genre = kStreamGenre;
    p.bitrateKbps = c.bitrateKbps;
    setup.ok = true;
    return setup;
}

StreamingSource::StreamingSource(platform::MessageLoop& loop)
    : loop_(loop), titleRequest_(loop, kTimerTitleRequest) {}

// The repeat-title timer's callback holds this, so the timer is killed here; the title request
// cancels itself in its own destructor.
StreamingSource::~StreamingSource() {
    loop_.KillTimer(kTimerTitleAgain);
}

// Returns 1 and leaves the running attempt alone when a connect is already waiting: the loop runs
// during the wait, so a command handled there can reach Connect again. A live connection is
// dropped first.
int StreamingSource::Connect(const StreamConfig& config, bool backup, const std::string& title) {
    if (connecting_) {
        Log("Shout connect refused: a connect is waiting for the server");
        return 1;
    }
    if (live_)
        Disconnect();
    title_ = CutTitle(title);
    const SourceSetup setup = SetUpSource(config, backup);
    if (!setup.ok) {
        SetIndicator(false, "settings refused");
        return 1;
    }
    params_ = setup.params;
    // Bit rate times 125 gives bytes a second (1000 / 8). At 128 kbps that is 16000, so the queue
    // holds 64000 bytes; at 24 kbps the 12000 would fall under the 16384 floor.
    const size_t queueBytes =
        std::max(kMinQueueBytes, static_cast<size_t>(params_.bitrateKbps) * 125 * kQueueSeconds);
    // Clears what the previous session left, a planned retry included, before connecting_ lets
    // Disconnect cancel this one.
    cancelled_ = false;
    retryPlanned_ = false;
    lost_ = false;
    connecting_ = true;
    int state = connection_.Open(params_, queueBytes);
    Log("shout_open error=%s", ShoutErrorText(state));
    Log("shout_open ok,ret=%d", state);
    // At most kConnectPolls polls of kConnectPollMs each, about 8 s of loop time. A server still
    // busy after them leaves state at kShoutBusy, which is reported as no answer.
    for (int poll = 0; state == kShoutBusy && poll < kConnectPolls; ++poll) {
        state = connection_.Poll();
        Log("Connection pending. Sleeping...,%d\n", state);
        if (state != kShoutBusy)
            break;
        if (connectingStep_)
            connectingStep_();
        // The loop goes on meanwhile: capture, timers, the control socket.
        loop_.RunFor(kConnectPollMs);
        if (cancelled_ || loop_.CloseRequested()) {
            Log("Shout connect ended while waiting");
            state = kShoutUnconnected;
            break;
        }
    }
    connecting_ = false;
    const std::string answer = connection_.answer();
    if (!answer.empty())
        Log("Shout server answer: %s", answer.c_str());
    // Every outcome other than connected, cancellation included, closes the connection here;
    // Disconnect closes only a live one.
    if (state != kShoutConnected) {
        connection_.Close();
        std::string why = state == kShoutBusy ? std::string("no answer from the server")
                                              : std::string(ShoutErrorText(state));
        if (!answer.empty())
            why += " (" + answer + ")";
        LogText("Shout connect failed: " + why);
        SetIndicator(false, why);
        return 1;
    }
    live_ = true;
    bytesSent_ = 0;
    // One second of stream in bytes, the amount WatchFirstSecond waits for: 16000 at 128 kbps, and
    // 125 when the bit rate is 0 or less.
    firstSecondBytes_ = static_cast<uint64_t>(std::max(params_.bitrateKbps, 1)) * 125;
    Log("Shout connected");
    SetIndicator(true, "");
    SendTitle(true);
    return 0;
}

void StreamingSource::Disconnect() {
    Log("Shout stopping");
    SetIndicator(false, "");
    if (connecting_)
        cancelled_ = true;  // the waiting connect ends itself
    const bool hadConnection = live_;
    live_ = false;
    lost_ = false;
    // Both title paths are stopped, so no callback sends a title for a connection that is gone.
    titleRequest_.Cancel();
    loop_.KillTimer(kTimerTitleAgain);
    if (hadConnection) {
        connection_.Close();
        Log("Shout stopped");
    }
}

void StreamingSource::UpdateTitle(const std::string& title) {
    title_ = CutTitle(title);
    if (live_)
        SendTitle(false);
}

void StreamingSource::SendTitle(bool atConnect) {
    // A new Start cancels a request still in flight without running its callback, so only the
    // latest title's outcome is logged.
    titleRequest_.Start(connection_.address(), params_.port, TitleRequest(params_, title_),
                        kTitleTimeoutMs, [this, atConnect](bool ok, const std::string& text) {
                            if (ok) {
                                Log("Shout metadata sent: %s", text.c_str());
                                return;
                            }
                            Log("Shout metadata failed: %s", text.c_str());
                            // Right after a login the server may not know the mount yet.
                            if (atConnect && live_)
                                WatchFirstSecond();
                        });
}

void StreamingSource::WatchFirstSecond() {
    // Checks on each 100 ms tick. It waits until firstSecondBytes_ of stream have been sent, and
    // stops itself once the connection is no longer live.
    loop_.SetTimer(kTimerTitleAgain, 100, [this](uint32_t) {
        if (!live_) {
            loop_.KillTimer(kTimerTitleAgain);
            return;
        }
        if (bytesSent_.load() < firstSecondBytes_)
            return;
        loop_.KillTimer(kTimerTitleAgain);
        Log("Shout metadata once more");
        SendTitle(false);
    });
}

bool StreamingSource::SendToServer(const uint8_t* bytes, size_t count) {
    const int r = connection_.Send(bytes, count);
    if (r == kShoutSuccess) {
        bytesSent_ += count;
        SetIndicator(true, "");
        return true;
    }
    // The connection closed itself on the failure: it is gone until the next connect.
    if (r == kShoutSocket)
        lost_ = true;
    // Blocks sent while there is no connection are no failure of their own: the reason it
    // went (or never came) is kept.
    SetIndicator(false, r == kShoutBusy          ? std::string("send queue full")
                        : r == kShoutUnconnected ? std::string()
                                                 : std::string(ShoutErrorText(r)));
    return false;
}

// An empty reason keeps the last failure as it was. The exchange lets only a change of state log a
// line, so a run of failed sends logs once.
void StreamingSource::SetIndicator(bool on, const std::string& why) {
    if (!why.empty()) {
        std::lock_guard<std::mutex> lock(failureMutex_);
        lastFailure_ = why;
    }
    if (indicator_.exchange(on) == on)
        return;
    if (on)
        Log("Shout connect indicator: connected");
    else
        LogText("Shout connect indicator: not connected" + (why.empty() ? "" : " (" + why + ")"));
}

std::string StreamingSource::LastFailure() const {
    std::lock_guard<std::mutex> lock(failureMutex_);
    return lastFailure_;
}

void StreamingSource::NoteRetry(uint32_t dueTick) {
    retryPlanned_ = true;
    retryDue_ = dueTick;
}

int StreamingSource::RetryInSec(uint32_t now) const {
    if (!retryPlanned_)
        return -1;
    // The unsigned difference read as signed stays right across a wrap of the tick count. Due 5200
    // at now 1000 gives 4200 ms, shown as 5 s; a due tick already passed gives 0.
    const int32_t left = static_cast<int32_t>(retryDue_ - now);
    return left <= 0 ? 0 : (left + 999) / 1000;
}

// Order matters: Lost is tested before live_ because a lost connection still has live_ set, and a
// retry is shown only when nothing is connecting or connected.
std::string StreamingSource::StateText() const {
    if (connecting_)
        return "connecting";
    if (Lost())
        return "not connected (server lost)";
    if (live_)
        return IndicatorOn() ? "live" : "stalled";
    const int retry = RetryInSec(TickCount());
    if (retry >= 0)
        return Format("not connected, retrying in %d s", retry);
    return "off";
}

std::string StreamingSource::StatusText() const {
    std::string text = Format("stream %s sent %llu bytes", StateText().c_str(),
                              static_cast<unsigned long long>(bytesSent_.load()));
    const std::string failure = LastFailure();
    if (!failure.empty())
        text += " | last failure: " + failure;
    return text;
}

}  // namespace tavo::streaming
