/*
 * Builds the two small modal dialogs from template-style layouts. Each constructor picks an
 * 8-point template font and converts dialog units to pixels through UnitsOf. It then fixes the
 * window size, places a label, a field and Ok/Cancel buttons, and wires Ok to accept and Cancel to
 * reject. Callers read the result through text() or name() after the dialog ends; both read the
 * live widget, so they need the dialog object to still exist.
 */
#include "ui/dialogs/small_dialogs.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/settings.h"
#include "ui/dialogs/dialog_common.h"
#include "ui/model/eq_choice.h"
#include "ui/model/utf8_cut.h"

namespace tavo::ui {

namespace {

// Sizes are given in dialog units of the dialog's font and converted to pixels, so the window
// scales with that font; a fixed size also keeps the user from resizing it.
void FixSize(QDialog* dialog, const DialogUnits& du, int w, int h) {
    dialog->setFixedSize(du.X(w), du.Y(h));
}

}  // namespace

InputOptionsDialog::InputOptionsDialog(const Settings& settings, QWidget* parent)
    : QDialog(parent) {
    const QFont font = TemplateFont("System", 8);
    const DialogUnits du = UnitsOf(font);
    setFont(font);
    setObjectName(QString::number(kId));
    setWindowTitle(QStringLiteral("Input options"));
    FixSize(this, du, 126, 53);
    auto* label = new QLabel(QStringLiteral("Select input EQ profile:"), this);
    PlaceControl(label, du, -1, 3, 1, 75, 8);
    label->setTextFormat(Qt::PlainText);
    box_ = new QComboBox(this);
    // The template's 200 units are the height of the opened list; closed, the box keeps the
    // height of one line.
    PlaceControl(box_, du, 1030, 3, 13, 118, 12);
    // Keeps the placed width but takes the larger of the box's own preferred height and 12 units,
    // so a style with taller boxes is not clipped.
    box_->resize(box_->width(), std::max(box_->sizeHint().height(), du.Y(12)));
    const EqChoices choices = EqProfileChoices(settings);
    for (const std::string& name : choices.names) box_->addItem(QString::fromStdString(name));
    // The index from EqProfileChoices is set first; setCurrentText on this non-editable box then
    // moves the selection only when an item with the saved profile's exact text exists, so
    // otherwise that index stays.
    box_->setCurrentIndex(choices.selected);
    box_->setCurrentText(QString::fromStdString(settings.SelectedEqProfile));
    QPushButton* ok = AddButton(this, du, 1, QStringLiteral("Ok"), 3, 32, 50, 14, true);
    QPushButton* cancel = AddButton(this, du, 2, QStringLiteral("Cancel"), 71, 32, 50, 14, false);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::string InputOptionsDialog::text() const {
    return box_->currentText().toStdString();
}

EventNameDialog::EventNameDialog(const std::string& name, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint) {
    const QFont font = TemplateFont("System", 8);
    const DialogUnits du = UnitsOf(font);
    setFont(font);
    setObjectName(QString::number(kId));
    FixSize(this, du, 126, 46);
    auto* label = new QLabel(QStringLiteral("Name of this live event:"), this);
    PlaceControl(label, du, -1, 6, 2, 94, 10);
    label->setTextFormat(Qt::PlainText);
    edit_ = new QLineEdit(QString::fromStdString(name), this);
    PlaceControl(edit_, du, 1028, 3, 11, 118, 12);
    QPushButton* ok = AddButton(this, du, 1, QStringLiteral("Ok"), 3, 28, 50, 14, true);
    QPushButton* cancel = AddButton(this, du, 2, QStringLiteral("Cancel"), 71, 28, 50, 14, false);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Focus starts in the edit so the name can be typed at once.
    edit_->setFocus();
}

std::string EventNameDialog::name() const {
    return EventNameFromEdit(edit_->text().toStdString());
}

}  // namespace tavo::ui
