#pragma once
// The station list download off the main thread: the fetch blocks for up to its time-outs, and
// the window (and the chooser's visible fill) must go on meanwhile.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavo::ui {

class StationFetchTask {
  public:
    StationFetchTask() = default;
    // Waits for a fetch that has finished; one still running is left to end on its own and
    // reports to nobody.
    ~StationFetchTask();
    StationFetchTask(const StationFetchTask&) = delete;
    StationFetchTask& operator=(const StationFetchTask&) = delete;

    // Fetches "http://" + url into the file at path; `done` then runs on the main thread with
    // the fetch's result, unless `receiver` is gone by then. False while a fetch still runs.
    bool Start(const std::string& url, const std::string& path, QObject* receiver,
               std::function<void(int result)> done);
    bool Running() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace tavo::ui
