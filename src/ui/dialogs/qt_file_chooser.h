#pragma once
// The open and save dialogs for the recording and playing code, as Qt file dialogs.
#include <QPointer>
#include <QWidget>

#include "platform/file_chooser.h"

namespace tavo::ui {

class QtFileChooser : public platform::FileChooser {
  public:
    explicit QtFileChooser(QWidget* window) : window_(window) {}
    std::optional<std::string> Choose(const platform::FileChoice& choice) override;

  private:
    QPointer<QWidget> window_;
};

}  // namespace tavo::ui
