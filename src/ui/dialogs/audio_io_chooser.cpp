/*
 * Shows modal lists of input and output devices side by side. When the ASIO setting is on at
 * construction, the lists hold the named driver's input and output channel pairs instead;
 * `channelPairs_` fixes that choice for the dialog's life. FillLists builds both lists, preselects
 * the saved choice in each and marks selected rows with an icon. A 250 ms timer compares the
 * device counts with those taken at open and refills both lists when either count changes. Ok
 * turns the selected rows back into items, stores them in the settings, copies the device numbers
 * into the active state, stops the timer and accepts.
 */
#include "ui/dialogs/audio_io_chooser.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include "app/app_context.h"
#include "core/log.h"
#include "ui/model/utf8_cut.h"

namespace tavo::ui {

namespace {

// Holds the item's param; Ok reads it back, and FillList uses it to find the row to preselect.
constexpr int kParamRole = Qt::UserRole;
constexpr int kTextRole = Qt::UserRole + 1;  // the item's full UTF-8 text

QTreeWidget* MakeList(QWidget* parent, const QString& column) {
    auto* list = new QTreeWidget(parent);
    list->setColumnCount(1);
    list->setHeaderLabels({column});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSortingEnabled(false);
    list->header()->setSectionsClickable(false);
    list->header()->setStretchLastSection(true);
    list->setIconSize(QSize(16, 16));
    return list;
}

// Rebuilds the selected row as an item appended to `keep` and returns a pointer into it. The
// pointer stays valid only while `keep` does not grow past its reserved size, so Ok reserves two
// before calling this once per list. Returns nullptr when nothing is selected. The detail is left
// empty.
const AudioIoItem* ItemOf(const QTreeWidget* list, std::vector<AudioIoItem>& keep) {
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const QTreeWidgetItem* item = selected.front();
    keep.push_back({item->data(0, kTextRole).toByteArray().toStdString(),
                    item->data(0, kParamRole).toInt(),
                    {}});
    return &keep.back();
}

}  // namespace

AudioIoChooser::AudioIoChooser(AppContext& ctx, AudioDeviceSource& devices, QWidget* parent)
    : ChooserDialog(parent, ctx.runState.AudioIoChooserRect, kId,
                    QStringLiteral("Choose audio I/O"), TemplateFont("Arial", 8), 279, 145),
      ctx_(ctx),
      devices_(devices),
      channelPairs_(ctx.settings.iUseASIO != 0) {
    // Only the channel-pair mode names the driver in the title.
    if (channelPairs_)
        setWindowTitle(QStringLiteral("Choose audio I/O. ASIO driver: %1")
                           .arg(QString::fromStdString(ctx_.settings.AsioDriverName)));
    const DialogUnits& du = units();
    // These counts are the baseline CheckDeviceCounts compares against, so they are taken before
    // the timer starts.
    inputCount_ = devices_.CaptureDevices().size();
    outputCount_ = devices_.PlaybackDevices().size();
    timer_.setInterval(kDeviceCheckMs);
    connect(&timer_, &QTimer::timeout, this, &AudioIoChooser::CheckDeviceCounts);
    timer_.start();

    inputs_ = MakeList(this, QStringLiteral("Input"));
    PlaceControl(inputs_, du, 1035, 0, 3, 138, 92);
    outputs_ = MakeList(this, QStringLiteral("Output"));
    PlaceControl(outputs_, du, 1036, 139, 3, 138, 92);
    selectedIcon_ = ResourceIcon(161);
    QPushButton* ok = AddButton(this, du, 1, QStringLiteral("Ok"), 123, 127, 50, 14, true);

    for (QTreeWidget* list : {inputs_, outputs_}) {
        connect(list, &QTreeWidget::itemSelectionChanged, this,
                [this, list] { MarkSelected(list); });
        // A double click queues Ok so it runs after the list's signal has returned, not from
        // inside the item's own handler.
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { Ok(); }, Qt::QueuedConnection);
        });
    }
    connect(ok, &QPushButton::clicked, this, &AudioIoChooser::Ok);
    // Called after the lists and the button exist, with the lists starting 3 dialog units down; it
    // also applies the saved placement.
    SetResizing(inputs_, outputs_, ok, 3);
    // Filled last, once `selectedIcon_` is loaded, because FillList marks the preselected rows
    // with it.
    FillLists();
}

void AudioIoChooser::FillLists() {
    inputs_->clear();
    outputs_->clear();
    const Settings& s = ctx_.settings;
    std::vector<AudioIoItem> ins;
    std::vector<AudioIoItem> outs;
    if (channelPairs_) {
        Log("Checking Asio channels of: %s", CutUtf8Chars(s.AsioDriverName, 32).c_str());
        std::vector<std::string> inNames;
        std::vector<std::string> outNames;
        // If the driver query fails, any partial names are dropped, so both lists come out empty
        // rather than half filled.
        if (!devices_.DriverChannels(s.AsioDriverName, inNames, outNames)) {
            inNames.clear();
            outNames.clear();
        }
        Log("Inputs: %d, Outputs: %d", static_cast<int>(inNames.size()),
            static_cast<int>(outNames.size()));
        ins = ChannelPairItems(inNames);
        outs = ChannelPairItems(outNames);
    } else {
        ins = WaveDeviceItems(devices_.CaptureDevices());
        outs = WaveDeviceItems(devices_.PlaybackDevices());
    }
    FillList(inputs_, std::move(ins), s.InputDeviceName);
    FillList(outputs_, std::move(outs), s.OutputDeviceName);
    inputs_->setFocus();
}

void AudioIoChooser::FillList(QTreeWidget* list, std::vector<AudioIoItem> items,
                              const std::string& saved) {
    // The saved choice is found before sorting and remembered by its param, because sorting moves
    // indexes. With no match the value is -1, and no row is selected.
    const int selected = SelectedAudioIoItem(items, saved, channelPairs_);
    const int selectedParam = selected >= 0 ? items[static_cast<size_t>(selected)].param : -1;
    SortAudioIoItems(items);
    // Blocks itemSelectionChanged while rows are added and selected; MarkSelected is therefore
    // called directly at the end.
    QSignalBlocker block(list);
    for (const AudioIoItem& it : items) {
        auto* item = new QTreeWidgetItem(list);
        const QByteArray text = QByteArray::fromStdString(it.text);
        item->setText(0, QString::fromUtf8(text));
        item->setData(0, kTextRole, text);
        item->setData(0, kParamRole, it.param);
        if (!it.detail.empty())
            item->setToolTip(0, QString::fromStdString(it.detail));
        if (it.param == selectedParam) {
            item->setSelected(true);
            list->setCurrentItem(item);
        }
    }
    MarkSelected(list);
}

// Sets the icon on every selected row and clears it on every other row. The icon therefore always
// matches the selection, even after a refill.
void AudioIoChooser::MarkSelected(QTreeWidget* list) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        item->setIcon(0, item->isSelected() ? selectedIcon_ : QIcon());
    }
}

// Only the counts are compared, so swapping one device for another leaves the lists alone. A
// refill rebuilds both lists from the saved settings, dropping any selection not yet confirmed
// with Ok.
void AudioIoChooser::CheckDeviceCounts() {
    const size_t ins = devices_.CaptureDevices().size();
    const size_t outs = devices_.PlaybackDevices().size();
    if (ins == inputCount_ && outs == outputCount_)
        return;
    inputCount_ = ins;
    outputCount_ = outs;
    FillLists();
}

void AudioIoChooser::Ok() {
    std::vector<AudioIoItem> keep;
    // Two slots, one per list, so the first pointer from ItemOf survives the second push_back.
    keep.reserve(2);
    const AudioIoItem* in = ItemOf(inputs_, keep);
    const AudioIoItem* out = ItemOf(outputs_, keep);
    // A list with no selection passes nullptr for that side.
    StoreAudioIoChoice(ctx_.settings, in, out);
    // The numbers in use follow, so the next start of the devices opens the chosen ones.
    if (in)
        ctx_.active.waveInputDevice = ctx_.settings.InputDevice;
    if (out)
        ctx_.active.waveOutputDevice = ctx_.settings.OutputDevice;
    // Stopped before accepting, so no refill runs after the choice is stored.
    timer_.stop();
    accept();
}

}  // namespace tavo::ui
