// The window with the codec's real recording side: the file dialogs behind the project
// commands, the clip chooser behind "PlayName" and key 5, and the recording time display.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/commands.h"
#include "app/recording_control.h"
#include "app/startup.h"
#include "app/window_proc.h"
#include "recording/project_file.h"
#include "support/temp_dir.h"
#include "ui/panel/skin_panel.h"
#include "ui/window/main_window.h"

namespace tavo::ui {
namespace {

// A 48 kHz stereo 16-bit WAV file of `frames` frames.
void WriteWav(const std::string& path, uint32_t frames) {
    const uint32_t data = frames * 4;
    std::vector<uint8_t> b = {'R', 'I',  'F', 'F', 0, 0, 0,  0, 'W', 'A', 'V',  'E',  'f', 'm',
                              't', ' ',  16,  0,   0, 0, 1,  0, 2,   0,   0x80, 0xBB, 0,   0,
                              0,   0xEE, 2,   0,   4, 0, 16, 0, 'd', 'a', 't',  'a'};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(data >> (8 * i)));
    b.resize(b.size() + data, 0x11);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs `answer` on the first top-level widget named `name` once it is shown (a modal
// dialog's own loop runs meanwhile); gives up after five seconds.
void AnswerWhenShown(const QString& name, std::function<void(QWidget*)> answer) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, name, answer, tries] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == name && w->isVisible()) {
                timer->stop();
                timer->deleteLater();
                answer(w);
                return;
            }
        }
        if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

class WindowRecordingTest : public ::testing::Test {
  protected:
    WindowRecordingTest() {
        ctx.settings.InputDeviceName = "fast:tone:1000";
        ctx.settings.OutputDeviceName = "fast:null";
        ctx.settings.iChannels = 2;
        ctx.settings.RecordBaseName = tmp / "start";
        ctx.paths.programFolder = tmp.path();
        ctx.paths.sizeFile = tmp / "size.txt";
        InstallBuiltSubsystems(ctx);
        ctx.features.codecs->ComputeBitrate();
        ctx.features.codecs->SetupEncoder();
        ctx.features.audio->AllocateWaveBuffers();
        ctx.features.recording->SetupRecordingFormat();
        ctx.loop.SetHandler([this](const platform::Message& m) { WindowProc(ctx, m); });
        window = std::make_unique<MainWindow>(ctx);
        ctx.window = window.get();
        EXPECT_TRUE(window->Create());
        ctx.features.screens->Create();
        window->Show();
    }
    ~WindowRecordingTest() override {
        if (ctx.features.audio->IsCapturing())
            ctx.features.audio->StopCaptureAndPlayout();
        ctx.window = nullptr;
        window.reset();
    }
    RecordingControl& Recording() {
        return dynamic_cast<RecordingControl&>(*ctx.features.recording);
    }
    // A project for playing with two takes: the first with a comment, the second without.
    std::string TwoTakeProject() {
        recording::ProjectFile p;
        for (const char* name : {"show00", "show01"}) {
            recording::TakeRecord t;
            t.name = name;
            t.folder = tmp.path();
            p.takes.push_back(t);
        }
        p.takes[0].comment = "Opening";
        p.takeCounter = 2;
        WriteWav(tmp / "show00.wav", 48000);
        // Long enough that the fast devices are still playing it when the display is looked at.
        WriteWav(tmp / "show01.wav", 48000 * 60);
        const std::string path = tmp / "show.tpr";
        EXPECT_TRUE(recording::WriteProject(path, p));
        return path;
    }

    test::TempDir tmp;
    AppContext ctx;
    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowRecordingTest, NewProjectCommandAsksTheWindowsFileDialog) {
    ASSERT_NE(ctx.fileChooser, nullptr);
    QList<QAction*> items =
        window->findChildren<QAction*>(QString::number(kCmdNewProjectForRecording));
    ASSERT_FALSE(items.isEmpty());
    bool wasSave = false;
    QString proposed;
    AnswerWhenShown(QStringLiteral("fileChooser"), [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        wasSave = dialog->acceptMode() == QFileDialog::AcceptSave;
        proposed = dialog->selectedFiles().value(0);
        dialog->selectFile(QString::fromStdString(tmp / "show.tpr"));
        static_cast<QDialog*>(dialog)->accept();
    });
    items.front()->trigger();  // posts the command, as a click does
    ctx.loop.DispatchPending();
    EXPECT_TRUE(wasSave);
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("start"))) << proposed.toStdString();
    // The new project is current: its base name is stored and its first take is next.
    EXPECT_EQ(ctx.settings.RecordBaseName, tmp / "show");
    EXPECT_EQ(Recording().session().ProjectPath(), tmp / "show.tpr");
    EXPECT_EQ(window->panel()->SlotText(0, live::kRecordName), "show00");

    // Cancelled: nothing changes.
    AnswerWhenShown(QStringLiteral("fileChooser"),
                    [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    items.front()->trigger();
    ctx.loop.DispatchPending();
    EXPECT_EQ(ctx.settings.RecordBaseName, tmp / "show");

    // Without the window nobody is asked.
    ctx.window = nullptr;
    window.reset();
    EXPECT_EQ(ctx.fileChooser, nullptr);
}

TEST_F(WindowRecordingTest, PlayNameAndKey5ChooseAClipOfTheProject) {
    SkinPanel& panel = *window->panel();
    ctx.features.recording->OpenFileForPlaying(TwoTakeProject());
    ASSERT_EQ(ctx.features.recording->ClipNames().size(), 2u);
    ctx.displayChanges.Mark();
    EXPECT_EQ(panel.SlotText(0, live::kPlayName), "Opening");
    EXPECT_FALSE(panel.Hidden(0, live::kPlayTime));

    QStringList shown;
    int selectedAtStart = -2;
    AnswerWhenShown(QStringLiteral("114"), [&](QWidget* w) {
        auto* list = w->findChild<QListWidget*>(QStringLiteral("40073"));
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
        selectedAtStart = list->currentRow();
        list->setCurrentRow(1);
        w->findChild<QPushButton*>(QStringLiteral("1"))->click();
    });
    QTest::mouseClick(&panel, Qt::LeftButton, {}, panel.SlotRect(0, live::kPlayName).center());
    EXPECT_EQ(shown, (QStringList{"Opening", "show01"}));
    EXPECT_EQ(selectedAtStart, 0);
    EXPECT_EQ(ctx.features.recording->PlayingClip(), 1);
    EXPECT_EQ(panel.SlotText(0, live::kPlayName), "show01");
    EXPECT_EQ(Recording().player().lengthFrames(), 48000 * 60);
    EXPECT_EQ(panel.SlotText(0, live::kPlayTime), "00:00");

    // Key 5 opens the same chooser; cancelled, the clip stays.
    bool asked = false;
    AnswerWhenShown(QStringLiteral("114"), [&](QWidget* w) {
        asked = true;
        qobject_cast<QDialog*>(w)->reject();
    });
    QTest::keyClick(&panel, Qt::Key_5);
    EXPECT_TRUE(asked);
    EXPECT_EQ(ctx.features.recording->PlayingClip(), 1);
    EXPECT_EQ(panel.SlotText(0, live::kPlayName), "show01");

    // Play: the position runs and the lit Play button is wiped from the top.
    QTest::keyClick(&panel, Qt::Key_1);
    ASSERT_TRUE(panel.Lit(0, live::kPlay));
    for (int i = 0; i < 200 && panel.SlotText(0, live::kPlayTime) < "00:01"; ++i)
        ctx.loop.RunFor(20);
    EXPECT_GE(panel.SlotText(0, live::kPlayTime), "00:01");
    const int wiped = panel.WipedRows();
    EXPECT_GT(wiped, 0);
    EXPECT_LT(wiped, panel.SlotRect(0, live::kPlay).height() + 1);
    QTest::keyClick(&panel, Qt::Key_1);  // Play off: the button goes out, nothing wiped
    EXPECT_FALSE(panel.Lit(0, live::kPlay));
    EXPECT_EQ(panel.WipedRows(), 0);
}

TEST_F(WindowRecordingTest, TakeInProgressAdvancesTheRecordingTime) {
    SkinPanel& panel = *window->panel();
    EXPECT_EQ(panel.SlotText(0, live::kRecTime), "00m:00s");
    QTest::keyClick(&panel, Qt::Key_7);  // Record
    ASSERT_TRUE(panel.Lit(0, live::kRecord));
    ctx.features.audio->StartCapture();
    ASSERT_TRUE(ctx.features.audio->IsCapturing());
    // The tone runs faster than real time; each level message counts on the display.
    for (int i = 0; i < 200 && panel.SlotText(0, live::kRecTime) < "00m:02s"; ++i)
        ctx.loop.RunFor(20);
    EXPECT_GE(panel.SlotText(0, live::kRecTime), "00m:02s");
    QTest::keyClick(&panel, Qt::Key_7);  // Record off: the take is kept, the time starts again
    EXPECT_FALSE(panel.Lit(0, live::kRecord));
    ctx.displayChanges.Mark();
    EXPECT_EQ(panel.SlotText(0, live::kRecTime), "00m:00s");
}

}  // namespace
}  // namespace tavo::ui
