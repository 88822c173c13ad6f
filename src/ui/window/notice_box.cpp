/*
 * Shows the program's message boxes through Qt, choosing by calling thread. On the main thread a
 * modal box is built, run and deleted here; from other threads the box is built later on the main
 * thread and deletes itself when closed.
 */
#include "ui/window/notice_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace tavo::ui {
namespace {

QMessageBox* MakeBox(const std::string& text, const std::string& caption, NoticeIcon icon,
                     QWidget* owner) {
    auto* box = new QMessageBox(
        icon == NoticeIcon::kStop ? QMessageBox::Critical : QMessageBox::Information,
        QString::fromStdString(caption), QString(), QMessageBox::Ok, owner);
    // Station names and SIP reasons come from outside: never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(text));
    box->setObjectName(QStringLiteral("notice"));
    return box;
}

}  // namespace

void QtNoticeSink::ShowBox(const std::string& text, const std::string& caption, NoticeIcon icon) {
    if (QThread::currentThread() == qApp->thread()) {
        QMessageBox* box = MakeBox(text, caption, icon, owner_);
        box->exec();
        delete box;
        return;
    }
    // The QPointer becomes null if the owner is destroyed before the queued call runs, and the box
    // then opens without an owner.
    QPointer<QWidget> owner(owner_);
    QMetaObject::invokeMethod(
        qApp,
        [owner, text, caption, icon] {
            QMessageBox* box = MakeBox(text, caption, icon, owner.data());
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        },
        Qt::QueuedConnection);
}

}  // namespace tavo::ui
