/*
 * Holds the pieces every dialog here uses. Template coordinates are converted to pixels through
 * units measured from the dialog's font, and controls are placed and named by their ids.
 * ChooserDialog sizes itself from its template, and SetResizing then applies the saved rectangle
 * and keeps the list or lists and the Ok button laid out on each resize. done() writes the final
 * rectangle back to the caller's saved record once.
 */
#include "ui/dialogs/dialog_common.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>

namespace tavo::ui {

QFont TemplateFont(const char* family, int pointSize) {
    QFont font(QString::fromLatin1(family), pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

DialogUnits UnitsOf(const QFont& font) {
    const QFontMetricsF fm(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The width stays fractional; the line height is rounded to the nearest pixel, so 12.6 becomes
    // 13.
    return DialogUnitsFrom(fm.horizontalAdvance(letters) / letters.size(),
                           static_cast<int>(fm.height() + 0.5));
}

void PlaceControl(QWidget* control, const DialogUnits& du, int id, int x, int y, int w, int h) {
    const Rect r = du.Map(x, y, w, h);
    control->setGeometry(r.x, r.y, r.w, r.h);
    // The object name carries the control id, so a control can be found by id; a label placed with
    // -1 gets "-1".
    control->setObjectName(QString::number(id));
}

QPushButton* AddButton(QWidget* dialog, const DialogUnits& du, int id, const QString& text, int x,
                       int y, int w, int h, bool isDefault) {
    auto* b = new QPushButton(text, dialog);
    PlaceControl(b, du, id, x, y, w, h);
    b->setDefault(isDefault);
    // Non-default buttons also lose auto-default, so Enter goes only to the default button.
    b->setAutoDefault(isDefault);
    return b;
}

QIcon ResourceIcon(int number) {
    const QString path = QStringLiteral(":/icons/%1.png").arg(number);
    // A missing resource gives a null icon rather than a broken one.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

ChooserDialog::ChooserDialog(QWidget* parent, ChooserRect& saved, int id, const QString& caption,
                             const QFont& font, int widthDu, int heightDu)
    : QDialog(parent), saved_(saved), units_(UnitsOf(font)) {
    setObjectName(QString::number(id));
    setWindowTitle(caption);
    setFont(font);
    setSizeGripEnabled(false);
    // Starts at the template size converted from dialog units; SetResizing may later replace it
    // with the saved size.
    resize(units_.X(widthDu), units_.Y(heightDu));
}

void ChooserDialog::SetResizing(QWidget* list, QWidget* secondList, QPushButton* ok,
                                int listTopDu) {
    list_ = list;
    secondList_ = secondList;
    ok_ = ok;
    listTop_ = units_.Y(listTopDu);
    // The whole desktop counts as the screen, so a chooser left on a second monitor stays there.
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, a 1024 x 768 desktop is assumed.
    const QRect desk = screen ? screen->virtualGeometry() : QRect(0, 0, 1024, 768);
    // QRect's right and bottom are inclusive, so +1 gives the size: a desktop spanning 0..1919
    // across is 1920 wide.
    const ChooserPlacement p = PlaceChooser(saved_, desk.right() + 1, desk.bottom() + 1);
    if (p.resize)
        resize(p.width, p.height);
    if (p.move)
        move(p.x, p.y);
    Layout();
}

void ChooserDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Layout();
}

void ChooserDialog::Layout() {
    // Does nothing until SetResizing has named the controls, so resize events during construction
    // are ignored.
    if (!list_ || !ok_)
        return;
    const ChooserControls c = LayoutChooser(width(), height(), listTop_, ok_->width(),
                                            ok_->height(), secondList_ != nullptr);
    list_->setGeometry(c.list.x, c.list.y, c.list.w, c.list.h);
    if (secondList_)
        secondList_->setGeometry(c.secondList.x, c.secondList.y, c.secondList.w, c.secondList.h);
    ok_->move(c.ok.x, c.ok.y);
}

void ChooserDialog::done(int result) {
    // Guarded, so a second done() (say a reject on quit after an accept) does not overwrite the
    // first saved rectangle.
    if (!saved_once_) {
        saved_once_ = true;
        saved_ = ChooserClosedAt(x(), y(), width(), height());
    }
    QDialog::done(result);
}

}  // namespace tavo::ui
