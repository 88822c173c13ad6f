/*
 * Runs stations::FetchStationFile on a std::thread and posts its result back to the main thread as
 * a queued call on the application object. Each Start makes a fresh Shared block held by both the
 * task and the thread. The thread sets finished when done. The destructor sets abandoned under the
 * mutex, which keeps a late result from being posted. A finished thread is joined, an unfinished
 * one detached, so destruction does not wait on a fetch.
 */
#include "ui/dialogs/station_fetch_task.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <mutex>

#include "stations/station_fetch.h"

namespace tavo::ui {

struct StationFetchTask::Shared {
    std::mutex mutex;
    bool abandoned = false;
    std::atomic<bool> finished{false};
};

StationFetchTask::~StationFetchTask() {
    if (!thread_.joinable())
        return;
    if (shared_->finished.load()) {
        thread_.join();
        return;
    }
    {
        // The thread holds this mutex while posting, so it either posts before this point or sees
        // abandoned and skips.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->abandoned = true;
    }
    thread_.detach();
}

bool StationFetchTask::Running() const {
    return thread_.joinable() && !shared_->finished.load();
}

bool StationFetchTask::Start(const std::string& url, const std::string& path, QObject* receiver,
                             std::function<void(int result)> done) {
    if (Running())
        return false;
    // A finished thread is still joinable, and assigning to a joinable std::thread terminates the
    // program, so it is joined first.
    if (thread_.joinable())
        thread_.join();
    shared_ = std::make_shared<Shared>();
    // QPointer clears itself when the receiver is destroyed; the posted call checks it before
    // running done.
    QPointer<QObject> target(receiver);
    thread_ = std::thread([shared = shared_, url, path, target, done = std::move(done)]() mutable {
        const int result = stations::FetchStationFile(url, path);
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Posting to the application object with a queued connection makes done run in the main
        // thread's event loop.
        if (!shared->abandoned && QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [target, done = std::move(done), result] {
                    if (target)
                        done(result);
                },
                Qt::QueuedConnection);
        }
        shared->finished.store(true);
    });
    return true;
}

}  // namespace tavo::ui
