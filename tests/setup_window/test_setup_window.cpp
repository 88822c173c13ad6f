// The configuration window driven through its real widgets: a value typed or picked on a page,
// "Save and exit", the value in the file as tavoctl reads it, and the same value shown by a
// new window on that file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/settings_file.h"
#include "integration/process.h"
#include "platform/control_socket.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "setup/model/setup_session.h"
#include "setup/setup_window.h"
#include "support/temp_dir.h"

namespace tavo::setup {
namespace {

// Answers the window's questions from a list and keeps its messages.
class AnsweringDialogs : public SetupDialogs {
  public:
    // Records every file question, then hands out the next queued answer. An empty queue answers
    // std::nullopt.
    std::optional<std::string> Choose(const platform::FileChoice& choice) override {
        asked.push_back(choice);
        if (answers.empty())
            return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    // Keeps each message as "title: text" and ignores the flag. Tests match on prefixes such as
    // "Error: ".
    void ShowMessage(const std::string& text, const std::string& title, bool) override {
        messages.push_back(title + ": " + text);
    }
    std::deque<std::optional<std::string>> answers;
    std::vector<platform::FileChoice> asked;
    std::vector<std::string> messages;
};

// Each test gets its own TempDir. The program path and user config folder both point inside it, so
// the settings file resolves to studio.sup there.
class SetupWindowTest : public ::testing::Test {
  public:
    void SetUp() override {
        PathEnvironment env;
        env.programFile = tmp / "bin/tavo-studio-setup";
        env.userConfigHome = tmp / "config/";
        env.currentFolder = tmp.path();
        std::filesystem::create_directories(tmp / "bin");
        std::filesystem::create_directories(tmp / "config");
        paths = ResolveSettingsPaths(tmp / "studio.sup", env);
        // Fixed device lists and one JACK server, "studio". Its channels are
        // "studio:capture_1"/"studio:capture_2" and the matching playback pair, which the JACK row
        // expects to see.
        pageEnv.captureDevices = {"default"};
        pageEnv.playbackDevices = {"default"};
        pageEnv.jackServers = {"studio"};
        pageEnv.serverChannels = [](const std::string& server, std::vector<std::string>& in,
                                    std::vector<std::string>& out) {
            in = {server + ":capture_1", server + ":capture_2"};
            out = {server + ":playback_1", server + ":playback_2"};
            return true;
        };
        pageEnv.netInterfaces = {"Default"};
        pageEnv.serverViews = {"Off", "Default"};
    }

    // A settings file prepared by `adjust` on the default stations.
    void WriteSettings(const std::function<void(Settings&)>& adjust) {
        // Starts from the default stations with station 0 selected. An ASSERT failure here returns
        // only from this helper, not from the calling test.
        auto s = std::make_unique<Settings>();
        InstallDefaultStations(*s, 1, 2);
        s->SelectedStation = 0;
        if (adjust)
            adjust(*s);
        ASSERT_TRUE(SaveSettings(*s, paths.settingsFile));
    }

    // Opens a window on the file, as the program does at start.
    void Open() {
        // The old window is destroyed first because it was built on the Settings and RunState
        // about to be replaced.
        window.reset();
        settings = std::make_unique<Settings>();
        runState = std::make_unique<RunState>();
        std::string message;
        const LoadOutcome outcome = LoadSetup(*settings, *runState, paths, message);
        // A newly created file is accepted as well as a loaded one.
        ASSERT_TRUE(outcome == LoadOutcome::kLoaded || outcome == LoadOutcome::kCreated) << message;
        window = std::make_unique<SetupWindow>(*settings, *runState, paths, pageEnv, dialogs);
        window->show();
    }

    // Looks up a control by its id and casts it. It yields null, and records a failure, if the id
    // is missing or the widget is of another type.
    template <typename W>
    W* Widget(const std::string& id) {
        auto* w = qobject_cast<W*>(window->ControlWidget(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }

    // Clears the field with select-all and Delete, then sends real key presses, so the line edit's
    // own key handling and signals run.
    void Type(const std::string& id, const std::string& text) {
        auto* e = Widget<QLineEdit>(id);
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, QString::fromStdString(text));
    }

    // setCurrentIndex does not emit activated, which Qt sends only for user picks. The signal is
    // emitted here so the window's handlers run.
    void Pick(const std::string& id, const std::string& entry) {
        auto* b = Widget<QComboBox>(id);
        const int i = b->findText(QString::fromStdString(entry));
        ASSERT_GE(i, 0) << id << " has no " << entry;
        b->setCurrentIndex(i);
        emit b->activated(i);
    }

    void Click(const std::string& id) {
        QWidget* w = window->ControlWidget(id);
        ASSERT_NE(w, nullptr) << id;
        // Clicks 8 pixels from the left edge at half height rather than at the widget's center.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
    }

    // Runs the external settings tool's "settings show" on the saved file and parses its output.
    // The parse throws nothing; bad output yields a discarded value that callers check with
    // is_discarded.
    nlohmann::json Show() {
        auto [code, out] =
            test::RunCommand({TAVOCTL_BIN, "settings", "show", paths.settingsFile}, {});
        EXPECT_EQ(code, 0) << out;
        return nlohmann::json::parse(out, nullptr, false);
    }

    test::TempDir tmp;
    SettingsPaths paths;
    PageEnvironment pageEnv;
    AnsweringDialogs dialogs;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<RunState> runState;
    std::unique_ptr<SetupWindow> window;
};

TEST_F(SetupWindowTest, WindowMenuTabsAndScrolling) {
    WriteSettings({});
    Open();
    // The window's size is fixed: minimum equals maximum.
    EXPECT_EQ(window->windowTitle().toStdString(), "Tavo Studio setup: studio.sup");
    EXPECT_EQ(window->size(), QSize(640, 720));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    std::vector<std::string> entries;
    for (QAction* a : window->menuBar()->actions()[0]->menu()->actions())
        entries.push_back(a->text().toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Import station list (*.csv)",
                                                 "Export station list (*.csv)",
                                                 "Analyze logfile (*.txt)", "Save as...",
                                                 "Save and Go Live", "Save and exit", "Cancel"}));
    std::vector<std::string> tabs;
    for (int i = 0; i < window->tabBar()->count(); ++i)
        tabs.push_back(window->tabBar()->tabText(i).toStdString());
    EXPECT_EQ(tabs, (std::vector<std::string>{"New Project", "Stations1", "Stations2", "RTP/UDP",
                                              "SIP", "Play", "I/O", "Options"}));
    EXPECT_EQ(window->scrollArea()->verticalScrollBar()->singleStep(), 8);
    // Page Up from the first tab wraps to the last, Page Down back to the first.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_PageUp);
    EXPECT_EQ(window->CurrentPage(), Page::Options);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    EXPECT_EQ(window->CurrentPage(), Page::NewProject);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    EXPECT_EQ(window->CurrentPage(), Page::Stations1);
    EXPECT_EQ(window->tabBar()->currentIndex(), 1);
}

// prepare adjusts the file before opening, edit works on the page, stored checks the saved JSON,
// and shown checks a window reopened on that file.
struct Row {
    const char* name;
    Page page;
    std::function<void(Settings&)> prepare;
    std::function<void(SetupWindowTest&)> edit;
    std::function<void(const nlohmann::json&)> stored;
    std::function<void(SetupWindowTest&)> shown;
};

std::vector<Row> Rows() {
    auto station = [](const nlohmann::json& j, int i) { return j["Stations"][i]; };
    // Jitter is typed in ms and stored in 10 ms units: 1234 is stored as 123 and shown as 1230.
    // 2500 is stored as 200 and shown as 2000, and a TTL of 300 is stored as 255.
    return {
        {"Jitter1234",
         Page::RtpUdp,
         {},
         [](auto& t) { t.Type("jitter", "1234"); },
         [](const auto& j) { EXPECT_EQ(j["Jitter10ms"], 123); },
         [](auto& t) { EXPECT_EQ(t.template Widget<QLineEdit>("jitter")->text(), "1230"); }},
        {"Jitter2500",
         Page::RtpUdp,
         {},
         [](auto& t) { t.Type("jitter", "2500"); },
         [](const auto& j) { EXPECT_EQ(j["Jitter10ms"], 200); },
         [](auto& t) { EXPECT_EQ(t.template Widget<QLineEdit>("jitter")->text(), "2000"); }},
        {"Ttl300",
         Page::RtpUdp,
         {},
         [](auto& t) { t.Type("ttl", "300"); },
         [](const auto& j) { EXPECT_EQ(j["Ttl"], 255); },
         [](auto& t) { EXPECT_EQ(t.template Widget<QLineEdit>("ttl")->text(), "255"); }},
        {"RtpPort50000",
         Page::RtpUdp,
         {},
         [](auto& t) { t.Type("rtpPort", "50000"); },
         [](const auto& j) { EXPECT_EQ(j["RtpPort"], 50000); },
         [](auto& t) { EXPECT_EQ(t.template Widget<QLineEdit>("rtpPort")->text(), "50000"); }},
        {"JackServerInPlaceOfDevices",
         Page::Io,
         {},
         [](auto& t) {
             // The control button stays hidden until a server is picked. It then appears but is
             // disabled, and the audio buffer field is hidden.
             auto* label = qobject_cast<QLabel*>(t.window->ControlWidget("jackServer.label"));
             ASSERT_NE(label, nullptr);
             EXPECT_EQ(label->text(), "JACK");
             EXPECT_FALSE(t.window->ControlWidget("jackControl")->isVisible());
             t.Pick("jackServer", "studio");
             auto* control = t.template Widget<QPushButton>("jackControl");
             EXPECT_EQ(control->text(), "JACK Control Panel");
             EXPECT_TRUE(control->isVisible());
             EXPECT_FALSE(control->isEnabled());  // no qjackctl offered
             EXPECT_FALSE(t.window->ControlWidget("audioBuffer")->isVisible());
             // The mode of the JACK host goes to studio.ini beside the run state.
             auto* lowLatency = t.template Widget<QCheckBox>("lowLatency");
             EXPECT_TRUE(lowLatency->isEnabled());
             EXPECT_FALSE(lowLatency->isChecked());
             lowLatency->click();
         },
         [](const auto& j) {
             // The picked JACK server is stored in the iUseASIO and AsioDriverName keys.
             EXPECT_EQ(j["iUseASIO"], 1);
             EXPECT_EQ(j["AsioDriverName"], "studio");
         },
         [](auto& t) {
             EXPECT_EQ(t.template Widget<QComboBox>("jackServer")->currentText(), "studio");
             EXPECT_EQ(t.template Widget<QComboBox>("inputDevice")->currentText(),
                       "studio:capture_1 , studio:capture_2");
             EXPECT_TRUE(t.window->ControlWidget("jackControl")->isVisible());
             EXPECT_TRUE(t.template Widget<QCheckBox>("lowLatency")->isChecked());
         }},
        {"AacLc128ToMp2", Page::Stations1,
         [](Settings& s) {
             // Switching from AAC LC index 10 to MP2 must land on MP2 index 7; both are 128000 in
             // the bitrate cases.
             s.Stations[0].Protocol = 32;
             s.Stations[0].Codec = 2;
             s.Stations[0].BitrateIndex = 10;
             s.Stations[0].Channels = 2;
         },
         [](auto& t) { t.Pick("outputFormat", "MP2"); },
         [station](const auto& j) {
             EXPECT_EQ(station(j, 0)["Codec"], 0);
             EXPECT_EQ(station(j, 0)["BitrateIndex"], 7);
         },
         [](auto& t) {
             EXPECT_EQ(t.template Widget<QComboBox>("bitrate")->currentText(), "128");
             EXPECT_EQ(t.template Widget<QComboBox>("outputFormat")->currentText(), "MP2");
         }},
        {"SipDefaultUser",
         Page::Stations1,
         {},
         [](auto& t) {
             // The SIP choice is a child radio button named "protocol.SIP" inside the protocol
             // control. Choosing it stores Protocol 34.
             auto* sip = t.window->ControlWidget("protocol")
                             ->template findChild<QRadioButton*>("protocol.SIP");
             ASSERT_NE(sip, nullptr);
             QTest::mouseClick(sip, Qt::LeftButton, {}, QPoint(8, sip->height() / 2));
             EXPECT_TRUE(t.window->ControlWidget("defaultUser")->isVisible());
             t.Click("defaultUser");
         },
         [station](const auto& j) {
             EXPECT_EQ(station(j, 0)["Protocol"], 34);
             EXPECT_EQ(station(j, 0)["User"], "Default user");
         },
         [](auto& t) {
             EXPECT_TRUE(t.template Widget<QCheckBox>("defaultUser")->isChecked());
             EXPECT_FALSE(t.window->ControlWidget("user")->isVisible());
             EXPECT_FALSE(t.window->ControlWidget("password")->isVisible());
         }},
        {"ThousandStationsOfferNoNew", Page::Stations1,
         [](Settings& s) {
             // With all kMaxStations slots in use, "New" is missing from the list. Deleting one
             // station brings it back and saves kMaxStations - 1.
             for (int i = 0; i < kMaxStations; ++i)
                 s.Stations[static_cast<size_t>(i)].Name = "S" + std::to_string(i);
             s.StationCount = kMaxStations;
         },
         [](auto& t) {
             EXPECT_EQ(t.template Widget<QComboBox>("profile")->findText("New"), -1);
             t.Pick("profile", "Delete");
             EXPECT_GE(t.template Widget<QComboBox>("profile")->findText("New"), 0);
         },
         [](const auto& j) { EXPECT_EQ(j["StationCount"], kMaxStations - 1); },
         [](auto& t) { EXPECT_GE(t.template Widget<QComboBox>("profile")->findText("New"), 0); }},
        {"DeletingTheLastShowsTheOneBefore", Page::Stations1,
         [](Settings& s) { s.SelectedStation = s.StationCount - 1; },
         [](auto& t) {
             // The default table has 6 stations and the last, index 5, is selected. After Delete,
             // 5 stations remain and index 4 is shown and saved as SelectedStation.
             const int count = t.settings->StationCount;
             const std::string before = t.settings->Stations[static_cast<size_t>(count - 2)].Name;
             EXPECT_EQ(t.template Widget<QComboBox>("profile")->currentIndex(), count - 1);
             t.Pick("profile", "Delete");
             EXPECT_EQ(t.template Widget<QComboBox>("profile")->currentText().toStdString(),
                       before);
         },
         [](const auto& j) {
             EXPECT_EQ(j["StationCount"], 5);
             EXPECT_EQ(j["SelectedStation"], 4);
         },
         [](auto& t) { EXPECT_EQ(t.template Widget<QComboBox>("profile")->currentIndex(), 4); }},
    };
}

// Joins the fixture with a Row parameter so each table row runs as its own test.
class SetupRowTest : public SetupWindowTest, public ::testing::WithParamInterface<Row> {};

// Order matters: edit and save close the window, the external tool reads the file, then a new
// window must show the saved value.
TEST_P(SetupRowTest, EditSaveShowAndShowAgain) {
    const Row& row = GetParam();
    WriteSettings(row.prepare);
    Open();
    window->ShowTab(static_cast<int>(row.page));
    row.edit(*this);
    ASSERT_TRUE(window->SaveAndExit()) << ::testing::PrintToString(dialogs.messages);
    EXPECT_FALSE(window->isVisible());
    const nlohmann::json j = Show();
    ASSERT_FALSE(j.is_discarded());
    row.stored(j);
    Open();
    window->ShowTab(static_cast<int>(row.page));
    row.shown(*this);
}

INSTANTIATE_TEST_SUITE_P(Table, SetupRowTest, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// A name typed into the profile box is committed to station 0 when another station is picked, and
// list entry 0 shows it.
TEST_F(SetupWindowTest, TypedNameSurvivesAPickFromTheList) {
    WriteSettings({});
    Open();
    window->ShowTab(static_cast<int>(Page::Stations1));
    auto* profile = Widget<QComboBox>("profile");
    profile->lineEdit()->selectAll();
    QTest::keyClicks(profile->lineEdit(), "Studio B");
    Pick("profile", settings->Stations[1].Name);
    EXPECT_EQ(settings->Stations[0].Name, "Studio B");
    EXPECT_EQ(Widget<QComboBox>("profile")->currentIndex(), 1);
    EXPECT_EQ(Widget<QComboBox>("profile")->itemText(0), "Studio B");
    window->Cancel();
}

// Port 70000 is refused with the 1 to 65535 range. The window stays open, the file keeps 5004, and
// Cancel then closes it.
TEST_F(SetupWindowTest, RefusedPortKeepsTheWindowOpenWithTheOldValue) {
    WriteSettings([](Settings& s) { s.RtpPort = 5004; });
    Open();
    window->ShowTab(static_cast<int>(Page::RtpUdp));
    Type("rtpPort", "70000");
    EXPECT_FALSE(window->SaveAndExit());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].find("1 to 65535"), std::string::npos) << dialogs.messages[0];
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Show()["RtpPort"], 5004);
    window->Cancel();
    EXPECT_FALSE(window->isVisible());
}

// The settings file is moved aside and a folder with a child takes its path, so every save fails.
// Each of the three attempts adds one message, and the edit stays in memory and on screen.
TEST_F(SetupWindowTest, FailedSaveShowsWhyAndKeepsFileAndEdits) {
    WriteSettings({});
    const std::string before = test::ReadFileBytes(paths.settingsFile);
    Open();
    window->ShowTab(static_cast<int>(Page::RtpUdp));
    Type("ttl", "12");
    // The settings file has become a folder's name: nothing can replace it.
    std::filesystem::rename(paths.settingsFile, tmp / "saved.sup");
    std::filesystem::create_directories(paths.settingsFile + "/x");
    EXPECT_FALSE(window->SaveAndExit());
    EXPECT_FALSE(window->SaveAndGoLive());
    window->close();  // closing saves too, and fails the same way
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(dialogs.messages.size(), 3u);
    EXPECT_EQ(dialogs.messages[0].rfind(
                  "Error: Can not save the settings to " + paths.settingsFile + ":\n", 0),
              0u)
        << dialogs.messages[0];
    EXPECT_EQ(settings->Ttl, 12);  // the edit is kept
    EXPECT_EQ(Widget<QLineEdit>("ttl")->text(), "12");
    std::filesystem::remove_all(paths.settingsFile);
    std::filesystem::rename(tmp / "saved.sup", paths.settingsFile);
    // Once the original is restored, it must be byte-identical to the file before the failed
    // saves, and a normal save must then succeed.
    EXPECT_EQ(test::ReadFileBytes(paths.settingsFile), before);
    ASSERT_TRUE(window->SaveAndExit());
    EXPECT_EQ(Show()["Ttl"], 12);
}

TEST_F(SetupWindowTest, ImportAndExportThroughTheMenu) {
    WriteSettings({});
    Open();
    const std::string csv = tmp / "list.csv";
    // Queues the answer to the export's file question.
    dialogs.answers = {csv};
    window->ExportStations();
    ASSERT_EQ(dialogs.asked.back().title, "Export server list");
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0];
    // A file without stations leaves the table and says so.
    test::WriteFileBytes(tmp / "empty.csv", "");
    const int count = settings->StationCount;
    dialogs.answers = {tmp / "empty.csv"};
    // Importing switches to the Stations1 page. The empty file produces one message and leaves
    // StationCount unchanged.
    window->ImportStations();
    EXPECT_EQ(window->CurrentPage(), Page::Stations1);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].find("No stations found in"), std::string::npos);
    EXPECT_EQ(settings->StationCount, count);
    // Re-importing the window's own export keeps the same count and selects the first station.
    dialogs.answers = {csv};
    window->ImportStations();
    EXPECT_EQ(settings->StationCount, count);
    EXPECT_EQ(Widget<QComboBox>("profile")->currentIndex(), 0);
    // Exporting into a missing folder adds a second message that names the path.
    dialogs.answers = {tmp / "nowhere/list.csv"};
    window->ExportStations();
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_NE(dialogs.messages[1].find("nowhere/list.csv"), std::string::npos)
        << dialogs.messages[1];
    window->Cancel();
}

// XDG_RUNTIME_DIR, XDG_CONFIG_HOME and DISPLAY are changed so the started program uses this test's
// folders and runs without a display.
TEST_F(SetupWindowTest, SaveAndGoLiveStartsTheCodecWhichClosesTheWindow) {
    // The codec finds this window's socket in the folder of this test, and runs headless.
    const std::string run = tmp / "run";
    ::mkdir(run.c_str(), 0700);
    // The prior runtime folder and display are saved so they can be restored at the end.
    const std::string oldRun = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
    const std::string oldDisplay = qEnvironmentVariable("DISPLAY").toStdString();
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    ::unsetenv("DISPLAY");
    // Save and Go Live starts the program found in this folder.
    paths.programFolder = platform::FolderOf(TAVO_STUDIO_BIN);
    WriteSettings([](Settings& s) {
        s.GoLiveAtStart = 0;
        s.AllowMultipleInstances = 0;
    });
    Open();
    // Opens the window's control endpoint, through which the started program closes it.
    ASSERT_TRUE(window->ListenAsInstance());
    window->ShowTab(static_cast<int>(Page::RtpUdp));
    Type("ttl", "33");
    ASSERT_TRUE(window->SaveAndGoLive()) << ::testing::PrintToString(dialogs.messages);
    EXPECT_TRUE(window->isVisible());  // stays open until the codec closes it
    EXPECT_EQ(Show()["Ttl"], 33);
    // Waits up to 20 s for the window to be hidden and 10 s for the "TavoStudio" endpoint. It then
    // sends WM_CLOSE and waits up to 15 s for the endpoint to go, so no process outlives the test.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, 20000));
    EXPECT_TRUE(
        QTest::qWaitFor([] { return platform::ControlEndpointExists("TavoStudio"); }, 10000));
    platform::ControlMessage close;
    close.msg = WM_CLOSE;
    platform::SendControlMessage("TavoStudio", close, 1000);
    EXPECT_TRUE(
        QTest::qWaitFor([] { return !platform::ControlEndpointExists("TavoStudio"); }, 15000));
    // The window is destroyed before the environment is restored.
    window.reset();
    if (oldRun.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", oldRun.c_str(), 1);
    if (!oldDisplay.empty())
        ::setenv("DISPLAY", oldDisplay.c_str(), 1);
}

}  // namespace
}  // namespace tavo::setup

// Uses Qt's offscreen platform unless one is already set. The QApplication must exist before any
// widget is created.
int main(int argc, char** argv) {
    // Real widgets, no display needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
