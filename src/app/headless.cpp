#include "app/headless.h"

#include <cstdio>

#include "app/commands.h"
#include "core/log.h"
#include "core/text.h"

namespace tavo {

void BlockTerminationSignals() {
    platform::BlockCloseSignals();
}

std::string HeadlessStatusLine(const AppContext& ctx) {
    const Settings& s = ctx.settings;
    LiveControl& live = *ctx.features.live;
    const char* state = live.IsTransmitting() ? "transmitting"
                        : live.IsConnected()  ? "connected"
                                              : "idle";
    std::string station =
        s.StationCount > 0 && s.SelectedStation >= 0 && s.SelectedStation < s.StationCount
            ? s.Stations[static_cast<size_t>(s.SelectedStation)].Name
            : std::string("-");
    std::string line = Format("[%s] station \"%s\" codec %d bitrate index %d ch %d | %s | %s",
                              state, station.c_str(), s.iEncoder, s.BitrateIndex, s.iChannels,
                              ctx.features.audio->StatusText().c_str(),
                              ctx.features.network->StatusText().c_str());
    const std::string recording = ctx.features.recording->StatusText();
    if (!recording.empty())
        line += " | " + recording;
    const std::string monitor = ctx.features.monitor->StatusLine();
    if (!monitor.empty())
        line += " | " + monitor;
    return line;
}

HeadlessSession::HeadlessSession(AppContext& ctx) : ctx_(ctx), signals_(ctx.loop) {
    if (ctx_.headless) {
        ctx_.loop.SetTimer(kTimerHeadlessStatus, 1000, [this](uint32_t) {
            std::fprintf(stderr, "%s\n", HeadlessStatusLine(ctx_).c_str());
        });
    }
}

HeadlessSession::~HeadlessSession() {
    ctx_.loop.KillTimer(kTimerHeadlessStatus);
}

}  // namespace tavo
