#pragma once
// The two modeless notices: the button guard's confirmation (156, "Press Enter to confirm",
// 2 s) and the short text notice over the top of the window (158, 1 s). Neither takes the focus
// from the main window, and both show their text as plain text.
#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace tavo::ui {

class ConfirmationNotice : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kId = 156;
    static constexpr int kTimerMs = 2000;
    // `expired` runs when the notice's own timer ends it.
    ConfirmationNotice(QWidget* window, std::function<void()> expired);

  private:
    QTimer timer_;
};

class TextNotice : public QLabel {
    Q_OBJECT
  public:
    static constexpr int kId = 158;
    static constexpr int kTimerMs = 1000;
    // A child of `window` at its top left corner, width x height; `expired` runs when the
    // notice's timer ends it.
    TextNotice(const QString& text, QWidget* window, int width, int height,
               std::function<void()> expired);

  private:
    QTimer timer_;
};

}  // namespace tavo::ui
