/*
 * Keeps a two-column table in step with the monitor's status model. The constructor fills the
 * first kStatusRowCount rows from the model and registers row and shown listeners, and the
 * destructor clears them so the model does not call a destroyed window. Row updates can grow the
 * table up to kAllStatusRowCount. The shown state sets visibility and is passed on to onShown_.
 */
#include "ui/window/status_window.h"

#include <QHeaderView>

#include "monitor/status_model.h"

namespace tavo::ui {

StatusWindow::StatusWindow(monitor::StatusModel& model, QWidget* owner)
    : QTableWidget(monitor::kStatusRowCount, 2, owner), model_(model) {
    setWindowFlags(Qt::Tool);
    setObjectName(QStringLiteral("statusWindow"));
    setWindowTitle(QStringLiteral("Status"));
    setHorizontalHeaderLabels({QStringLiteral("Type"), QStringLiteral("Status")});
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    setSortingEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    for (int row = 0; row < monitor::kStatusRowCount; ++row) {
        setItem(row, 0,
                new QTableWidgetItem(QString::fromUtf8(monitor::StatusModel::RowType(row))));
        setItem(row, 1, new QTableWidgetItem(QString::fromStdString(model_.Row(row))));
    }
    resize(width(), kHeight);
    model_.SetRowListener([this](int row, const std::string& status) { SetStatus(row, status); });
    model_.SetShownListener([this](bool shown) { ShowModel(shown); });
}

StatusWindow::~StatusWindow() {
    model_.SetRowListener(nullptr);
    model_.SetShownListener(nullptr);
}

void StatusWindow::SetStatus(int row, const std::string& status) {
    // The link rows of an SRT station appear once the link fills them.
    if (row >= rowCount() && row < monitor::kAllStatusRowCount) {
        const int from = rowCount();
        setRowCount(row + 1);
        for (int r = from; r <= row; ++r) {
            setItem(r, 0,
                    new QTableWidgetItem(QString::fromUtf8(monitor::StatusModel::RowType(r))));
            setItem(r, 1, new QTableWidgetItem(QString::fromStdString(model_.Row(r))));
        }
    }
    // Negative rows, and rows at or past kAllStatusRowCount, are dropped here.
    if (row < 0 || row >= rowCount())
        return;
    // Items show plain text: a peer address or device name is never read as markup.
    item(row, 1)->setText(QString::fromStdString(status));
}

void StatusWindow::ShowModel(bool shown) {
    setVisible(shown);
    if (onShown_)
        onShown_(shown);
}

void StatusWindow::PlaceBelow(const QRect& ownerFrame, int dx, int dy) {
    resize(ownerFrame.width(), kHeight);
    // QRect::bottom() is top + height - 1, so bottom() + 1 is the first pixel row below the
    // owner's frame.
    move(ownerFrame.left() + dx, ownerFrame.bottom() + 1 + dy);
}

void StatusWindow::Follow(const QRect& ownerFrame) {
    move(ownerFrame.left(), ownerFrame.bottom() + 1);
}

}  // namespace tavo::ui
