#pragma once
// The recording subsystem as the window procedure sees it: the Record and Play buttons, the
// projects behind the project commands, the file player behind the engine's file playout, and
// the fallback ring of the playout.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/audio_control.h"
#include "recording/fifo_feed.h"
#include "recording/fifo_ring.h"
#include "recording/file_player.h"
#include "recording/project_session.h"

namespace tavo {

class RecordingControl : public Recording {
  public:
    RecordingControl(AppContext& ctx, AudioControl& audio);
    ~RecordingControl() override;

    void CreateFallbackRing(bool on, int repeatHours, int delayMin) override;
    void CloseFallbackRing() override;
    // Sets up the project for recording from RecordBaseName.
    void SetupRecordingFormat() override;
    // Opens the project at path for recording.
    void OpenProject(const std::string& path) override;
    void OpenFileForPlaying(const std::string& path) override;
    void DeletePlayerAndRecorder() override;
    bool RecordSwitch(bool on) override;
    std::string StatusText() const override;
    void ProjectCommand(uint32_t command) override;
    void ChooseToPlay() override;
    bool NewProject(const std::string& path) override;
    bool PlayPath(const std::string& path) override;
    bool PlaySwitch(bool on) override;
    bool IsPlaying() const override { return player_.playing(); }
    std::vector<std::string> ClipNames() const override { return session_.ClipNames(); }
    int PlayingClip() const override { return playingTake_; }
    bool ChooseClip(int index) override;
    std::string PlayName() const override { return playName_.substr(playName_.rfind('/') + 1); }
    RecordingClock Clock() const override;
    void FifoAdvanced() override;
    std::string FifoNotice() const override;

    bool OpenProjectForPlaying(const std::string& path);
    // The ring position of the delayed play (the cue table); nothing plays from it.
    bool DelayedPlay(int delayMinutes);

    // For the fifo indicator: whether the ring records, and the ring itself.
    const recording::FifoRing& fallbackRing() const { return ring_; }
    const recording::FilePlayer& player() const { return player_; }
    const recording::ProjectSession& session() const { return session_; }

  private:
    recording::PlayerFormat CurrentPlayerFormat() const;
    // Loads a file for playing as the chosen type; false (CurrentFile cleared) when refused.
    bool LoadFile(const std::string& path);
    // Chooses a take of the playing side: its audio file and range go to the player.
    bool ChooseTake(size_t index);
    void NoFileLoaded();
    // The driver host's worker plays the file while local play runs. Every change of the player
    // is made with the engine's handlers held; a file opens (which may show a box) with local
    // play paused instead, as the worker does not touch the player then. Returns whether it
    // played.
    bool PausePlayForChange();
    void ResumePlay(bool wasPlaying);
    bool PlayerOpen() const;
    std::optional<std::string> Ask(platform::FileChoice choice);
    void PostLevels(const int32_t* block, int count, int channels);
    // Kept takes could not be written into the project: the user is told, and the write is
    // tried again every 30 s until it succeeds.
    void ProjectNotSaved(const std::string& text);
    void RetryProjectSave();

    AppContext& ctx_;
    AudioControl& audio_;
    recording::FifoRing ring_;
    recording::FifoFeed feed_{ring_};
    recording::ProjectSession session_;
    recording::FilePlayer player_;
    std::string playName_;
    int playingTake_ = -1;  // take of the playing side being played, -1 for none
    int delayMinutes_ = 0;
    bool delayFound_ = false;
    std::atomic<bool> fifoPosted_{false};
    // The message loop's thread, the only one that may set its timers.
    std::thread::id loopThread_ = std::this_thread::get_id();
};

}  // namespace tavo
