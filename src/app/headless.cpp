#include "app/headless.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "app/commands.h"
#include "core/log.h"
#include "core/text.h"

namespace tavo {
namespace {

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void BlockTerminationSignals() {
    sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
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
    const std::string monitor = ctx.features.monitor->StatusLine();
    if (!monitor.empty())
        line += " | " + monitor;
    return line;
}

HeadlessSession::HeadlessSession(AppContext& ctx) : ctx_(ctx) {
    sigset_t set = TerminationSignals();
    signalFd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ >= 0) {
        ctx_.loop.WatchFd(signalFd_, POLLIN, [this](int fd, short) {
            signalfd_siginfo info{};
            while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                Log("signal %u: closing", info.ssi_signo);
                ctx_.loop.Post(WM_CLOSE);
            }
        });
    }
    if (ctx_.headless) {
        ctx_.loop.SetTimer(kTimerHeadlessStatus, 1000, [this](uint32_t) {
            std::fprintf(stderr, "%s\n", HeadlessStatusLine(ctx_).c_str());
        });
    }
}

HeadlessSession::~HeadlessSession() {
    ctx_.loop.KillTimer(kTimerHeadlessStatus);
    if (signalFd_ >= 0) {
        ctx_.loop.UnwatchFd(signalFd_);
        ::close(signalFd_);
    }
}

}  // namespace tavo
