#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/instance.h"
#include "app/window_proc.h"
#include "core/key_file.h"
#include "core/log.h"
#include "core/notice.h"
#include "support/notice_window.h"
#include "support/stand_in_features.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

// Records the calls that reach the live switches and the monitor, in order.
struct CallLog {
    std::vector<std::string> calls;
};

class RecordingLive : public LiveControl {
  public:
    explicit RecordingLive(CallLog& log) : log_(log) {}
    void TransmitOn() override {
        log_.calls.push_back("transmit on");
        // Tracked so a later TransmitOn is seen as already transmitting; tests reset it between
        // cases.
        transmitting = true;
    }
    void TransmitOff() override {
        log_.calls.push_back("transmit off");
        transmitting = false;
    }
    void ConnectOn() override { log_.calls.push_back("connect on"); }
    void ConnectOff() override { log_.calls.push_back("connect off"); }
    void Reconnect() override { log_.calls.push_back("reconnect"); }
    bool IsTransmitting() const override { return transmitting; }
    bool IsConnected() const override { return connected; }
    bool transmitting = false;
    bool connected = false;

  private:
    CallLog& log_;
};

class RecordingMonitor : public Monitor {
  public:
    explicit RecordingMonitor(CallLog& log) : log_(log) {}
    void UpdateStatusAndFailover() override { log_.calls.push_back("status"); }
    void FailoverControl(uintptr_t w, intptr_t) override {
        // wParam is recorded so the failover number can be checked.
        log_.calls.push_back("failover " + std::to_string(w));
    }
    void PlayoutStatus(uintptr_t, intptr_t) override {}
    void ToggleStatusWindow() override {}
    void CreateStatusWindow(bool) override {}
    void SendExternalStatus(int code) override {
        log_.calls.push_back("status " + std::to_string(code));
    }

  private:
    CallLog& log_;
};

class RecordingAudio : public AudioEngine {
  public:
    explicit RecordingAudio(CallLog& log) : log_(log) {}
    void AllocateWaveBuffers() override {}
    void OnWaveInData(platform::WaveHeader*) override {}
    void OnWaveOutDone(platform::WaveHeader*) override {}
    void StartCapture() override {
        log_.calls.push_back("start capture");
        capturing = true;
    }
    void StopCaptureAndPlayout() override {
        log_.calls.push_back("stop capture");
        capturing = false;
    }
    bool IsCapturing() const override { return capturing; }
    void ApplyDigitalGain(int) override {}
    void ApplyOutputVolume(int) override {}
    std::string StatusText() const override { return {}; }
    bool capturing = false;

  private:
    CallLog& log_;
};

class RecordingSink : public NoticeSink {
  public:
    void ShowBox(const std::string& text, const std::string& caption, NoticeIcon) override {
        // Caption and text are joined with "|", so one string equality checks both.
        boxes.push_back(caption + "|" + text);
    }
    std::vector<std::string> boxes;
};

class WindowProcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = std::make_unique<AppContext>();
        ctx->features = test::StandInFeatures();
        auto live = std::make_unique<RecordingLive>(calls);
        liveControl = live.get();
        ctx->features.live = std::move(live);
        ctx->features.monitor = std::make_unique<RecordingMonitor>(calls);
        auto audio = std::make_unique<RecordingAudio>(calls);
        audioEngine = audio.get();
        ctx->features.audio = std::move(audio);
        // Messages posted to the loop are run through WindowProc on dispatch.
        ctx->loop.SetHandler([this](const platform::Message& m) { WindowProc(*ctx, m); });
        SetNoticeSink(&sink);
        // At level 1 the handlers' lines go to this file, which LogText reads back.
        LogConfig::SetPath(tmp / "log.txt");
        LogConfig::SetLevel(1);
    }
    void TearDown() override {
        // The sink is a fixture member, so it is unhooked before it is destroyed.
        SetNoticeSink(nullptr);
        LogConfig::SetLevel(0);
    }
    // Calls WindowProc at once, bypassing the loop; anything the handler posts waits for
    // DispatchPending.
    void Send(uint32_t msg, uintptr_t w = 0, intptr_t l = 0, std::string data = {}) {
        WindowProc(*ctx, platform::Message{msg, w, l, std::move(data)});
    }
    std::string LogText() { return test::ReadFileBytes(tmp / "log.txt"); }

    test::TempDir tmp;
    CallLog calls;
    RecordingSink sink;
    RecordingLive* liveControl = nullptr;
    RecordingAudio* audioEngine = nullptr;
    std::unique_ptr<AppContext> ctx;
};

TEST(LineStateTextTest, BoxTexts) {
    // Port 5004 and 5005 get the hint about other streaming programs, while 6000 names the
    // interface address. Code 9 gives empty text.
    const std::tuple<uintptr_t, intptr_t, std::string> cases[] = {
        {kLineClosed, 0, "Line is closed"},
        {kLineBusy, 0, "Line is busy"},
        {kLineError, 0, "Line error"},
        {kLocalPortUnavailable, 5004,
         "Local port 5004 is not available.\nTry disabling other streaming programs,\nlike Windows "
         "Media "
         "player RTP streaming options"},
        {kLocalPortUnavailable, 5005,
         "Local port 5005 is not available.\nTry disabling other streaming programs,\nlike Windows "
         "Media "
         "player RTP streaming options"},
        {kLocalPortUnavailable, 6000,
         "Local port 6000\non interface ip 192.0.2.5\nis not available."},
        {9, 0, ""},
    };
    for (const auto& [code, port, text] : cases)
        EXPECT_EQ(LineStateText(code, port, "192.0.2.5"), text);
}

// A notice posted from another thread (the SRT link's refusal of a received stream) reaches
// the log and, when there is one, the window, from the loop.
TEST_F(WindowProcTest, TextNoticesFromOtherThreadsReachTheLogAndTheWindow) {
    const std::string text = "SRT: received stream refused: no audio programme";
    // The thread is joined before dispatch, so the message is already queued when the loop runs.
    std::thread([&] { ctx->loop.PostData(WM_APP_TEXT_NOTICE, 0, 0, text); }).join();
    ctx->loop.DispatchPending();
    EXPECT_NE(LogText().find(text), std::string::npos);

    test::NoticeWindow window;
    ctx->window = &window;
    std::thread([&] { ctx->loop.PostData(WM_APP_TEXT_NOTICE, 0, 0, text); }).join();
    ctx->loop.DispatchPending();
    // Cleared before the local window goes out of scope.
    ctx->window = nullptr;
    EXPECT_EQ(window.notices, std::vector<std::string>{text});
}

TEST_F(WindowProcTest, LineStateBoxesAndTheRemovedInputDevice) {
    Send(WM_APP_LINE_STATE, kLineBusy);
    ctx->settings.InputDeviceName = "USB Audio";
    Send(WM_APP_LINE_STATE, kAudioInputRemoved);
    ASSERT_EQ(sink.boxes.size(), 2u);
    EXPECT_EQ(sink.boxes[0], "Stop|Line is busy");
    EXPECT_EQ(sink.boxes[1], "Stop|Audio input device:\nUSB Audio\nwas removed");
    // Across both messages, only one transmit off and then one connect off reach the live control.
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"transmit off", "connect off"}));
    ctx->settings.InputDeviceName.clear();
    Send(WM_APP_LINE_STATE, kAudioInputRemoved);
    // With no device name the box falls back to the shorter text.
    EXPECT_EQ(sink.boxes.back(), "Stop|Audio input device was removed");
}

TEST_F(WindowProcTest, ExternalCommands) {
    ctx->settings.Protocol = 32;
    // Command 1 switches transmit on at once; its status report is only posted.
    Send(WM_APP_EXTERNAL_COMMAND, 1);
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"transmit on"}));
    // The reception report is posted and reaches the external control on dispatch.
    ctx->loop.DispatchPending();
    EXPECT_EQ(calls.calls.back(), "status 0");

    calls.calls.clear();
    Send(WM_APP_EXTERNAL_COMMAND, 2, 0, "a=1,b=2");  // already transmitting: ignored
    EXPECT_TRUE(calls.calls.empty());
    Send(WM_COPYDATA, 0);
    ctx->settings.iChannels = 2;
    // The length takes in the NUL and what follows it; the log shows the text only up to the NUL.
    // The expected calls below cover this message and the one before it.
    Send(WM_APP_EXTERNAL_COMMAND, 2, 0, std::string("\"D\":\"192.0.2.9\",M:m,X,B:\0junk", 30));
    // A new destination: the idle RTP station connects to it before it transmits again.
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"transmit off", "connect on", "status",
                                                     "start capture", "transmit on"}));
    EXPECT_NE(LogText().find("Connect to:\"D\":\"192.0.2.9\",M:m,X,B:"), std::string::npos);
    // Quotes are removed; items without a colon or a value are skipped.
    EXPECT_EQ(ctx->settings.Server, "192.0.2.9");
    // The "M:m" item changes iChannels from 2 to 1.
    EXPECT_EQ(ctx->settings.iChannels, 1);
    EXPECT_NE(LogText().find("name: D , value: 192.0.2.9"), std::string::npos);
    // "B:" has no value, so it is neither logged nor applied.
    EXPECT_EQ(LogText().find("name: B"), std::string::npos);

    calls.calls.clear();
    Send(WM_APP_EXTERNAL_COMMAND, static_cast<uintptr_t>(-1));
    Send(WM_APP_EXTERNAL_COMMAND, 7);
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"status -1"}));
    EXPECT_NE(LogText().find("External ember command:-1"), std::string::npos);
}

// Command 2 while not transmitting: what the items change decides how the link and the audio
// follow before the transmit-again sequence.
TEST_F(WindowProcTest, ConnectionItemsMoveTheLinkAndRestartTheFormat) {
    // The expected calls show how the link follows. A new destination connects an idle link and
    // reconnects a live one. A new format alone stops a running capture. A registered SIP link, a
    // streaming server or unusable items cause no link call. Every row ends with status, start
    // capture and transmit on.
    const struct {
        const char* name;
        int protocol;
        bool connected, capturing;
        const char* text;
        std::vector<std::string> calls;
    } cases[] = {
        {"idle RTP, new destination",
         32,
         false,
         false,
         "D:192.0.2.9:5004",
         {"connect on", "status", "start capture", "transmit on"}},
        {"connected RTP, new destination and format",
         32,
         true,
         true,
         "D:192.0.2.9,M:M",
         {"reconnect", "status", "start capture", "transmit on"}},
        {"connected multicast source, new group",
         36,
         true,
         true,
         "D:239.1.2.3:5004",
         {"reconnect", "status", "start capture", "transmit on"}},
        // The running capture stops; the restart waits for its queued buffers.
        {"connected RTP, new format",
         32,
         true,
         true,
         "A:MP2,M:M,S:48000,B:64000",
         {"stop capture", "status", "start capture", "transmit on"}},
        {"idle RTP, new format",
         32,
         false,
         false,
         "M:M",
         {"status", "start capture", "transmit on"}},
        {"idle SIP, callee named",
         34,
         false,
         false,
         "D:studio@192.0.2.9",
         {"connect on", "status", "start capture", "transmit on"}},
        // Registered: the call goes to the new address when transmit goes on.
        {"registered SIP, callee named",
         34,
         true,
         true,
         "D:studio@192.0.2.9",
         {"status", "start capture", "transmit on"}},
        {"streaming server, new server",
         0,
         false,
         false,
         "D:192.0.2.9:8000",
         {"status", "start capture", "transmit on"}},
        {"nothing applied",
         32,
         true,
         true,
         "X:1,D:,A:NoSuchCodec",
         {"status", "start capture", "transmit on"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->settings.Protocol = c.protocol;
        // Reset for each case, since the previous case ended transmitting and command 2 would then
        // be ignored.
        liveControl->transmitting = false;
        liveControl->connected = c.connected;
        audioEngine->capturing = c.capturing;
        calls.calls.clear();
        Send(WM_APP_EXTERNAL_COMMAND, 2, 0, c.text);
        // Runs the posted follow-ups so the whole sequence is in the call list before comparing.
        ctx->loop.DispatchPending();
        EXPECT_EQ(calls.calls, c.calls);
    }
}

TEST_F(WindowProcTest, CommandsAndPrivateMessages) {
    Send(WM_COMMAND, kCmdConnectOffTransmitOff);
    Send(WM_APP_FAILOVER, 2);
    Send(WM_APP_NO_ANSWER);
    Send(WM_APP_RECONNECT);
    Send(WM_COMMAND, kCmdAccelQuit);
    // Connect-off-transmit-off switches connect first; no answer gives transmit off, then connect
    // off, plus one info box. The quit accelerator adds no call.
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"connect off", "transmit off", "failover 2",
                                                     "transmit off", "connect off", "reconnect"}));
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0], "Info|No answer from studio.\nMay be busy.");
}

TEST_F(WindowProcTest, CloseSavesRunStateAndPositionThenQuits) {
    ctx->paths.runStateFile = tmp / "vemo2set.dat";
    ctx->paths.sizeFile = tmp / "size.txt";
    ctx->geometry.x = 120;
    ctx->geometry.y = 45;
    ctx->loop.Post(WM_CLOSE);
    // WM_CLOSE is posted first, so Run handles it and returns 0 once the loop quits.
    EXPECT_EQ(ctx->loop.Run(), 0);
    EXPECT_TRUE(ctx->closing);
    struct stat st {};
    ASSERT_EQ(::stat(ctx->paths.runStateFile.c_str(), &st), 0);
    // The run-state file is written readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadKeyInt("Pos", "x", -1, ctx->paths.sizeFile), 120);
    EXPECT_EQ(ReadKeyInt("Pos", "y", -1, ctx->paths.sizeFile), 45);
    // Closing reports status 2 to the external control before any other call.
    EXPECT_EQ(calls.calls.front(), "status 2");
}

TEST_F(WindowProcTest, ControlSocketAcceptsOnlyExternalMessages) {
    struct Case {
        uint32_t msg;
        bool accepted;
    };
    const Case cases[] = {
        {WM_CLOSE, true},    {kMsgBringToFront, true},     {WM_APP_EXTERNAL_COMMAND, true},
        {WM_COPYDATA, true}, {MM_WOM_DONE, false},         {WM_APP_LINE_STATE, false},
        {WM_COMMAND, false}, {WM_APP_FOLLOW_FORMAT, false}};
    for (const Case& c : cases) {
        platform::ControlMessage m;
        m.msg = c.msg;
        // A nonzero lParam, so acceptance does not rest on an empty message.
        m.lParam = 0x1234;
        platform::ControlMessage reply = HandleControlMessage(*ctx, m);
        // Accepted means a reply with a nonzero message and wParam 1; only close, bring-to-front,
        // external command and copy-data pass.
        EXPECT_EQ(reply.msg != 0 && reply.wParam == 1, c.accepted) << c.msg;
    }
}

}  // namespace
}  // namespace tavo
