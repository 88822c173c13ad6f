/*
 * Implements the dialog service on Qt. Each chooser or small dialog goes through RunModal, which
 * refuses a second dialog while `open_` is set, or once closing is requested. RunModal rejects the
 * dialog on application quit, lets `read` copy results out and then deletes the dialog. Two
 * notices are kept in guarded pointers. The confirmation records a pending code until it expires
 * or is closed; the text notice is shown on the main thread, one at a time. Both report their end
 * through NoticeGone to the registered handler.
 */
#include "ui/dialogs/qt_dialog_service.h"

#include <QApplication>
#include <QThread>
#include <type_traits>

#include "app/app_context.h"
#include "app/station_choice.h"
#include "audio/jack_host.h"
#include "core/log.h"
#include "platform/wave_device.h"
#include "ui/dialogs/audio_io_chooser.h"
#include "ui/dialogs/clip_chooser.h"
#include "ui/dialogs/notices.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/dialogs/station_chooser.h"
#include "ui/model/eq_choice.h"
#include "ui/model/skin_layout.h"

namespace tavo::ui {

namespace {

// Copies only each device's name and description into the dialog's device type.
std::vector<AudioDevice> FromWaveDevices(const std::vector<platform::WaveDeviceInfo>& list) {
    std::vector<AudioDevice> devices;
    devices.reserve(list.size());
    for (const auto& d : list) devices.push_back({d.name, d.description});
    return devices;
}

}  // namespace

std::vector<AudioDevice> SystemAudioDevices::CaptureDevices() {
    return FromWaveDevices(platform::EnumerateCaptureDevices());
}

std::vector<AudioDevice> SystemAudioDevices::PlaybackDevices() {
    return FromWaveDevices(platform::EnumeratePlaybackDevices());
}

bool SystemAudioDevices::DriverChannels(const std::string& driverName,
                                        std::vector<std::string>& inputs,
                                        std::vector<std::string>& outputs) {
    // The JACK host reports success as 0.
    return audio::JackHost::DriverChannels(driverName, inputs, outputs) == 0;
}

std::vector<ClipTake> RecordingClips::Takes() const {
    // The names come as the list shows them: the comment, else the take name.
    std::vector<ClipTake> takes;
    for (std::string& name : ctx_.features.recording->ClipNames())
        takes.push_back(ClipTake{std::move(name), {}});
    return takes;
}

int RecordingClips::PlayingTake() const {
    return ctx_.features.recording->PlayingClip();
}

// Without a given source the service uses its own system devices. The notice size starts from the
// skin's default main window width and event name height.
QtDialogService::QtDialogService(AppContext& ctx, QWidget* window, AudioDeviceSource* devices)
    : ctx_(ctx),
      window_(window),
      anchor_(std::make_unique<QObject>()),
      devices_(devices ? devices : &systemDevices_),
      recordingClips_(ctx),
      noticeWidth_(DefaultRect(Element::kMainWindow).w),
      noticeHeight_(DefaultRect(Element::kEventName).h) {}

QtDialogService::~QtDialogService() {
    // A running station chooser is abandoned rather than rejected; any other dialog is rejected.
    if (open_) {
        if (auto* station = qobject_cast<StationChooser*>(open_.data()))
            station->Abandon();
        else
            open_->reject();
    }
    // Deleting through the data pointer is a no-op for a notice already gone.
    delete confirmation_.data();
    delete textNotice_.data();
}

template <class D, class Read>
bool QtDialogService::RunModal(D* dialog, Read read) {
    // Only one chooser at a time: a second request (say from the control socket while one is
    // open) is refused rather than stacked.
    if (open_ || ctx_.loop.CloseRequested()) {
        Log("dialog %s refused: %s", qPrintable(dialog->objectName()),
            open_ ? "another dialog is open" : "closing");
        // A refused dialog is deleted here, so the caller never owns it.
        delete dialog;
        return false;
    }
    // Detects the dialog being destroyed during exec(), for example together with its parent
    // window.
    QPointer<D> guard(dialog);
    open_ = dialog;
    const QMetaObject::Connection quitting =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, dialog, [dialog] {
            if constexpr (std::is_same_v<D, StationChooser>)
                dialog->Abandon();
            else
                dialog->reject();
        });
    const int result = dialog->exec();
    QObject::disconnect(quitting);
    open_ = nullptr;
    if (!guard)
        return false;  // destroyed with its window
    const bool ok = result == QDialog::Accepted;
    read(*dialog, ok);
    delete dialog;
    return ok;
}

int QtDialogService::ChooseStation() {
    // -1 when cancelled or refused.
    int chosen = -1;
    RunModal(new StationChooser(ctx_, fetch_, ctx_.settings.SelectedStation, window_),
             [&](StationChooser& d, bool ok) {
                 if (ok)
                     chosen = d.chosen();
             });
    return chosen;
}

int QtDialogService::ChooseClip() {
    int chosen = -1;
    const std::vector<ClipTake> takes = clips_->Takes();
    RunModal(new ClipChooser(ctx_.runState.ClipChooserRect, takes, clips_->PlayingTake(), window_),
             [&](ClipChooser& d, bool ok) {
                 if (ok)
                     chosen = d.value();
             });
    return chosen;
}

void QtDialogService::ChooseAudioIo() {
    // Checked before stopping live work, so a request refused because a dialog is open does not
    // cut the connection or transmission.
    if (open_)
        return;
    StopLiveForStationChoice(ctx_);  // connect off, transmit off: the devices are let go
    RunModal(new AudioIoChooser(ctx_, *devices_, window_), [](AudioIoChooser&, bool) {});
    // Runs whether the chooser was accepted, cancelled or refused.
    ctx_.features.monitor->UpdateStatusAndFailover();
}

void QtDialogService::InputOptions() {
    RunModal(new InputOptionsDialog(ctx_.settings, window_),
             [this](InputOptionsDialog& d, bool ok) {
                 // The coefficients are recomputed only when ApplyEqChoice reports that the
                 // settings took the text.
                 if (ok && ApplyEqChoice(ctx_.settings, d.text()))
                     ctx_.features.codecs->ComputeEqualiserCoefficients();
             });
}

bool QtDialogService::NameLiveEvent(std::string& name) {
    std::string chosen;
    const bool ok =
        RunModal(new EventNameDialog(name, window_), [&](EventNameDialog& d, bool accepted) {
            if (accepted)
                chosen = d.name();
        });
    // On cancel or refusal, `name` and the active event name stay as they were.
    if (!ok)
        return false;
    name = chosen;
    ctx_.active.eventName = chosen;
    ctx_.features.streaming->TitleChanged();
    return true;
}

void QtDialogService::OpenConfirmation(int code) {
    // A new confirmation replaces any earlier one without reporting the old one as gone.
    delete confirmation_.data();
    pendingCode_ = code;
    // On expiry the pending code is cleared before the handler hears of the timeout.
    confirmation_ = new ConfirmationNotice(window_, [this] {
        pendingCode_ = 0;
        NoticeGone(ConfirmationNotice::kId, true);
    });
    confirmation_->show();
    confirmation_->raise();
    // Focus is handed back to the main window, where the Enter that confirms is expected.
    if (window_)
        window_->activateWindow();
}

void QtDialogService::CloseConfirmation() {
    pendingCode_ = 0;
    if (!confirmation_)
        return;
    // Closed by request: deleted at once and reported as not timed out.
    delete confirmation_.data();
    NoticeGone(ConfirmationNotice::kId, false);
}

void QtDialogService::TextNotice(const std::string& text) {
    // The network and SIP hooks may call from their own threads: the notice is made on the
    // main thread, and the caller goes on.
    if (QThread::currentThread() != anchor_->thread()) {
        QMetaObject::invokeMethod(
            anchor_.get(), [this, text] { ShowTextNotice(text); }, Qt::QueuedConnection);
        return;
    }
    ShowTextNotice(text);
}

void QtDialogService::ShowTextNotice(const std::string& text) {
    // A notice is already showing, so this text is dropped, not queued.
    if (textNotice_)
        return;  // one at a time: a second within the second is dropped
    textNotice_ = new ui::TextNotice(QString::fromStdString(text), window_, noticeWidth_,
                                     noticeHeight_, [this] {
                                         // Deleted later, because this runs inside the notice's
                                         // own timer slot.
                                         textNotice_->deleteLater();
                                         textNotice_ = nullptr;
                                         NoticeGone(ui::TextNotice::kId, true);
                                     });
    textNotice_->show();
    textNotice_->raise();
    // Painted at once, so the notice shows even if the event loop is busy right after.
    textNotice_->repaint();
}

void QtDialogService::SetNoticeArea(int width, int height) {
    // Each side is kept between 1 and kMaxPanelSide.
    noticeWidth_ = std::clamp(width, 1, kMaxPanelSide);
    noticeHeight_ = std::clamp(height, 1, kMaxPanelSide);
}

void QtDialogService::NoticeGone(int id, bool timedOut) {
    // Only a timed-out confirmation is deleted here; CloseConfirmation has already deleted its
    // own.
    if (id == ConfirmationNotice::kId && timedOut && confirmation_)
        confirmation_->deleteLater();
    if (noticeClosed_)
        noticeClosed_(id, timedOut);
}

}  // namespace tavo::ui
