#include "ui/window/qt_loop_driver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "core/log.h"

namespace tavo::ui {

namespace {
// A drawing wait looks at the window this often.
constexpr qint64 kDrawSliceMs = 5;
}  // namespace

QtLoopDriver::QtLoopDriver(platform::MessageLoop& loop) : loop_(loop) {
    const int fd = loop_.PollFd();
    if (fd >= 0) {
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &QtLoopDriver::Dispatch);
    } else {
        // Only when the system refuses an epoll or timer fd: look every few ms instead.
        Log("message loop: no poll descriptor, polling");
        fallback_ = new QTimer(this);
        connect(fallback_, &QTimer::timeout, this, &QtLoopDriver::Dispatch);
        fallback_->start(5);
    }
    loop_.SetDriver(this);
}

QtLoopDriver::~QtLoopDriver() {
    loop_.SetDriver(nullptr);
}

void QtLoopDriver::Dispatch() {
    loop_.DispatchPending();
    // Every Qt loop ends with the codec's: modal dialogs and boxes included. The loop takes
    // nothing more then, so its descriptor is no longer watched (a box of the shut-down
    // would see it readable for ever).
    if (loop_.QuitTaken()) {
        if (notifier_)
            notifier_->setEnabled(false);
        QCoreApplication::exit(loop_.QuitCode());
    }
}

void QtLoopDriver::Run(platform::MessageLoop& loop) {
    // Only the codec's quit ends the run; a quit of Qt's own (a session ending) does not
    // leave the window unpainted.
    // -1 without our quit: Qt refused to run (already inside a loop); the codec's own loop
    // goes on then.
    while (!loop.QuitTaken()) {
        if (QCoreApplication::exec() == -1 && !loop.QuitTaken())
            break;
    }
}

void QtLoopDriver::Draw(int timeoutMs) {
    // Paint and expose events only: no input (a click would re-enter what waits) and no
    // socket notifiers (the codec's loop among them); the fallback poll stays quiet too.
    QDeadlineTimer deadline(timeoutMs);
    // Not every event dispatcher honours the flag: the loop's notifier is switched off.
    const bool notifierOn = notifier_ && notifier_->isEnabled();
    if (notifierOn)
        notifier_->setEnabled(false);
    const bool fallbackBlocked = fallback_ && fallback_->blockSignals(true);
    const QEventLoop::ProcessEventsFlags flags =
        QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
    for (;;) {
        QCoreApplication::processEvents(flags);
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, kDrawSliceMs)));
    }
    if (fallback_)
        fallback_->blockSignals(fallbackBlocked);
    if (notifierOn)
        notifier_->setEnabled(true);
}

void QtLoopDriver::Wait(int timeoutMs) {
    if (timeoutMs == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // The timer only wakes the wait; the descriptor's notifier wakes it for the loop's work.
    QTimer wake;
    wake.setSingleShot(true);
    if (timeoutMs > 0)
        wake.start(timeoutMs);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace tavo::ui
