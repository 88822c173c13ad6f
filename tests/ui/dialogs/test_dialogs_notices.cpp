/*
 * Tests QtDialogService's short-lived notices and the Qt file chooser against a shown parent
 * widget. The fixture builds a context, shows a 240x270 window, creates the service over it and
 * records every notice-closed callback as an (id, timedOut) pair. Tests find a notice by searching
 * all application widgets for a visible one of the expected type whose object name is the notice
 * id. Text notices are checked for literal text, placement, colour, lifetime, a second request
 * being ignored and a request from another thread; confirmation notices for expiry versus an
 * explicit close; the chooser for open, save and cancel driven through WhenModal.
 */
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <thread>

#include "platform/file_chooser.h"
#include "support/temp_dir.h"
#include "ui/dialogs/dialogs_test_support.h"
#include "ui/dialogs/notices.h"
#include "ui/dialogs/qt_dialogs.h"

namespace tavo::ui::test {
namespace {

class NoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = MakeContext();
        window.resize(240, 270);
        window.show();
        service = std::make_unique<QtDialogService>(*ctx, &window);
        // Closes are appended in order, so a test can count them and tell a timeout (true) from an
        // explicit close (false).
        service->SetNoticeClosedHandler([this](int id, bool timedOut) {
            closed.push_back({id, timedOut});
        });
    }
    // Needs all three of name, type and visibility, so a notice that was hidden but not destroyed
    // yields nullptr, which is how the tests see that it went away.
    template <class T>
    T* Notice(int id) {
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == QString::number(id) && qobject_cast<T*>(w) && w->isVisible())
                return static_cast<T*>(w);
        return nullptr;
    }

    std::unique_ptr<AppContext> ctx;
    QWidget window;
    std::unique_ptr<QtDialogService> service;
    std::vector<std::pair<int, bool>> closed;
};

TEST_F(NoticeTest, TextNoticeShowsTextLiterallyAndGoesAfterOneSecond) {
    // The area set here is what the label's geometry must equal: QRect(0, 0, 240, 23).
    service->SetNoticeArea(240, 23);
    // Markup, an entity and a link, so the PlainText format and the exact text match prove nothing
    // is rendered or unescaped.
    const std::string text = "<b>Busy</b> &amp; <a href='x'>gone</a>";
    QElapsedTimer clock;
    clock.start();
    service->TextNotice(text);
    auto* notice = Notice<QLabel>(TextNotice::kId);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->parentWidget(), &window);
    EXPECT_EQ(notice->geometry(), QRect(0, 0, 240, 23));
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    EXPECT_EQ(notice->text().toStdString(), text);
    EXPECT_EQ(notice->palette().color(QPalette::Window), QColor(147, 30, 31));
    // The notice must not take focus from the window it sits on.
    EXPECT_FALSE(notice->hasFocus());

    // A second notice within the second is not shown.
    service->TextNotice("second");
    EXPECT_EQ(notice->text().toStdString(), text);

    // Polls for up to 3000 ms; the 990 ms lower bound below leaves 10 ms of timer slack under one
    // second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Notice<QLabel>(TextNotice::kId) == nullptr; }, 3000));
    EXPECT_GE(clock.elapsed(), 990);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], std::make_pair(TextNotice::kId, true));

    // Asked from another thread: shown on the main thread, the caller does not wait.
    std::thread([&] { service->TextNotice("from a worker"); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Notice<QLabel>(TextNotice::kId) != nullptr; }, 2000));
    EXPECT_EQ(Notice<QLabel>(TextNotice::kId)->text(), "from a worker");
}

TEST_F(NoticeTest, ConfirmationNoticeExpiresAfterTwoSecondsOrCloses) {
    QElapsedTimer clock;
    clock.start();
    // The value passed in is what PendingConfirmation reports until the notice expires, then 0.
    service->OpenConfirmation(2);
    auto* notice = Notice<ConfirmationNotice>(ConfirmationNotice::kId);
    ASSERT_NE(notice, nullptr);
    // A separate top-level window that is shown without being activated.
    EXPECT_TRUE(notice->isWindow());
    EXPECT_TRUE(notice->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_NE(notice->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(notice->findChild<QLabel*>()->text(), "Press Enter to confirm");
    EXPECT_EQ(service->PendingConfirmation(), 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Notice<ConfirmationNotice>(ConfirmationNotice::kId) == nullptr; }, 4000));
    EXPECT_GE(clock.elapsed(), 1990);
    EXPECT_EQ(service->PendingConfirmation(), 0);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], std::make_pair(ConfirmationNotice::kId, true));

    // Opened with 4 and closed at once: the close is reported synchronously with timedOut false,
    // and the pending value is back to 0 without any event processing.
    service->OpenConfirmation(4);
    service->CloseConfirmation();
    EXPECT_EQ(Notice<ConfirmationNotice>(ConfirmationNotice::kId), nullptr);
    EXPECT_EQ(service->PendingConfirmation(), 0);
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[1], std::make_pair(ConfirmationNotice::kId, false));
    // Its timer is gone with it: nothing more is reported.
    QTest::qWait(2200);
    EXPECT_EQ(closed.size(), 2u);
}

TEST(FileChooser, OpenSaveAndCancel) {
    tavo::test::TempDir dir;
    tavo::test::WriteFileBytes(dir / "take.wav", "RIFF");
    QWidget window;
    std::unique_ptr<platform::FileChooser> chooser = MakeQtFileChooser(&window);

    // The WhenModal callback receives the dialog; it requires the non-native Qt dialog, whose
    // fileNameEdit line edit can be found, types the name and accepts it with Return.
    auto typeAndAccept = [](const QString& name) {
        WhenModal([name](QDialog* d) {
            auto* files = qobject_cast<QFileDialog*>(d);
            ASSERT_NE(files, nullptr);
            EXPECT_TRUE(files->testOption(QFileDialog::DontUseNativeDialog));
            auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(edit, nullptr);
            edit->setText(name);
            QTest::keyClick(edit, Qt::Key_Return);
        });
    };
    // Starts in the temporary directory where take.wav was written; the result must be the full
    // path dir / name.
    platform::FileChoice open{"Open file for playing", "Wave files (*.wav)", dir.path(), "", false};
    typeAndAccept("take.wav");
    EXPECT_EQ(chooser->Choose(open), std::optional<std::string>(dir / "take.wav"));

    platform::FileChoice save{"New project", "", dir.path(), "project1.txt", true};
    typeAndAccept("project1.txt");
    EXPECT_EQ(chooser->Choose(save), std::optional<std::string>(dir / "project1.txt"));

    // Rejecting the dialog instead of accepting must give std::nullopt.
    WhenModal([](QDialog* d) { d->reject(); });
    EXPECT_EQ(chooser->Choose(open), std::nullopt);
}

}  // namespace
}  // namespace tavo::ui::test
