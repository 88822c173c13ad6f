#pragma once
// What a run without a window adds: SIGINT/SIGTERM close the codec like its window would (also
// in the middle of a waiting loop), and a status line goes to stderr.
#include <cstdint>
#include <string>

#include "app/app_context.h"
#include "platform/close_signals.h"

namespace tavo {

// When the status line is printed. On a terminal, each second, so the figures move. Anywhere
// else (the journal, a log file) a line a second piles up to 86,400 a day: there a line is
// printed when what it says changes, and once a minute while only its figures move.
class StatusLinePacer {
  public:
    static constexpr int64_t kQuietMs = 60000;

    // `eachSecond`: every line is printed, as on a terminal.
    explicit StatusLinePacer(bool eachSecond) : eachSecond_(eachSecond) {}
    // Whether the line whose state (figures left out) is `key` is printed at `nowMs`.
    bool ShouldPrint(const std::string& key, int64_t nowMs);

  private:
    bool eachSecond_;
    bool printed_ = false;
    std::string lastKey_;
    int64_t lastMs_ = 0;
};

// A text with each number (digits, with the '.' and ':' between them) as "#": what a status
// text says apart from its counters, levels and times.
std::string WithoutFigures(const std::string& text);

struct HeadlessStatus {
    std::string line;  // state, station, codec, levels, packets
    std::string key;   // what the line says apart from the figures that move on their own
};

HeadlessStatus HeadlessStatusOf(const AppContext& ctx);

class HeadlessSession {
  public:
    // `statusEachSecond`: the status line each second even when stderr is not a terminal.
    explicit HeadlessSession(AppContext& ctx, bool statusEachSecond = false);
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

  private:
    AppContext& ctx_;
    platform::CloseSignalWatcher signals_;
    StatusLinePacer pacer_;
};

// Blocks the signals that HeadlessSession takes through a descriptor; call before any thread
// starts so that every thread inherits the mask.
void BlockTerminationSignals();

}  // namespace tavo
