/*
 * Drives the station, clip, audio I/O, input-options and event-name dialogs through
 * QtDialogService and checks what each returns and writes back into AppContext. A modal dialog
 * runs its own exec() loop, so WhenModal must be armed before the service call that opens it; its
 * action then works the controls found by numeric object name through Control. The fixture gives
 * four stations, one unnamed and the last two counted as coming from the station list file, plus a
 * shown owner window and plug-in test devices. Several tests serve a station list from a local
 * socket to exercise updating.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include "app/streaming_feature.h"
#include "support/canned_http_server.h"
#include "support/temp_dir.h"
#include "ui/dialogs/audio_io_chooser.h"
#include "ui/dialogs/clip_chooser.h"
#include "ui/dialogs/dialogs_test_support.h"
#include "ui/dialogs/small_dialogs.h"
#include "ui/dialogs/station_chooser.h"
#include "ui/model/station_order.h"

namespace tavo::ui::test {
namespace {

using namespace station_flags;

// The mixed-case names check case-insensitive sorting. The empty name makes that row show its
// server in quotes. Only station 0 has a last-used time, so the others show "never".
class ChooserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = MakeContext();
        Settings& s = ctx->settings;
        const char* names[] = {"Studio B", "", "alpha", "Beta"};
        for (int i = 0; i < 4; ++i) {
            s.Stations[i].Name = names[i];
            s.Stations[i].Server = "host" + std::to_string(i) + ":5004";
        }
        s.Stations[0].LastUsed = StationTime{2026, 1, 0, 5, 10, 30, 0, 0};
        s.StationCount = 4;
        s.SelectedStation = 2;
        // The first two stations count as settings-file stations; rows at index 2 and up are the
        // list-file rows checked for an icon below.
        ctx->active.stationsFromSettingsFile = 2;
        ctx->paths.stationListFile = dir / "servers.txt";
        window.resize(240, 270);
        window.show();
        // The service is built after the window is shown and gets the devices the tests change
        // between calls.
        service = std::make_unique<QtDialogService>(*ctx, &window, &devices);
    }
    void TearDown() override { service.reset(); }

    // Texts of the station list in the order shown.
    static QStringList Shown(QTreeWidget* list) {
        QStringList names;
        for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
        return names;
    }

    tavo::test::TempDir dir;
    std::unique_ptr<AppContext> ctx;
    QWidget window;
    TestDevices devices;
    std::unique_ptr<QtDialogService> service;
};

TEST_F(ChooserTest, DialogsCarryTheirControlIdsTextsAndKinds) {
    StationFetchTask fetch;
    StationChooser station(*ctx, fetch, 0, &window);
    EXPECT_EQ(station.objectName(), "111");
    EXPECT_EQ(station.windowTitle(), "Choose a station");
    ASSERT_NE(Control<QCheckBox>(&station, 1023), nullptr);
    EXPECT_EQ(Control<QCheckBox>(&station, 1023)->text(), "Sort");
    QPushButton* update = Control<QPushButton>(&station, 1031);
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->isCheckable());
    EXPECT_TRUE(update->isHidden());  // no station file address
    QTreeWidget* list = Control<QTreeWidget>(&station, 1029);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->headerItem()->text(0), "Name");
    EXPECT_EQ(list->headerItem()->text(1), "Last used");
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(Control<QPushButton>(&station, 1)->text(), "Ok");
    EXPECT_TRUE(Control<QPushButton>(&station, 1)->isDefault());

    ClipChooser clip(ctx->runState.ClipChooserRect, {}, -1, &window);
    EXPECT_EQ(clip.objectName(), "114");
    EXPECT_EQ(clip.windowTitle(), "Choose a clip");
    EXPECT_NE(Control<QListWidget>(&clip, 40073), nullptr);
    EXPECT_NE(Control<QPushButton>(&clip, 1), nullptr);

    AudioIoChooser io(*ctx, devices, &window);
    EXPECT_EQ(io.objectName(), "160");
    EXPECT_EQ(io.windowTitle(), "Choose audio I/O");
    ASSERT_NE(Control<QTreeWidget>(&io, 1035), nullptr);
    ASSERT_NE(Control<QTreeWidget>(&io, 1036), nullptr);
    EXPECT_EQ(Control<QTreeWidget>(&io, 1035)->headerItem()->text(0), "Input");
    EXPECT_EQ(Control<QTreeWidget>(&io, 1036)->headerItem()->text(0), "Output");

    InputOptionsDialog options(ctx->settings, &window);
    EXPECT_EQ(options.objectName(), "151");
    EXPECT_EQ(options.windowTitle(), "Input options");
    EXPECT_NE(Control<QComboBox>(&options, 1030), nullptr);
    EXPECT_EQ(Control<QPushButton>(&options, 2)->text(), "Cancel");

    EventNameDialog name("Live", &window);
    EXPECT_EQ(name.objectName(), "110");
    ASSERT_NE(Control<QLineEdit>(&name, 1028), nullptr);
    EXPECT_EQ(Control<QLineEdit>(&name, 1028)->text(), "Live");
    EXPECT_NE(name.findChild<QLabel*>()->text().indexOf("Name of this live event:"), -1);

    // Template sizes in dialog units: wider than high where the template is, about 1.5 to
    // 2.5 pixels per unit across.
    EXPECT_GT(station.width(), 127 * 1.2);
    EXPECT_LT(station.width(), 127 * 3);
    // The I/O chooser must be about twice the station chooser's width, with 10 pixels of slack.
    EXPECT_GT(io.width(), 2 * station.width() - 10);
}

TEST_F(ChooserTest, StationChooserOkDoubleClickAndCancel) {
    // Ok returns the selected row's station, whatever its place in the list.
    WhenModal([](QDialog* d) {
        QTreeWidget* list = Control<QTreeWidget>(d, 1029);
        ASSERT_EQ(list->selectedItems().size(), 1);
        EXPECT_EQ(list->selectedItems().front()->text(0), "alpha");
        // With stations unsorted, row 1 is the unnamed station shown as its quoted server. The
        // preselected "alpha" comes from SelectedStation 2.
        EXPECT_EQ(list->topLevelItem(1)->text(0), "\"host1:5004\"");
        EXPECT_EQ(list->topLevelItem(0)->text(1).isEmpty(), false);
        EXPECT_EQ(list->topLevelItem(1)->text(1), "never");
        // Rows are in stored order here, so row 3 is station index 3, which ChooseStation then
        // returns.
        list->setCurrentItem(list->topLevelItem(3));
        QTest::mouseClick(Control<QPushButton>(d, 1), Qt::LeftButton);
    });
    EXPECT_EQ(service->ChooseStation(), 3);

    WhenModal([](QDialog* d) {
        QTreeWidget* list = Control<QTreeWidget>(d, 1029);
        const QPoint at = list->visualItemRect(list->topLevelItem(0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        // A double click accepts the dialog with the clicked row, so the result is station 0
        // without pressing Ok.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    });
    EXPECT_EQ(service->ChooseStation(), 0);

    WhenModal([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_EQ(service->ChooseStation(), -1);
    // After the dialog closes, the service no longer reports an open dialog.
    EXPECT_EQ(service->OpenDialog(), nullptr);
}

TEST_F(ChooserTest, StationListFileRowsCarryTheirIcon) {
    StationFetchTask fetch;
    StationChooser station(*ctx, fetch, 0, &window);
    QTreeWidget* list = Control<QTreeWidget>(&station, 1029);
    // The icon resource may fail to load, so icons are expected only when it does, and then only
    // on list-file rows.
    const bool haveIcon = !ResourceIcon(162).isNull();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        const int index = item->data(0, Qt::UserRole).toInt();
        EXPECT_EQ(!item->icon(0).isNull(), haveIcon && index >= 2) << index;
    }
}

TEST_F(ChooserTest, SortBoxAndHeadersReorderAndAreRemembered) {
    // The sort box starts off even though name-ascending order is set, so the list first shows
    // stored order.
    ctx->runState.StationChooserFlags = kByName | kNameAscending;
    StationFetchTask fetch;
    StationChooser station(*ctx, fetch, 2, &window);
    station.show();
    QTreeWidget* list = Control<QTreeWidget>(&station, 1029);
    QCheckBox* sort = Control<QCheckBox>(&station, 1023);
    EXPECT_FALSE(sort->isChecked());
    EXPECT_EQ(Shown(list), (QStringList{"Studio B", "\"host1:5004\"", "alpha", "Beta"}));

    // Turning sorting on adds kSortOn and orders names case-insensitively, with the quoted server
    // first because `"` sorts before letters: "alpha" precedes "Beta".
    QTest::mouseClick(sort, Qt::LeftButton);
    EXPECT_EQ(ctx->runState.StationChooserFlags, kSortOn | kByName | kNameAscending);
    EXPECT_EQ(Shown(list), (QStringList{"\"host1:5004\"", "alpha", "Beta", "Studio B"}));

    // Emitting the header signal directly stands in for a click; the same column again flips the
    // order to descending.
    emit list->header()->sectionClicked(0);  // same column: Z to A
    EXPECT_EQ(Shown(list), (QStringList{"Studio B", "Beta", "alpha", "\"host1:5004\""}));
    // Only "Studio B" has a last-used time, so it leads when sorting by last use.
    emit list->header()->sectionClicked(1);  // by last use: the used one first
    EXPECT_EQ(ctx->runState.StationChooserFlags & (kByName | kByLastUse), kByLastUse);
    EXPECT_EQ(Shown(list).front(), "Studio B");
    // The selection stays with its station.
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front()->text(0), "alpha");
}

TEST_F(ChooserTest, PlacementIsSavedAndRestored) {
    WhenModal([](QDialog* d) {
        d->move(40, 30);
        d->resize(300, 420);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    service->ChooseStation();
    const ChooserRect saved = ctx->runState.StationChooserRect;
    // The placement is saved even when the dialog is dismissed with Escape.
    EXPECT_EQ(saved, (ChooserRect{40, 30, 300, 420}));

    QRect opened;
    QRect listGeometry;
    QRect okGeometry;
    WhenModal([&](QDialog* d) {
        opened = QRect(d->pos(), d->size());
        listGeometry = Control<QTreeWidget>(d, 1029)->geometry();
        okGeometry = Control<QPushButton>(d, 1)->geometry();
        d->reject();
    });
    service->ChooseStation();
    EXPECT_EQ(opened, QRect(40, 30, 300, 420));
    // The list takes the width and reaches to 12 pixels above "Ok", which sits 4 pixels up.
    EXPECT_EQ(listGeometry.width(), 300);
    // Ok's bottom edge is 4 pixels above the dialog's 420-pixel height, and the list ends 12
    // pixels above Ok's top.
    EXPECT_EQ(okGeometry.bottom() + 1, 420 - 4);
    EXPECT_EQ(listGeometry.bottom() + 1, 420 - okGeometry.height() - 12);
    EXPECT_EQ(okGeometry.left(), (300 - okGeometry.width()) / 2);

    // Beyond the screen: forgotten, the dialog opens where it would the first time.
    const QRect desk = QGuiApplication::primaryScreen()->virtualGeometry();
    // The virtual geometry spans all screens, so 50 pixels past its right edge is on none of them.
    ctx->runState.ClipChooserRect = {desk.right() + 50, 10, 300, 300};
    WhenModal([&](QDialog* d) {
        opened = QRect(d->pos(), d->size());
        d->reject();
    });
    service->ChooseClip();
    EXPECT_NE(opened.topLeft(), QPoint(desk.right() + 50, 10));
    EXPECT_NE(opened.size(), QSize(300, 300));
    EXPECT_NE(ctx->runState.ClipChooserRect.left, desk.right() + 50);
}

TEST_F(ChooserTest, UpdateFromAnUnreachableServerKeepsTheList) {
    // Port 1 on loopback gives a refused connection. `no_proxy=*` keeps the download off any proxy
    // set in the environment.
    ctx->settings.StationFileUrl = "127.0.0.1:1/servers.txt";
    ::setenv("no_proxy", "*", 1);
    bool sawError = false;
    bool timerRan = false;
    WhenModal([&](QDialog* d) {
        QPushButton* update = Control<QPushButton>(d, 1031);
        ASSERT_TRUE(update->isVisible());
        // The window goes on while the download runs.
        QTimer::singleShot(1, [&] { timerRan = true; });
        QTest::mouseClick(update, Qt::LeftButton);
        EXPECT_TRUE(update->isChecked());
        // Passing the chooser as `over` makes this wait for the message box that opens on top of
        // it, not the chooser itself.
        WhenModal(
            [&, d, update](QDialog* box) {
                auto* message = qobject_cast<QMessageBox*>(box);
                ASSERT_NE(message, nullptr);
                sawError = message->text() == "Can not connect to server";
                EXPECT_EQ(message->windowTitle(), "Error");
                message->accept();
                // Checked 50 ms after the box closes: the update button is released and the failed
                // download left all four rows.
                QTimer::singleShot(50, d, [d, update] {
                    EXPECT_FALSE(update->isChecked());
                    EXPECT_EQ(Control<QTreeWidget>(d, 1029)->topLevelItemCount(), 4);
                    d->reject();
                });
            },
            d);
    });
    EXPECT_EQ(service->ChooseStation(), -1);
    EXPECT_TRUE(sawError);
    EXPECT_TRUE(timerRan);
    // A failed update changes no stations.
    EXPECT_EQ(ctx->settings.StationCount, 4);
}

TEST_F(ChooserTest, UpdateReadsTheNewListAndKeepsLastUseByName) {
    // "Beta" holds a last-used time; the new list spells it "BETA". After the update, the time
    // sits at index 2 with the row of the same name, and index 3, now "Gamma", has none. So names
    // match case-insensitively and times follow names, not slots.
    ctx->settings.Stations[3].LastUsed = StationTime{2026, 2, 0, 2, 8, 0, 0, 0};
    // The header row is not a station, so the 3 listed stations plus the 2 settings-file ones make
    // 5.
    const std::string body =
        "profile,Server,Protocol,Encoder,\r\n"
        "BETA,new1:5004,rtp,MP2,\r\n"
        "Gamma,new2:5004,rtp,MP2,\r\n"
        "Delta,new3:5004,rtp,MP2,\r\n";
    tavo::test::CannedServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ctx->settings.StationFileUrl = "127.0.0.1:" + std::to_string(server.port()) + "/list";
    ::setenv("no_proxy", "*", 1);
    QStringList shown;
    WhenModal([&](QDialog* d) {
        QTest::mouseClick(Control<QPushButton>(d, 1031), Qt::LeftButton);
        auto* chooser = static_cast<StationChooser*>(d);
        // The new list fills visibly, then the box is released.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chooser->updating(); }, 10000));
        shown = Shown(Control<QTreeWidget>(d, 1029));
        d->reject();
    });
    service->ChooseStation();
    EXPECT_EQ(ctx->settings.StationCount, 5);
    EXPECT_EQ(shown, (QStringList{"Studio B", "\"host1:5004\"", "BETA", "Gamma", "Delta"}));
    EXPECT_EQ(ctx->settings.Stations[2].LastUsed.year, 2026);
    EXPECT_EQ(ctx->settings.Stations[2].LastUsed.month, 2);
    EXPECT_EQ(ctx->settings.Stations[3].LastUsed.year, 0);
}

TEST_F(ChooserTest, AnUpdateHoldsTheChooserUntilTheProgramCloses) {
    // A server that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ctx->settings.StationFileUrl = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
    ::setenv("no_proxy", "*", 1);
    bool heldByUpdate = false;
    WhenModal([&](QDialog* d) {
        QTest::mouseClick(Control<QPushButton>(d, 1031), Qt::LeftButton);
        // The first reject is refused while the download runs, so the dialog stays visible. After
        // RequestClose, the second reject closes it.
        QTest::qWait(50);
        d->reject();
        heldByUpdate = d->isVisible();
        ctx->loop.RequestClose();
        d->reject();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(service->ChooseStation(), -1);
    EXPECT_TRUE(heldByUpdate);
    // Under 5 s shows that the chooser did not wait for the hanging download to end.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(ctx->settings.StationCount, 4);
    // Closing: no further dialog opens, and the service goes without waiting for the download.
    EXPECT_EQ(service->ChooseStation(), -1);
    service.reset();
    EXPECT_LT(clock.elapsed(), 5000);
    ::close(listener);
}

TEST_F(ChooserTest, ASecondChooserIsRefusedWhileOneIsOpen) {
    // 99 shows whether the nested call returned; -1 means a second chooser was refused while the
    // clip chooser was open.
    int inner = 99;
    WhenModal([&](QDialog* d) {
        inner = service->ChooseStation();
        d->reject();
    });
    service->ChooseClip();
    EXPECT_EQ(inner, -1);
}

TEST_F(ChooserTest, ClipChooserReturnsTheChosenTake) {
    // Take 1 is playing, so it is preselected. A take with a note is listed by its note, here
    // "Interview".
    struct Clips : ClipSource {
        std::vector<ClipTake> Takes() const override {
            return {{"Take 1", ""}, {"Take 2", "Interview"}, {"Take 3", ""}};
        }
        int PlayingTake() const override { return 1; }
    } clips;
    service->SetClipSource(&clips);
    WhenModal([](QDialog* d) {
        QListWidget* list = Control<QListWidget>(d, 40073);
        EXPECT_EQ(list->currentRow(), 1);
        EXPECT_EQ(list->item(1)->text(), "Interview");
        list->setCurrentRow(2);
        QTest::mouseClick(Control<QPushButton>(d, 1), Qt::LeftButton);
    });
    EXPECT_EQ(service->ChooseClip(), 2);
    WhenModal([](QDialog* d) {
        QListWidget* list = Control<QListWidget>(d, 40073);
        emit list->itemDoubleClicked(list->item(0));
    });
    EXPECT_EQ(service->ChooseClip(), 0);
    WhenModal([](QDialog* d) { d->reject(); });
    EXPECT_EQ(service->ChooseClip(), -1);
    // Detaches the stack object before it goes out of scope at the end of the test.
    service->SetClipSource(nullptr);
}

TEST_F(ChooserTest, AudioIoListsVirtualDevicesAndFollowsPlugging) {
    devices.capture = {{"tone:1000", "test tone"}, {"null", ""}, {"file:/tmp/in.wav", ""}};
    devices.playback = {{"null", ""}, {"Default", ""}};
    ctx->settings.AllowAudioIoChange = 1;
    ctx->settings.InputDeviceName = "tone:1000";
    const QIcon marker = ResourceIcon(161);
    WhenModal([&](QDialog* d) {
        QTreeWidget* in = Control<QTreeWidget>(d, 1035);
        QTreeWidget* out = Control<QTreeWidget>(d, 1036);
        QStringList texts;
        for (int i = 0; i < in->topLevelItemCount(); ++i) texts << in->topLevelItem(i)->text(0);
        // Capture devices are listed sorted by name, not in the order the source gives them. The
        // device named in InputDeviceName is preselected and marked with the icon.
        EXPECT_EQ(texts, (QStringList{"file:/tmp/in.wav", "null", "tone:1000"}));
        ASSERT_EQ(in->selectedItems().size(), 1);
        EXPECT_EQ(in->selectedItems().front()->text(0), "tone:1000");
        EXPECT_EQ(!in->selectedItems().front()->icon(0).isNull(), !marker.isNull());
        EXPECT_TRUE(out->selectedItems().isEmpty());
        EXPECT_TRUE(in->hasFocus() || !d->isActiveWindow());

        // A device plugged in shows up within the 250 ms check.
        devices.playback.push_back({"hw:CARD=USB,DEV=0", "USB audio"});
        // Output rows sort as "Default", the USB device, "null", so row 2 is "null" once the
        // plugged device appears.
        EXPECT_TRUE(QTest::qWaitFor([&] { return out->topLevelItemCount() == 3; }, 2000));
        out->setCurrentItem(out->topLevelItem(2));
        EXPECT_EQ(out->topLevelItem(2)->text(0), "null");
        QTest::mouseClick(Control<QPushButton>(d, 1), Qt::LeftButton);
    });
    service->ChooseAudioIo();
    const Settings& s = ctx->settings;
    EXPECT_EQ(s.InputDeviceName, "tone:1000");
    EXPECT_EQ(s.InputDevice, 0);
    EXPECT_EQ(s.OutputDeviceName, "null");
    EXPECT_EQ(s.OutputDevice, 0);
    EXPECT_EQ(ctx->active.waveOutputDevice, 0);

    // Cancel changes nothing.
    WhenModal([](QDialog* d) {
        QTreeWidget* out = Control<QTreeWidget>(d, 1036);
        out->setCurrentItem(out->topLevelItem(0));
        QTest::keyClick(d, Qt::Key_Escape);
    });
    service->ChooseAudioIo();
    EXPECT_EQ(s.OutputDeviceName, "null");
}

// With the driver host, ports are offered in pairs: four playback ports give two rows. The saved
// name "playback_3 , playback_4" selects pair index 1, and choosing input pair 0 stores its two
// port names joined with " , ".
TEST_F(ChooserTest, AudioIoWithTheDriverHostListsPortPairs) {
    ctx->settings.iUseASIO = 1;
    ctx->settings.AsioDriverName = "studio";
    ctx->settings.OutputDeviceName = "system:playback_3 , system:playback_4";
    devices.jackInputs = {"system:capture_1", "system:capture_2"};
    devices.jackOutputs = {"system:playback_1", "system:playback_2", "system:playback_3",
                           "system:playback_4"};
    WhenModal([&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Choose audio I/O. ASIO driver: studio");
        QTreeWidget* out = Control<QTreeWidget>(d, 1036);
        ASSERT_EQ(out->topLevelItemCount(), 2);
        ASSERT_EQ(out->selectedItems().size(), 1);
        EXPECT_EQ(out->selectedItems().front()->data(0, Qt::UserRole).toInt(), 1);
        QTreeWidget* in = Control<QTreeWidget>(d, 1035);
        in->setCurrentItem(in->topLevelItem(0));
        QTest::mouseClick(Control<QPushButton>(d, 1), Qt::LeftButton);
    });
    service->ChooseAudioIo();
    EXPECT_EQ(devices.askedDriver, "studio");
    EXPECT_EQ(ctx->settings.InputDeviceName, "system:capture_1 , system:capture_2");
    EXPECT_EQ(ctx->settings.InputDevice, 0);
    EXPECT_EQ(ctx->settings.OutputDevice, 1);
}

TEST_F(ChooserTest, InputOptionsSelectsAProfile) {
    Settings& s = ctx->settings;
    s.EqProfiles[0].name = "Voice";
    s.EqProfiles[1].name = "Music";
    s.EqProfiles[1].enabled = 1;
    s.EqProfiles[1].overallGain = 3;
    s.SelectedEqProfile = "Voice";
    WhenModal([](QDialog* d) {
        QComboBox* box = Control<QComboBox>(d, 1030);
        // Five entries, with an unnamed profile shown as "EQ" plus its number. Choosing "Music"
        // copies its enabled flag and overall gain into the settings.
        EXPECT_EQ(box->count(), 5);
        EXPECT_EQ(box->itemText(2), "EQ2");
        EXPECT_EQ(box->currentText(), "Voice");
        box->setCurrentIndex(1);
        QTest::mouseClick(Control<QPushButton>(d, 1), Qt::LeftButton);
    });
    service->InputOptions();
    EXPECT_EQ(s.SelectedEqProfile, "Music");
    EXPECT_EQ(s.EqEnabled, 1);
    EXPECT_EQ(s.OverallGain, 3);

    WhenModal([](QDialog* d) {
        Control<QComboBox>(d, 1030)->setCurrentIndex(0);
        // Cancel leaves the selected profile as it was.
        QTest::mouseClick(Control<QPushButton>(d, 2), Qt::LeftButton);
    });
    service->InputOptions();
    EXPECT_EQ(s.SelectedEqProfile, "Music");
}

TEST_F(ChooserTest, EventNameIsCutAtACharacterBoundaryAndRetitles) {
    auto streaming = std::make_unique<CountingStreaming>();
    CountingStreaming* counter = streaming.get();
    ctx->features.streaming = std::move(streaming);
    // The name counts characters, as tavoctl title does: 300 two-byte characters keep their
    // first 253, none split.
    QString typed;
    // Each U+00E9 is two bytes in UTF-8, so 300 of them are 600 bytes, and the 253 kept characters
    // are 506 bytes.
    for (int i = 0; i < 300; ++i) typed += QChar(0x00E9);
    WhenModal([&](QDialog* d) {
        QLineEdit* edit = Control<QLineEdit>(d, 1028);
        EXPECT_TRUE(edit->hasFocus() || !d->isActiveWindow());
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    std::string name = "Name this live event.";
    EXPECT_TRUE(service->NameLiveEvent(name));
    EXPECT_EQ(name.size(), 253u * 2);
    EXPECT_EQ(QString::fromUtf8(name.data(), static_cast<int>(name.size())).size(), 253);
    EXPECT_EQ(name, EventNameFromDialog(typed.toStdString()));
    EXPECT_EQ(ctx->active.eventName, name);
    // One accepted rename asks for exactly one title update; the cancelled one below asks for none
    // and returns false with the string untouched.
    EXPECT_EQ(counter->titleChanges, 1);

    WhenModal([](QDialog* d) {
        Control<QLineEdit>(d, 1028)->setText("Other");
        QTest::mouseClick(Control<QPushButton>(d, 2), Qt::LeftButton);
    });
    std::string kept = "Morning show";
    EXPECT_FALSE(service->NameLiveEvent(kept));
    EXPECT_EQ(kept, "Morning show");
    EXPECT_EQ(counter->titleChanges, 1);
}

}  // namespace
}  // namespace tavo::ui::test
