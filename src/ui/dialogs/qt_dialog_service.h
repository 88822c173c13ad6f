#pragma once
// The dialog service of the window: runs the choosers and small dialogs modally on the main
// thread, one at a time, and keeps the two notices.
#include <QDialog>
#include <QPointer>
#include <memory>

#include "ui/dialogs/station_fetch_task.h"
#include "ui/model/audio_io_lists.h"
#include "ui/model/clip_source.h"
#include "ui/model/dialog_service.h"

class QWidget;

namespace tavo {
struct AppContext;
}

namespace tavo::ui {

class ConfirmationNotice;
class TextNotice;

// The wave devices of the system and the channels of the JACK servers.
class SystemAudioDevices : public AudioDeviceSource {
  public:
    std::vector<AudioDevice> CaptureDevices() override;
    std::vector<AudioDevice> PlaybackDevices() override;
    bool DriverChannels(const std::string& driverName, std::vector<std::string>& inputs,
                        std::vector<std::string>& outputs) override;
};

// The takes of the project open for playing, as the recording feature lists them.
class RecordingClips : public ClipSource {
  public:
    explicit RecordingClips(AppContext& ctx) : ctx_(ctx) {}
    std::vector<ClipTake> Takes() const override;
    int PlayingTake() const override;

  private:
    AppContext& ctx_;
};

class QtDialogService : public DialogService {
  public:
    // `devices` (nullptr: the system's) must outlive the service.
    QtDialogService(AppContext& ctx, QWidget* window, AudioDeviceSource* devices = nullptr);
    ~QtDialogService() override;

    int ChooseStation() override;
    int ChooseClip() override;
    void ChooseAudioIo() override;
    void InputOptions() override;
    bool NameLiveEvent(std::string& name) override;
    void OpenConfirmation(int code) override;
    void CloseConfirmation() override;
    void TextNotice(const std::string& text) override;
    // nullptr: the recording feature's clips.
    void SetClipSource(ClipSource* source) override { clips_ = source ? source : &recordingClips_; }
    void SetNoticeArea(int width, int height) override;
    void SetNoticeClosedHandler(NoticeClosedHandler handler) override {
        noticeClosed_ = std::move(handler);
    }

    // The dialog running now (the chooser handle), nullptr when none.
    QDialog* OpenDialog() const { return open_; }
    int PendingConfirmation() const { return pendingCode_; }

  private:
    // Runs `dialog` modally unless another dialog runs or the program is closing; deletes it
    // afterwards. `read` takes the results while the dialog still exists.
    template <class D, class Read>
    bool RunModal(D* dialog, Read read);
    void NoticeGone(int id, bool timedOut);
    void ShowTextNotice(const std::string& text);

    AppContext& ctx_;
    QPointer<QWidget> window_;
    // Receives the notices queued from other threads; goes with the service, and so do they.
    std::unique_ptr<QObject> anchor_;
    SystemAudioDevices systemDevices_;
    AudioDeviceSource* devices_;
    RecordingClips recordingClips_;
    ClipSource* clips_ = &recordingClips_;
    StationFetchTask fetch_;
    QPointer<QDialog> open_;
    QPointer<ConfirmationNotice> confirmation_;
    QPointer<ui::TextNotice> textNotice_;
    int pendingCode_ = 0;
    int noticeWidth_;
    int noticeHeight_;
    NoticeClosedHandler noticeClosed_;
};

}  // namespace tavo::ui
