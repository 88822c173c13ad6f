#pragma once
// Helpers of the dialog tests: a codec context with stations, a window to own the dialogs, and
// a way to act inside a modal dialog while its exec() runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/app_context.h"
#include "support/stand_in_features.h"
#include "ui/dialogs/qt_dialog_service.h"

namespace tavo::ui::test {

// Counts the title updates the event-name dialog asks for.
class CountingStreaming : public Streaming {
  public:
    bool IsActive() const override { return false; }
    void Stop() override {}
    void StationChanged() override {}
    void TitleChanged() override { ++titleChanges; }
    int titleChanges = 0;
};

// Devices that a test plugs in and out.
class TestDevices : public AudioDeviceSource {
  public:
    std::vector<AudioDevice> CaptureDevices() override { return capture; }
    std::vector<AudioDevice> PlaybackDevices() override { return playback; }
    bool DriverChannels(const std::string& driverName, std::vector<std::string>& inputs,
                        std::vector<std::string>& outputs) override {
        askedDriver = driverName;
        inputs = jackInputs;
        outputs = jackOutputs;
        return true;
    }
    std::vector<AudioDevice> capture;
    std::vector<AudioDevice> playback;
    std::vector<std::string> jackInputs;
    std::vector<std::string> jackOutputs;
    std::string askedDriver;
};

inline std::unique_ptr<AppContext> MakeContext() {
    auto ctx = std::make_unique<AppContext>();
    ctx->features = tavo::test::StandInFeatures();
    ctx->headless = false;
    return ctx;
}

// Runs `action` with the modal dialog once it is shown (inside its exec()), within 5 s; with
// `over`, the one that opens over that dialog.
inline void WhenModal(std::function<void(QDialog*)> action, QWidget* over = nullptr) {
    auto* poll = new QTimer(qApp);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, action, over] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == over)
            dialog = nullptr;
        if (!dialog && clock->elapsed() < 5000)
            return;
        poll->stop();
        poll->deleteLater();
        delete clock;
        if (!dialog) {
            ADD_FAILURE() << "no modal dialog appeared";
            return;
        }
        action(dialog);
    });
    poll->start(10);
}

template <class T>
T* Control(QWidget* dialog, int id) {
    return dialog->findChild<T*>(QString::number(id));
}

}  // namespace tavo::ui::test
