#pragma once
// What a run without a window adds: SIGINT/SIGTERM close the codec like its window would (also
// in the middle of a waiting loop), and a status line goes to stderr once a second.
#include "app/app_context.h"
#include "platform/close_signals.h"

namespace tavo {

class HeadlessSession {
  public:
    explicit HeadlessSession(AppContext& ctx);
    ~HeadlessSession();
    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

  private:
    AppContext& ctx_;
    platform::CloseSignalWatcher signals_;
};

// The status line: state, station, codec, levels, packets.
std::string HeadlessStatusLine(const AppContext& ctx);

// Blocks the signals that HeadlessSession takes through a descriptor; call before any thread
// starts so that every thread inherits the mask.
void BlockTerminationSignals();

}  // namespace tavo
