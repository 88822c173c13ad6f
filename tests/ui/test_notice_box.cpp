// Boxes: modal on the main thread, queued from other threads, never rich text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <thread>

#include "ui/window/notice_box.h"

namespace tavo::ui {
namespace {

// Outside text (a station name, a SIP reason) that would be markup if read as rich text.
const char kOutsideText[] = "<b>Studio</b> & <a href='x'>503</a>";

QMessageBox* OpenBox(QWidget& owner) {
    for (QMessageBox* box : owner.findChildren<QMessageBox*>())
        if (box->isVisible())
            return box;
    return nullptr;
}

TEST(QtNoticeSinkTest, FromAnotherThreadTheBoxIsQueuedAndTheThreadGoesOn) {
    QWidget owner;
    owner.show();
    QtNoticeSink sink(&owner);
    auto start = std::chrono::steady_clock::now();
    std::thread worker([&] { sink.ShowBox(kOutsideText, "Stop", NoticeIcon::kStop); });
    worker.join();  // returned without anyone closing a box
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(OpenBox(owner), nullptr);  // nothing shown off the main thread

    QApplication::processEvents();
    QMessageBox* box = OpenBox(owner);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Stop");
    EXPECT_EQ(box->text(), kOutsideText);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    box->accept();
    QApplication::processEvents();
}

TEST(QtNoticeSinkTest, OnTheMainThreadTheBoxIsModalAndReturnsWhenClosed) {
    QWidget owner;
    owner.show();
    QtNoticeSink sink(&owner);
    bool sawBox = false;
    QTimer::singleShot(50, [&] {
        QMessageBox* box = OpenBox(owner);
        ASSERT_NE(box, nullptr);
        sawBox = true;
        EXPECT_TRUE(box->isModal());
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), kOutsideText);
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        box->accept();
    });
    sink.ShowBox(kOutsideText, "Info", NoticeIcon::kInformation);
    EXPECT_TRUE(sawBox);
}

}  // namespace
}  // namespace tavo::ui
