/*
 * Implements SetupDialogs with Qt's static file dialogs and message boxes, each parented to the
 * application's active window so it opens over it; Choose turns a cancelled dialog into no value.
 */
#include "setup/setup_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace tavo::setup {

std::optional<std::string> QtSetupDialogs::Choose(const platform::FileChoice& choice) {
    // Folder and default name are joined as they are, so folder has to end with '/' (the window's
    // FolderPart keeps it) for the dialog to start inside it.
    const QString start = QString::fromStdString(choice.folder + choice.defaultName);
    QWidget* parent = QApplication::activeWindow();
    const QString title = QString::fromStdString(choice.title);
    const QString filter = QString::fromStdString(choice.filter);
    const QString path = choice.save ? QFileDialog::getSaveFileName(parent, title, start, filter)
                                     : QFileDialog::getOpenFileName(parent, title, start, filter);
    // Qt gives an empty string when the user cancels.
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

void QtSetupDialogs::ShowMessage(const std::string& text, const std::string& title, bool error) {
    QWidget* parent = QApplication::activeWindow();
    if (error)
        QMessageBox::critical(parent, QString::fromStdString(title), QString::fromStdString(text));
    else
        QMessageBox::information(parent, QString::fromStdString(title),
                                 QString::fromStdString(text));
}

}  // namespace tavo::setup
