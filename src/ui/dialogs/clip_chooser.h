#pragma once
// The clip chooser (dialog 114): the takes of the project open for playing.
#include "ui/dialogs/dialog_common.h"
#include "ui/model/clip_source.h"

class QListWidget;

namespace tavo::ui {

class ClipChooser : public ChooserDialog {
    Q_OBJECT
  public:
    static constexpr int kId = 114;
    // `value` is the take being played; after "Ok" it is the chosen take.
    ClipChooser(ChooserRect& saved, const std::vector<ClipTake>& takes, int value, QWidget* parent);
    int value() const { return value_; }

  private:
    int value_;
    int takeCount_;
    QListWidget* list_ = nullptr;
};

}  // namespace tavo::ui
