#pragma once
// The audio I/O chooser (dialog 160): input and output devices side by side, or the driver
// host's channel pairs; a device plugged in or out while it is open refills both lists.
#include <QTimer>
#include <vector>

#include "ui/dialogs/dialog_common.h"
#include "ui/model/audio_io_lists.h"

class QTreeWidget;

namespace tavo {
struct AppContext;
}

namespace tavo::ui {

class AudioIoChooser : public ChooserDialog {
    Q_OBJECT
  public:
    static constexpr int kId = 160;
    static constexpr int kDeviceCheckMs = 250;
    AudioIoChooser(AppContext& ctx, AudioDeviceSource& devices, QWidget* parent);

  private:
    void FillLists();
    void FillList(QTreeWidget* list, std::vector<AudioIoItem> items, const std::string& saved);
    void MarkSelected(QTreeWidget* list);
    void CheckDeviceCounts();
    void Ok();

    AppContext& ctx_;
    AudioDeviceSource& devices_;
    bool channelPairs_;
    size_t inputCount_ = 0;
    size_t outputCount_ = 0;
    QTreeWidget* inputs_ = nullptr;
    QTreeWidget* outputs_ = nullptr;
    QIcon selectedIcon_;
    QTimer timer_;
};

}  // namespace tavo::ui
