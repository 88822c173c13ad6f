#pragma once
// Qt's event loop runs the codec's message loop on the main thread: one socket notifier on the
// loop's poll descriptor, and the loop's waits hand over to Qt so the window keeps painting.
#include <QObject>

#include "platform/message_loop.h"

class QSocketNotifier;
class QTimer;

namespace tavo::ui {

class QtLoopDriver : public QObject, public platform::LoopDriver {
    Q_OBJECT
  public:
    // Installs itself as the loop's driver until destroyed. Needs a QCoreApplication.
    explicit QtLoopDriver(platform::MessageLoop& loop);
    ~QtLoopDriver() override;

    void Run(platform::MessageLoop& loop) override;
    void Wait(int timeoutMs) override;
    void Draw(int timeoutMs) override;

  private:
    void Dispatch();

    platform::MessageLoop& loop_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* fallback_ = nullptr;
};

}  // namespace tavo::ui
