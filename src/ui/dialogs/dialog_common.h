#pragma once
// What the dialogs share: dialog units from their template font, controls placed by template
// coordinates and named by their control id, icons from the resources, and the chooser frame
// (saved placement, list and "Ok" following the window's size).
#include <QDialog>
#include <QIcon>
#include <QString>
#include <vector>

#include "core/settings.h"
#include "ui/model/chooser_layout.h"

class QPushButton;
class QWidget;

namespace tavo::ui {

// The template fonts: "Arial" and "System" at a point size. Faces the system lacks are
// replaced by its sans-serif face.
QFont TemplateFont(const char* family, int pointSize);
// Base units measured from the template font (average width of the 52 letters, line height),
// as the templates were laid out for it. On a stock Debian desktop both 8-point faces resolve
// to DejaVu Sans: 7 x 13 pixels, so 1.75 pixels per unit across and 1.6 down.
DialogUnits UnitsOf(const QFont& font);

// Gives a control its template place and its control id as object name.
void PlaceControl(QWidget* control, const DialogUnits& du, int id, int x, int y, int w, int h);
QPushButton* AddButton(QWidget* dialog, const DialogUnits& du, int id, const QString& text, int x,
                       int y, int w, int h, bool isDefault);

// Icon `number` of the resources (":/icons/<n>.png"); a null icon when there is none.
QIcon ResourceIcon(int number);

// A chooser: created centred at its template size, or where its saved rectangle says; the list
// (or lists) and the "Ok" button follow the client size; the rectangle is saved when it ends.
class ChooserDialog : public QDialog {
    Q_OBJECT
  public:
    ChooserDialog(QWidget* parent, ChooserRect& saved, int id, const QString& caption,
                  const QFont& font, int widthDu, int heightDu);

    const DialogUnits& units() const { return units_; }

    void done(int result) override;

  protected:
    // The controls that follow the size; call once they exist. Applies the saved place and
    // lays the controls out at once.
    void SetResizing(QWidget* list, QWidget* secondList, QPushButton* ok, int listTopDu);
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Layout();

    ChooserRect& saved_;
    DialogUnits units_;
    QWidget* list_ = nullptr;
    QWidget* secondList_ = nullptr;
    QPushButton* ok_ = nullptr;
    int listTop_ = 0;
    bool saved_once_ = false;
};

}  // namespace tavo::ui
