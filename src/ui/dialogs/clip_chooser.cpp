/*
 * Shows the texts of the given takes in a single-selection list and selects the take being played
 * when its index is valid. As the current row changes, `value_` follows through
 * ClipSelectionValue. Ok or a double click accepts, and the caller then reads value().
 */
#include "ui/dialogs/clip_chooser.h"

#include <QListWidget>
#include <QPushButton>

namespace tavo::ui {

ClipChooser::ClipChooser(ChooserRect& saved, const std::vector<ClipTake>& takes, int value,
                         QWidget* parent)
    : ChooserDialog(parent, saved, kId, QStringLiteral("Choose a clip"), TemplateFont("Arial", 8),
                    127, 145),
      value_(value),
      takeCount_(static_cast<int>(takes.size())) {
    const DialogUnits& du = units();
    list_ = new QListWidget(this);
    PlaceControl(list_, du, 40073, 3, 2, 121, 124);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const std::string& text : ClipTexts(takes)) list_->addItem(QString::fromStdString(text));
    // An out-of-range value, such as -1 for nothing playing, leaves no row selected.
    if (value_ >= 0 && value_ < takeCount_)
        list_->setCurrentRow(value_);
    QPushButton* ok = AddButton(this, du, 1, QStringLiteral("Ok"), 40, 128, 50, 14, true);

    connect(list_, &QListWidget::currentRowChanged, this,
            [this](int row) { value_ = ClipSelectionValue(value_, row, takeCount_); });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        value_ = ClipSelectionValue(value_, list_->row(item), takeCount_);
        // Queued, so the dialog closes after the double-click signal returns.
        QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
    });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    SetResizing(list_, nullptr, ok, 2);
}

}  // namespace tavo::ui
