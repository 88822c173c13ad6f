/*
 * Turns SIGINT, SIGTERM and SIGHUP into close requests. The signals stay blocked and pending; the
 * watcher thread reads them from a signalfd and calls RequestClose, and the destructor ends that
 * thread through an eventfd.
 */
#include "platform/close_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/log.h"

namespace tavo::platform {
namespace {

sigset_t CloseSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void BlockCloseSignals() {
    sigset_t set = CloseSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // With SIGPIPE ignored, a write to a closed socket returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

CloseSignalWatcher::CloseSignalWatcher(MessageLoop& loop) : loop_(loop) {
    sigset_t set = CloseSignals();
    signalFd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (signalFd_ < 0 || stopFd_ < 0) {
        Log("close signals not watched: %d", errno);
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

CloseSignalWatcher::~CloseSignalWatcher() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        // Wakes the poll in Run, which returns on stopFd_ readiness, so the join can finish.
        ssize_t n = ::write(stopFd_, &one, sizeof one);
        (void)n;
        thread_.join();
    }
    if (signalFd_ >= 0)
        ::close(signalFd_);
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

void CloseSignalWatcher::Run() {
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Log("close signals: poll failed %d", errno);
            return;
        }
        if (fds[1].revents)
            return;
        signalfd_siginfo info{};
        // The non-blocking read drains every pending signal and stops once none is left.
        while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            Log("signal %u: closing", info.ssi_signo);
            lastSignal_.store(static_cast<int>(info.ssi_signo), std::memory_order_release);
            loop_.RequestClose();
        }
    }
}

}  // namespace tavo::platform
