/*
 * Runs a modal Qt file dialog built from a FileChoice: title, start folder, filter, open or save
 * mode and an optional default name. It returns the first selected path, or nothing when the
 * dialog is cancelled or no file is chosen.
 */
#include "ui/dialogs/qt_file_chooser.h"

#include <QFileDialog>

namespace tavo::ui {

std::optional<std::string> QtFileChooser::Choose(const platform::FileChoice& choice) {
    // Qt's own dialog, not the desktop's: the same on every desktop, and a test can drive it.
    QFileDialog dialog(window_, QString::fromStdString(choice.title),
                       QString::fromStdString(choice.folder),
                       QString::fromStdString(choice.filter));
    dialog.setObjectName(QStringLiteral("fileChooser"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Save mode accepts a new name; open mode accepts only an existing file.
    dialog.setAcceptMode(choice.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(choice.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!choice.defaultName.empty())
        dialog.selectFile(QString::fromStdString(choice.defaultName));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    // Only the first path is returned, converted to UTF-8.
    return files.front().toStdString();
}

}  // namespace tavo::ui
