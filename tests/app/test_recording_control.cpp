// The project commands and the recording requests as the window procedure and the control
// socket run them, with the real recorder, player and project files.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/audio_control.h"
#include "app/codec_control.h"
#include "app/commands.h"
#include "app/control_requests.h"
#include "app/recording_control.h"
#include "app/recording_requests.h"
#include "app/window_proc.h"
#include "core/file_stream.h"
#include "recording/project_file.h"
#include "support/captured_log.h"
#include "support/notice_window.h"
#include "support/stand_in_features.h"

namespace tavo {
namespace {

// Answers the dialogs with the paths queued by the test (nullopt: cancelled).
class QueuedChooser : public platform::FileChooser {
  public:
    std::optional<std::string> Choose(const platform::FileChoice& choice) override {
        asked.push_back(choice);
        if (answers.empty())
            return std::nullopt;
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<std::optional<std::string>> answers;
    std::vector<platform::FileChoice> asked;
};

class RecordingControlTest : public test::CapturedLogTest {
  protected:
    void SetUp() override {
        test::CapturedLogTest::SetUp();
        ctx = std::make_unique<AppContext>();
        ctx->features = test::StandInFeatures();
        ctx->settings.InputDeviceName = "fast:tone:1000";
        ctx->settings.OutputDeviceName = "fast:null";
        ctx->settings.iChannels = 2;
        ctx->settings.RecordBaseName = Path("start");
        codecs = std::make_unique<CodecsControl>(ctx->settings, ctx->active);
        audio = std::make_unique<AudioControl>(*ctx, *codecs);
        auto rc = std::make_unique<RecordingControl>(*ctx, *audio);
        recording = rc.get();
        ctx->features.recording = std::move(rc);
        ctx->loop.SetHandler([this](const platform::Message& m) { WindowProc(*ctx, m); });
        codecs->SetupEncoder();
        recording->SetupRecordingFormat();
    }
    void TearDown() override {
        ctx->features.recording.reset();
        audio.reset();
        test::CapturedLogTest::TearDown();
    }
    void Command(uint32_t command) {
        WindowProc(*ctx, platform::Message{WM_COMMAND, command, 0, {}});
    }
    platform::ControlMessage Ask(uint32_t msg, int64_t wParam, const std::string& data) {
        platform::ControlMessage m{msg, wParam, 0, data};
        return FindControlRequest(msg)->answer(*ctx, m);
    }
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<CodecsControl> codecs;
    std::unique_ptr<AudioControl> audio;
    RecordingControl* recording = nullptr;
    QueuedChooser chooser;
};

TEST_F(RecordingControlTest, WithoutAWindowTheCommandsAskNothing) {
    for (uint32_t c : {kCmdNewProjectForRecording, kCmdOpenProjectForRecording,
                       kCmdOpenProjectForPlaying, kCmdOpenFileForPlaying})
        Command(c);
    EXPECT_EQ(recording->session().RecordBaseName(), Path("start"));
    EXPECT_NE(LogContents().find("no file dialog without a window: New project for recording"),
              std::string::npos);
    EXPECT_TRUE(sink_.boxes.empty());
}

TEST_F(RecordingControlTest, ProjectCommandsGoThroughTheChooser) {
    ctx->fileChooser = &chooser;
    // New project: a save dialog preset with the current project.
    chooser.answers = {Path("show")};
    Command(kCmdNewProjectForRecording);
    ASSERT_EQ(chooser.asked.size(), 1u);
    EXPECT_TRUE(chooser.asked[0].save);
    EXPECT_EQ(chooser.asked[0].defaultName, "start");
    EXPECT_EQ(ctx->settings.RecordBaseName, Path("show"));
    EXPECT_EQ(audio->recorder().naming().TakeName(), "show00");

    // Open project for playing, cancelled: no file loaded.
    ctx->runState.CurrentFile = "x.wav";
    chooser.answers = {std::nullopt};
    Command(kCmdOpenProjectForPlaying);
    EXPECT_TRUE(ctx->runState.CurrentFile.empty());
    EXPECT_NE(LogContents().find("No file loaded"), std::string::npos);

    // Open file for playing: a WAV file of the running format becomes the current file.
    const std::string wav = Path("clip.wav");
    {
        std::vector<uint8_t> b = {'R', 'I', 'F',  'F',  0,   0,   0,   0,    'W',  'A', 'V',
                                  'E', 'f', 'm',  't',  ' ', 16,  0,   0,    0,    1,   0,
                                  2,   0,   0x80, 0xBB, 0,   0,   0,   0xEE, 2,    0,   4,
                                  0,   16,  0,    'd',  'a', 't', 'a', 0,    0x10, 0,   0};
        b.resize(b.size() + 4096, 0x11);
        WriteBytes(wav, b);
    }
    chooser.answers = {wav};
    Command(kCmdOpenFileForPlaying);
    EXPECT_EQ(chooser.asked.back().filter, "Wave (*.wav)");
    EXPECT_EQ(ctx->runState.CurrentFile, wav);
    EXPECT_TRUE(recording->player().IsOpen());
    EXPECT_EQ(recording->player().lengthFrames(), 1024);

    // Open project for recording: a project that is no project is refused and changes nothing.
    WriteBytes(Path("junk.tpr"), {'n', 'o', 'p', 'e'});
    chooser.answers = {Path("junk.tpr")};
    Command(kCmdOpenProjectForRecording);
    ASSERT_EQ(sink_.boxes.size(), 1u);
    EXPECT_EQ(sink_.boxes[0].text, "LoadProject Project Id");
    EXPECT_EQ(ctx->settings.RecordBaseName, Path("show"));
}

TEST_F(RecordingControlTest, RequestsCheckTheirPathsFirst) {
    WriteBytes(Path("old.tpr"), {'J', 'T', 'P', 'R'});
    struct Case {
        uint32_t msg;
        int64_t wParam;
        std::string data;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {kMsgProjectNew, 0, Path("fresh"), true},
        {kMsgProjectNew, 0, Path("old"), false},
        {kMsgProjectNew, 0, Path("old.tpr"), false},
        {kMsgProjectNew, 1, Path("old"), true},
        {kMsgProjectNew, 0, "relative", false},
        {kMsgProjectNew, 0, "", false},
        {kMsgProjectOpen, 0, Path("old.tpr"), true},
        {kMsgProjectOpen, 0, Path("missing.tpr"), false},
        {kMsgPlay, 1, Path("missing.wav"), false},
        {kMsgPlay, 1, Path("old.tpr"), true},
        {kMsgPlay, 0, "", true},
        {kMsgPlay, 1, std::string("/a\0b", 4), false},
    };
    for (const Case& c : cases) {
        const platform::ControlMessage reply = Ask(c.msg, c.wParam, c.data);
        EXPECT_EQ(reply.wParam == 1, c.accepted) << c.msg << " " << c.data << ": " << reply.data;
    }
    // The accepted requests act in the window procedure: the new project, then playing a
    // project that does not read (nothing plays, nothing is loaded).
    ctx->loop.DispatchPending();
    EXPECT_EQ(recording->session().RecordBaseName(), Path("old"));
    EXPECT_FALSE(recording->IsPlaying());
}

// Kept takes whose project cannot be saved (a full disk; here a folder holds the project's
// name): the user is told once, a retry is due, and the next save puts every entry in the file.
TEST_F(RecordingControlTest, TakesMissingFromTheProjectAreToldOnceAndSavedLater) {
    ASSERT_TRUE(recording->NewProject(Path("show")));
    std::filesystem::create_directories(Path("show.tpr/blocked"));
    recording::Recorder& r = audio->recorder();
    ASSERT_TRUE(r.onTakeKept);
    r.onTakeKept(recording::KeptTake{"show00", Path("show00.wav"), 82, 2});
    r.naming().counter = 1;
    r.onTakeKept(recording::KeptTake{"show01", Path("show01.wav"), 41, 1});
    ASSERT_EQ(sink_.boxes.size(), 1u);
    EXPECT_EQ(sink_.boxes[0].caption, "Recording");
    EXPECT_NE(sink_.boxes[0].text.find("show00"), std::string::npos);
    EXPECT_TRUE(ctx->loop.HasTimer(kTimerProjectSave));

    std::filesystem::remove_all(Path("show.tpr"));
    recording->RecordSwitch(false);
    EXPECT_FALSE(recording->session().savePending());
    JStreamFile in;
    ASSERT_TRUE(in.Open(Path("show.tpr"), true));
    recording::ProjectFile p;
    ASSERT_EQ(recording::ReadProject(in, &p, 0), recording::ProjectRead::kOk);
    ASSERT_EQ(p.takes.size(), 2u);
    EXPECT_EQ(p.takes[1].name, "show01");
    EXPECT_EQ(sink_.boxes.size(), 1u);
}

// A fallback ring that does not start says why, in the live screen's notice and to the fifo
// indicator's click.
TEST_F(RecordingControlTest, ARingThatDoesNotStartSaysWhy) {
    test::NoticeWindow window;
    ctx->window = &window;
    ctx->paths.configFolder = Path("no such folder/");
    recording->CreateFallbackRing(true, 1, 0);
    EXPECT_FALSE(recording->fallbackRing().IsOpen());
    ASSERT_EQ(window.notices.size(), 1u);
    EXPECT_EQ(window.notices[0].rfind("Fallback recording off: cannot create", 0), 0u)
        << window.notices[0];
    EXPECT_EQ(recording->FifoNotice(), window.notices[0]);
    ctx->window = nullptr;
}

}  // namespace
}  // namespace tavo
