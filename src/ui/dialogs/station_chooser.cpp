/*
 * Shows the stations from StationRows in a two-column list and lets the user pick one, reorder it
 * from the header, or download a fresh station list. shown_ holds the rows in display order, and
 * each item carries its station index under kParamRole. Resort reorders both by
 * ctx_.runState.StationChooserFlags, which the sort box and header clicks rewrite. An update goes
 * through StationFetchTask: OnFetched reimports the file and refills the list row by row through
 * fillTimer_, and updating_ stays set until FinishFill, holding off done() meanwhile.
 */
#include "ui/dialogs/station_chooser.h"

#include <QCheckBox>
#include <QDate>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "app/app_context.h"
#include "codecs/codec_table.h"
#include "core/log.h"
#include "stations/station_fetch.h"
#include "stations/station_list.h"
#include "ui/dialogs/station_fetch_task.h"

namespace tavo::ui {

namespace {

constexpr int kFullCapsCompatibility = 5;  // station lists name codecs from the full array
// Item data role holding the station's index, the key Resort and Accept read back.
constexpr int kParamRole = Qt::UserRole;

// A never-used station reads "never"; a valid date and time use the system locale's short formats;
// values that do not form a valid QDate and QTime are printed raw as year-month-day hour:minute.
QString LastUsedText(const StationTime& t) {
    if (NeverUsed(t))
        return QStringLiteral("never");
    const QDate date(t.year, t.month, t.day);
    const QTime time(t.hour, t.minute);
    if (!date.isValid() || !time.isValid())
        return QString::asprintf("%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                                 t.minute);
    const QLocale locale = QLocale::system();
    return QStringLiteral("%1 %2").arg(locale.toString(date, QLocale::ShortFormat),
                                       locale.toString(time, QLocale::ShortFormat));
}

// Any code not listed, including other failures, gives nullptr, and OnFetched then ends the update
// without a message box.
const char* FetchErrorText(int result) {
    switch (result) {
        case stations::kFetchNoSession:
            return "Can not establish connection\nwith the internet";
        case stations::kFetchCannotOpen:
            return "Can not connect to server";
        case stations::kFetchNotAList:
            return "File not found";
        default:
            return nullptr;
    }
}

}  // namespace

// Column headers with their image right of the text.
class ImageHeader : public QHeaderView {
  public:
    explicit ImageHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}
    // Only sections 0 and 1 take an image; other indexes are ignored. Repainting the viewport
    // makes the change show at once.
    void SetImage(int section, const QIcon& icon) {
        if (section >= 0 && section < 2) {
            images_[static_cast<size_t>(section)] = icon;
            viewport()->update();
        }
    }
    // Unchecked index: the calls in this file pass only columns 0 and 1.
    const QIcon& Image(int section) const { return images_[static_cast<size_t>(section)]; }

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int section) const override {
        // The base painting is bracketed by save and restore so its pen and brush changes do not
        // carry into the image drawn after it.
        painter->save();
        QHeaderView::paintSection(painter, rect, section);
        painter->restore();
        if (section < 0 || section >= 2 || images_[static_cast<size_t>(section)].isNull())
            return;
        // The image is at most 16 pixels square and two less than the section height, placed 3
        // pixels in from the right edge and centred vertically: a 24-pixel-tall section with right
        // edge 200 gives side 16 at x 181, y top + 4.
        const int side = std::min(16, rect.height() - 2);
        const QRect where(rect.right() - side - 3, rect.top() + (rect.height() - side) / 2, side,
                          side);
        images_[static_cast<size_t>(section)].paint(painter, where);
    }

  private:
    // Indexed by section; a null icon means that column shows no image.
    std::array<QIcon, 2> images_;
};

// The sort box is set last with setChecked, which does not emit clicked, so OnSortClicked does not
// run during construction.
StationChooser::StationChooser(AppContext& ctx, StationFetchTask& fetch, int selected,
                               QWidget* parent)
    : ChooserDialog(parent, ctx.runState.StationChooserRect, kId,
                    QStringLiteral("Choose a station"), TemplateFont("Arial", 8), 127, 145),
      ctx_(ctx),
      fetch_(fetch),
      selected_(selected) {
    const DialogUnits& du = units();
    sort_ = new QCheckBox(QStringLiteral("Sort"), this);
    PlaceControl(sort_, du, 1023, 20, 6, 29, 10);
    update_ = new QPushButton(QStringLiteral("Update"), this);
    update_->setCheckable(true);
    PlaceControl(update_, du, 1031, 89, 4, 33, 13);
    update_->setAutoDefault(false);
    // The Update button is shown only when a station file URL is configured.
    update_->setVisible(!ctx_.settings.StationFileUrl.empty());

    list_ = new QTreeWidget(this);
    PlaceControl(list_, du, 1029, 0, 20, 127, 104);
    header_ = new ImageHeader(list_);
    list_->setHeader(header_);
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Last used")});
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Qt's own sorting stays off; row order comes only from Resort.
    list_->setSortingEnabled(false);
    header_->setSectionsClickable(true);
    header_->setStretchLastSection(false);

    // 32 x 32 on displays scaled above 1.5, else the small-icon size.
    const int side = devicePixelRatioF() > 1.5 ? 32 : 16;
    list_->setIconSize(QSize(side, side));
    // The four icons are loaded by image number; AddRow and ShowHeaderImages index this vector, so
    // it is filled before the first fill.
    for (int image = 0; image < 4; ++image)
        images_.push_back(ResourceIcon(station_images::IconOf(image)));

    QPushButton* ok = AddButton(this, du, 1, QStringLiteral("Ok"), 37, 128, 50, 14, true);

    connect(ok, &QPushButton::clicked, this, &StationChooser::Accept);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { Accept(); });
    connect(header_, &QHeaderView::sectionClicked, this, &StationChooser::OnHeaderClicked);
    connect(sort_, &QCheckBox::clicked, this, &StationChooser::OnSortClicked);
    connect(update_, &QPushButton::clicked, this, &StationChooser::OnUpdateClicked);
    fillTimer_.setSingleShot(true);
    // Each tick adds the front pending row and fits the columns, then restarts the single-shot
    // timer until the queue is empty and FinishFill runs.
    connect(&fillTimer_, &QTimer::timeout, this, [this] {
        if (pending_.empty())
            return;
        AddRow(pending_.front(), true);
        pending_.erase(pending_.begin());
        if (pending_.empty())
            FinishFill();
        else
            fillTimer_.start();
    });

    SetResizing(list_, nullptr, ok, 20);
    ShowHeaderImages();
    // A pause of 0 adds every row at once.
    FillList(0);
    sort_->setChecked((ctx_.runState.StationChooserFlags & station_flags::kSortOn) != 0);
}

// Stopping the timer first keeps a fill still in progress from adding stale rows after the clear.
void StationChooser::FillList(int pauseMs) {
    fillTimer_.stop();
    list_->clear();
    shown_.clear();
    pending_ = StationRows(ctx_.settings, ctx_.active.stationsFromSettingsFile);
    if (pauseMs <= 0) {
        // Fitting once at the end gives the same widths as after every row.
        for (const StationRow& row : pending_) AddRow(row, false);
        pending_.clear();
        FitColumns();
        FinishFill();
        return;
    }
    // The list fills visibly: one row per pause, the window going on in between.
    fillTimer_.setInterval(pauseMs);
    fillTimer_.start();
}

// Appends the item and the row together, so shown_ stays in item order. An item whose index equals
// the preselected one becomes selected and current.
void StationChooser::AddRow(const StationRow& row, bool fit) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString::fromStdString(row.name));
    item->setText(1, LastUsedText(row.lastUsed));
    item->setData(0, kParamRole, row.index);
    if (row.fromListFile)
        item->setIcon(0, images_[station_images::kListFile]);
    shown_.push_back(row);
    if (row.index == selected_) {
        item->setSelected(true);
        list_->setCurrentItem(item);
    }
    if (fit)
        FitColumns();
}

// Every fill path, immediate or timed, ends here. It applies the saved order, scrolls to the
// selection and only then clears the update state, so the Update button stays checked through a
// visible fill.
void StationChooser::FinishFill() {
    Resort();
    ScrollToSelected();
    list_->setFocus();
    if (updating_) {
        updating_ = false;
        update_->setChecked(false);
    }
}

void StationChooser::FitColumns() {
    // Each column to its content and header, and room for a header image.
    for (int column = 0; column < 2; ++column) {
        list_->resizeColumnToContents(column);
        if (!header_->Image(column).isNull())
            header_->resizeSection(column, header_->sectionSize(column) + 20);
    }
}

// Sorts a copy of shown_ with SortStationRows, then takes out every item and re-adds them by
// matching each item's stored index against the sorted rows. For example, shown indexes 3, 1, 2
// sorted to 1, 2, 3 put the item holding 3 into slot 2. The current item and selection are
// captured before removal and set again afterwards, so the choice survives the reorder.
void StationChooser::Resort() {
    const int flags = ctx_.runState.StationChooserFlags;
    std::vector<StationRow> order = shown_;
    SortStationRows(order, flags);
    // Take the items out and put them back in the new order; the selection goes with them.
    std::vector<QTreeWidgetItem*> byIndex;
    QTreeWidgetItem* current = list_->currentItem();
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    while (list_->topLevelItemCount() > 0) byIndex.push_back(list_->takeTopLevelItem(0));
    std::vector<QTreeWidgetItem*> items(shown_.size(), nullptr);
    for (QTreeWidgetItem* item : byIndex) {
        const int index = item->data(0, kParamRole).toInt();
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i].index == index)
                items[i] = item;
    }
    for (QTreeWidgetItem* item : items)
        if (item)
            list_->addTopLevelItem(item);
    shown_ = order;
    if (current)
        list_->setCurrentItem(current);
    for (QTreeWidgetItem* item : selected) item->setSelected(true);
}

// A negative image number from StationHeaderImages means no image for that column.
void StationChooser::ShowHeaderImages() {
    const HeaderImages h = StationHeaderImages(ctx_.runState.StationChooserFlags);
    header_->SetImage(0, h.name >= 0 ? images_[static_cast<size_t>(h.name)] : QIcon());
    header_->SetImage(1, h.lastUsed >= 0 ? images_[static_cast<size_t>(h.lastUsed)] : QIcon());
}

void StationChooser::ScrollToSelected() {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (!selected.isEmpty())
        list_->scrollToItem(selected.front());
}

// Header clicks count only while sorting is on; otherwise the flags and the order stay as they
// are.
void StationChooser::OnHeaderClicked(int column) {
    int& flags = ctx_.runState.StationChooserFlags;
    if (!(flags & station_flags::kSortOn))
        return;
    flags = StationHeaderClicked(flags, column);
    ShowHeaderImages();
    Resort();
    ScrollToSelected();
}

// Columns are fitted again because a header image may have appeared or gone, changing the 20
// pixels FitColumns adds.
void StationChooser::OnSortClicked(bool on) {
    int& flags = ctx_.runState.StationChooserFlags;
    flags = StationSortSwitched(flags, on);
    ShowHeaderImages();
    Resort();
    FitColumns();
    ScrollToSelected();
    list_->setFocus();
}

void StationChooser::OnUpdateClicked() {
    update_->setChecked(true);  // shows checked while the update runs
    // The button is checkable, so a click toggles it; forcing it checked first undoes an
    // unchecking click made while an update already runs.
    if (updating_)
        return;
    updating_ = true;
    // Start gives false while an earlier fetch still runs; the update state is then rolled back at
    // once.
    if (!fetch_.Start(ctx_.settings.StationFileUrl, ctx_.paths.stationListFile, this,
                      [this](int result) { OnFetched(result); })) {
        updating_ = false;
        update_->setChecked(false);
    }
}

// Runs on the main thread with the fetch result and is ignored once the dialog is abandoned. A
// failure with a known text is logged and shown as plain text. Any failure, or a reimport that
// fails, ends the update and leaves the list unchanged.
void StationChooser::OnFetched(int result) {
    if (abandoned_)
        return;
    if (result != stations::kFetchOk) {
        if (const char* text = FetchErrorText(result)) {
            Log("Error: %s", text);
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromUtf8(text),
                            QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        updating_ = false;
        update_->setChecked(false);
        return;
    }
    Settings& s = ctx_.settings;
    const bool read = stations::ReimportStationList(ctx_.paths.stationListFile,
                                                    ctx_.active.stationsFromSettingsFile, s,
                                                    codecs::CodecCapsFor(kFullCapsCompatibility));
    if (!read) {
        updating_ = false;
        update_->setChecked(false);
        return;
    }
    // The box stays checked until the visible fill has ended.
    FillList(500 / (s.StationCount + 1));
}

// With no selected row the dialog is rejected and chosen_ stays -1.
void StationChooser::Accept() {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
        reject();  // nothing chosen: the station stays as it was
        return;
    }
    chosen_ = selected.front()->data(0, kParamRole).toInt();
    accept();
}

void StationChooser::done(int result) {
    // An update in progress holds the dialog, as the download would hold it on its own; a
    // program that is closing ends it all the same (the download's result is then dropped).
    if (updating_ && !abandoned_ && !ctx_.loop.CloseRequested())
        return;
    // Closing while an update still runs marks the dialog abandoned, so OnFetched ignores the
    // result if it arrives; the timer stops so no row is added after the dialog ends.
    abandoned_ = abandoned_ || updating_;
    fillTimer_.stop();
    ChooserDialog::done(result);
}

void StationChooser::Abandon() {
    // Set before reject so that done passes its update check.
    abandoned_ = true;
    reject();
}

}  // namespace tavo::ui
