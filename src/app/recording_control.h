#pragma once
// The recording subsystem as the window procedure sees it: the Record button, the fallback
// ring of the playout, and the take naming from the project path.
#include <memory>
#include <string>

#include "app/app_context.h"
#include "app/audio_control.h"
#include "recording/fifo_feed.h"
#include "recording/fifo_ring.h"

namespace tavo {

class RecordingControl : public Recording {
  public:
    RecordingControl(AppContext& ctx, AudioControl& audio);
    ~RecordingControl() override;

    void CreateFallbackRing(bool on, int repeatHours, int delayMin) override;
    void CloseFallbackRing() override;
    void PrepareFadeTable() override;
    void AllocatePlayerBuffers() override;
    // Sets up the project for recording from RecordBaseName.
    void SetupRecordingFormat() override;
    void OpenProject(const std::string& path) override;
    void CloseProject() override {}
    void ResetProjectView() override {}
    void OpenFileForPlaying(const std::string& path) override;
    void DeletePlayerAndRecorder() override {}
    bool RecordSwitch(bool on) override;
    std::string StatusText() const override;

    // For the fifo indicator: whether the ring records, and the ring itself.
    const recording::FifoRing& fallbackRing() const { return ring_; }

  private:
    void SetupProject(const std::string& path);

    AppContext& ctx_;
    AudioControl& audio_;
    recording::FifoRing ring_;
    recording::FifoFeed feed_{ring_};
};

}  // namespace tavo
