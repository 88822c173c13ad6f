#pragma once
// The program's message boxes as QMessageBox owned by the main window.
#include "core/notice.h"

class QWidget;

namespace tavo::ui {

class QtNoticeSink : public NoticeSink {
  public:
    explicit QtNoticeSink(QWidget* owner) : owner_(owner) {}
    // On the main thread the box is modal and returns when closed (the codec's loop keeps
    // running inside it). From any other thread the box is queued to the main thread and this
    // returns at once: a worker never waits for the user.
    void ShowBox(const std::string& text, const std::string& caption, NoticeIcon icon) override;

  private:
    QWidget* owner_;
};

}  // namespace tavo::ui
