/*
 * Builds the two notice widgets. Each notice sets its own look and placement and then starts a
 * single-shot timer. When the timer fires, the owner's callback runs; a notice does not delete
 * itself. Both avoid taking focus and show their text as plain text.
 */
#include "ui/dialogs/notices.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui/dialogs/dialog_common.h"

namespace tavo::ui {
namespace {

// A notice goes after its time; `expired` tells the owner.
void StartExpiry(QTimer& timer, int ms, QObject* owner, std::function<void()> expired) {
    // Single shot and precise, so the notice ends once, close to its stated time. The connection's
    // context is the notice, so deleting the notice early also drops the pending timeout. An empty
    // callback is skipped.
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(ms);
    QObject::connect(&timer, &QTimer::timeout, owner, [expired = std::move(expired)] {
        if (expired)
            expired();
    });
    timer.start();
}

}  // namespace

ConfirmationNotice::ConfirmationNotice(QWidget* window, std::function<void()> expired)
    : QFrame(window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QString::number(kId));
    // Shown without activating, so keyboard input, such as the Enter that confirms, stays with the
    // main window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    const QFont font = TemplateFont("Arial", 12);
    const DialogUnits du = UnitsOf(font);
    setFont(font);
    resize(du.X(76), du.Y(14));
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);  // a pop-up with a border
    auto* label = new QLabel(QStringLiteral("Press Enter to confirm"), this);
    label->setTextFormat(Qt::PlainText);
    // Id -1: the label is not a template control.
    PlaceControl(label, du, -1, 2, 3, 72, 8);
    label->setFocusPolicy(Qt::NoFocus);
    // Over the middle of the window it guards.
    if (window) {
        const QRect w = window->frameGeometry();
        // Centred on the guarded window's frame; with no window it stays at its default position.
        move(w.center() - QPoint(width() / 2, height() / 2));
    }
    StartExpiry(timer_, kTimerMs, this, std::move(expired));
}

TextNotice::TextNotice(const QString& text, QWidget* window, int width, int height,
                       std::function<void()> expired)
    : QLabel(window) {
    setObjectName(QString::number(kId));
    setTextFormat(Qt::PlainText);  // outside texts (station names, SIP reasons) stay literal
    setText(text);
    setAlignment(Qt::AlignCenter);
    setWordWrap(false);
    setFocusPolicy(Qt::NoFocus);
    QFont font = this->font();
    // A fixed pixel size, so the text fits the given height whatever the font's point size.
    font.setPixelSize(14);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(147, 30, 31));
    pal.setColor(QPalette::WindowText, QColor(192, 192, 192));
    setPalette(pal);
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
    // A child widget at the window's top left, not a separate top-level window.
    setGeometry(0, 0, width, height);
    StartExpiry(timer_, kTimerMs, this, std::move(expired));
}

}  // namespace tavo::ui
