/*
 * Builds the status line that a run without a window prints to stderr, and decides when to print
 * it. When the context is headless, HeadlessSession's constructor sets a one-second timer on the
 * loop. Each firing calls HeadlessStatusOf, which joins the live state, the station, the codec
 * settings and the audio, network, recording and monitor texts into a printable line and a key
 * that leaves out the moving figures. StatusLinePacer compares that key and the time with the last
 * printed line to decide whether this tick prints. The destructor kills the same timer.
 */
#include "app/headless.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>

#include "app/commands.h"
#include "core/log.h"
#include "core/text.h"

namespace tavo {

namespace {

// Uses the steady clock, so a change of the wall clock neither shortens nor stretches the quiet
// minute.
int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsDigit(char c) {
    // The cast to unsigned char keeps bytes above 127, as in UTF-8 station names, from reaching
    // isdigit as negative values, which is undefined.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

void BlockTerminationSignals() {
    platform::BlockCloseSignals();
}

bool StatusLinePacer::ShouldPrint(const std::string& key, int64_t nowMs) {
    // printed_ forces the very first line out. After that, with the key unchanged and the last
    // line at 0 ms, a tick at 59,999 ms stays quiet and one at 60,000 ms prints.
    const bool due = eachSecond_ || !printed_ || key != lastKey_ || nowMs - lastMs_ >= kQuietMs;
    // The remembered key and time change only when a line is printed, so the quiet minute counts
    // from the last printed line, not from the last tick.
    if (due) {
        printed_ = true;
        lastKey_ = key;
        lastMs_ = nowMs;
    }
    return due;
}

std::string WithoutFigures(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (!IsDigit(text[i])) {
            out += text[i++];
            continue;
        }
        // "-12.5", "0:02", "48000": one figure each.
        while (i < text.size() &&
               (IsDigit(text[i]) || ((text[i] == '.' || text[i] == ':') && i + 1 < text.size() &&
                                     IsDigit(text[i + 1]))))
            ++i;
        // Each run of figures becomes a single '#'. "pk -12.5 t 0:02" gives "pk -# t #": the '-'
        // is not a digit and stays. A '.' with no digit after it ends the run, so "3." gives "#.".
        out += '#';
    }
    return out;
}

HeadlessStatus HeadlessStatusOf(const AppContext& ctx) {
    const Settings& s = ctx.settings;
    const Features& f = ctx.features;
    const LiveControl& live = *f.live;
    // Transmitting is tested first, so a codec that is both connected and transmitting shows
    // "transmitting".
    const char* state = live.IsTransmitting() ? "transmitting"
                        : live.IsConnected()  ? "connected"
                                              : "idle";
    // A selection outside the table shows "-" instead of indexing past the stations.
    const std::string station =
        s.StationCount > 0 && s.SelectedStation >= 0 && s.SelectedStation < s.StationCount
            ? s.Stations[static_cast<size_t>(s.SelectedStation)].Name
            : std::string("-");
    const std::string head = Format("[%s] station \"%s\" codec %d bitrate index %d ch %d", state,
                                    station.c_str(), s.iEncoder, s.BitrateIndex, s.iChannels);
    const std::string audio = f.audio->StatusText();
    const std::string network = f.network->StatusText();
    const std::string recording = f.recording->StatusText();
    const std::string monitor = f.monitor->StatusLine();

    // The key keeps the head and the monitor text whole. It reduces the audio text to capture on
    // or off, keeps the network and recording texts with their figures turned into '#', and adds
    // the received codec and channels as numbers.
    HeadlessStatus status;
    // Audio and network are always part of the line; recording and monitor are added only when
    // they have text.
    status.line = head + " | " + audio + " | " + network;
    if (!recording.empty())
        status.line += " | " + recording;
    if (!monitor.empty())
        status.line += " | " + monitor;
    // Levels (a pause in the programme included), packet counts, latency and take times move
    // on their own; the received format, the alarm state and the indicators are news even when
    // only a number changes.
    status.key =
        head + (f.audio->IsCapturing() ? " | capture | " : " | capture off | ") +
        WithoutFigures(network) +
        Format(" | rx %d %d | ", f.network->ReceivedCodec(), f.network->ReceivedChannels()) +
        WithoutFigures(recording) + " | " + monitor;
    return status;
}

HeadlessSession::HeadlessSession(AppContext& ctx, bool statusEachSecond)
    : ctx_(ctx), signals_(ctx.loop), pacer_(statusEachSecond || ::isatty(STDERR_FILENO) == 1) {
    // Only the timer depends on headless mode; the close-signal watcher is built either way. The
    // pacer prints every tick when asked to or when stderr is a terminal.
    if (ctx_.headless) {
        ctx_.loop.SetTimer(kTimerHeadlessStatus, 1000, [this](uint32_t) {
            // The status is built on every tick even when nothing is printed, because the pacer
            // needs the current key to notice a change.
            const HeadlessStatus status = HeadlessStatusOf(ctx_);
            if (pacer_.ShouldPrint(status.key, MonotonicMs()))
                std::fprintf(stderr, "%s\n", status.line.c_str());
        });
    }
}

HeadlessSession::~HeadlessSession() {
    // The timer's callback captures this, so it is killed here before the session's members go
    // away.
    ctx_.loop.KillTimer(kTimerHeadlessStatus);
}

}  // namespace tavo
