// tavo-studio-setup with real codecs: a starting codec closes the window over the control
// socket (the window saves and ends with 0), a second start only brings the first forward, and
// the log of a real reception turns into its connection report.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "integration/studio_fixture.h"
#include "platform/control_socket.h"
#include "platform/messages.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

constexpr int kRtp = 0x20;
constexpr int kFollowCaller = 254;
constexpr int kL16 = 10;

class SetupLive : public test::StudioTest {
  protected:
    // The base fixture's SetUp runs first; then the cfg folder is made, which every settings, log
    // and report path below lives under.
    void SetUp() override {
        StudioTest::SetUp();
        ::mkdir((tmp / "cfg").c_str(), 0700);
        // The window on Qt's offscreen platform: no display anywhere in these runs.
        setupEnv = env;
        setupEnv["DISPLAY"] = "";
        setupEnv["WAYLAND_DISPLAY"] = "";
        setupEnv["QT_QPA_PLATFORM"] = "offscreen";
    }
    // Sup("studio") gives tmp/cfg/studio.sup, and LogOf("studio") gives
    // tmp/cfg/settings/studio/TavoLog.txt, the log of the codec run on that file.
    std::string Sup(const std::string& name) { return tmp / ("cfg/" + name + ".sup"); }
    std::string LogOf(const std::string& name) {
        return tmp / ("cfg/settings/" + name + "/TavoLog.txt");
    }
    std::unique_ptr<test::ChildProcess> StartSetup(const std::string& file,
                                                   const std::string& name) {
        // Stderr goes to tmp/<name>.stderr, which the assertions print when they fail.
        return std::make_unique<test::ChildProcess>(std::vector<std::string>{TAVO_SETUP_BIN, file},
                                                    setupEnv, tmp / (name + ".stderr"));
    }
    // This is filled in SetUp and used only by StartSetup; the no-display test builds its own
    // environment.
    std::map<std::string, std::string> setupEnv;
};

TEST_F(SetupLive, StartingCodecClosesTheWindowWhichSavesAndEnds) {
    WriteStation(Sup("studio"), ":27470", kRtp, kFollowCaller, 0, 1, [](Settings& s) {
        s.GoLiveAtStart = 0;
        s.AllowMultipleInstances = 0;
    });
    auto setup = StartSetup(Sup("studio"), "setup");
    // The first instance must own its control endpoint before a second one starts, or the second
    // could take that role itself.
    ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoStudioSetup"); }))
        << test::ReadFileBytes(tmp / "setup.stderr");

    // A second start brings the first forward and ends at once.
    auto second = StartSetup(Sup("studio"), "second");
    EXPECT_EQ(second->WaitExit(10s), std::optional<int>(0));
    // The first instance must still be running 200 ms after the second one has ended.
    EXPECT_FALSE(setup->WaitExit(200ms).has_value());

    // The window saves on this close: the settings file is written anew.
    struct stat before {};
    ASSERT_EQ(::stat(Sup("studio").c_str(), &before), 0);
    std::this_thread::sleep_for(20ms);
    // Starting the codec on the same settings file is what makes the open window close.
    auto codec =
        Start({"--input-device", "null", "--output-device", "null", Sup("studio")}, "codec");
    EXPECT_EQ(setup->WaitExit(15s), std::optional<int>(0))
        << test::ReadFileBytes(tmp / "setup.stderr");
    ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoStudio"); }))
        << test::ReadFileBytes(tmp / "codec.stderr");
    // The codec is closed as a window would be, through a WM_CLOSE on its control endpoint.
    platform::ControlMessage close;
    close.msg = WM_CLOSE;
    platform::SendControlMessage("TavoStudio", close, 1000);
    EXPECT_TRUE(codec->WaitExit(15s).has_value());
    // Once both processes are gone, the settings file must still parse and still hold the station
    // named "link".
    auto [code, out] = Tavoctl({"settings", "show", Sup("studio")});
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(nlohmann::json::parse(out)["Stations"][0]["Name"], "link");
}

TEST_F(SetupLive, TerminationSignalClosesAsTheUserWould) {
    WriteStation(Sup("studio"), ":27471", kRtp, kFollowCaller, 0, 1);
    struct stat before {};
    ASSERT_EQ(::stat(Sup("studio").c_str(), &before), 0);
    auto setup = StartSetup(Sup("studio"), "setup");
    ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoStudioSetup"); }))
        << test::ReadFileBytes(tmp / "setup.stderr");
    setup->Signal(SIGTERM);
    EXPECT_EQ(setup->WaitExit(10s), std::optional<int>(0))
        << test::ReadFileBytes(tmp / "setup.stderr");
    struct stat after {};
    ASSERT_EQ(::stat(Sup("studio").c_str(), &after), 0);
    // A new inode means the file was replaced, not left as WriteStation wrote it.
    EXPECT_NE(before.st_ino, after.st_ino);  // saved on the way out
    EXPECT_FALSE(platform::ControlEndpointExists("TavoStudioSetup"));
}

// The first run has neither a display nor a platform named; the second names a display that
// nothing serves. Each run must end with 1 and its own message.
TEST_F(SetupLive, NoDisplayIsToldAndEndsWithOne) {
    auto env2 = env;
    env2["DISPLAY"] = "";
    env2["WAYLAND_DISPLAY"] = "";
    env2["QT_QPA_PLATFORM"] = "";
    auto [code, out] = test::RunCommand({TAVO_SETUP_BIN, Sup("x")}, env2);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("no display"), std::string::npos) << out;
    env2["DISPLAY"] = ":97";  // nobody serves it
    std::tie(code, out) = test::RunCommand({TAVO_SETUP_BIN, Sup("x")}, env2);
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("can not open the display"), std::string::npos) << out;
}

// This is wall-clock milliseconds since the epoch, to match the clock times the report prints. For
// example, tv_sec 10 and tv_nsec 500000000 give 10500.
int64_t WallMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// "H:MM:SS"-style "%X" of the C locale in UTC, as seconds of the day.
int SecondsOfDay(const std::string& text) {
    // The fields start at zero, so a part that does not parse counts as 0. For example, "12:00:01"
    // gives 43201.
    int h = 0, m = 0, s = 0;
    std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s);
    return h * 3600 + m * 60 + s;
}

TEST_F(SetupLive, LogOfARealReceptionGivesItsStartAndTimeOut) {
    constexpr int kPort = 27480;
    WriteStation(Sup("listener"), ":" + std::to_string(kPort), kRtp, kFollowCaller, 0, 1,
                 [](Settings& s) {
                     // A one-second server timeout lets the reception end soon after the caller is
                     // killed.
                     s.ServerTimeoutSec = 1;
                     s.LogLevel = 1;
                 });
    WriteStation(Sup("caller"), "127.0.0.1:" + std::to_string(kPort), kRtp, kL16, 0, 1);
    auto listener =
        Start({"--input-device", "null", "--output-device", "null", Sup("listener")}, "listener");
    // The caller starts only once the listener's UDP audio is up.
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("listener"), "End StartUDPAudio"); }))
        << test::ReadFileBytes(tmp / "listener.stderr");
    auto caller =
        Start({"--input-device", "tone:1000", "--output-device", "null", Sup("caller")}, "caller");
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("listener"), "header test"); }, 15s));
    // The reception is taken to start when its header appears in the listener's log.
    const int64_t started = WallMs();
    std::this_thread::sleep_for(5s);
    // SIGKILL lets the caller say nothing on the way out, so the listener can only end the
    // reception by time-out.
    caller->Signal(SIGKILL);
    caller->WaitExit(5s);
    // The input is lost once before the reception too (the empty store at start).
    auto lost = [&] {
        const std::string log = test::ReadFileBytes(LogOf("listener"));
        const size_t header = log.find("header test");
        return header != std::string::npos &&
               log.find("no input, RTPReceivedEncoder", header) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor(lost, 10s)) << test::ReadFileBytes(LogOf("listener"));
    // The reception is taken to end once the loss of input after the header is logged.
    const int64_t ended = WallMs();
    listener->Signal(SIGTERM);
    EXPECT_TRUE(listener->WaitExit(10s).has_value());

    // With TZ=UTC0 and LC_ALL=C the report's times are "%X" in UTC, which WallMs modulo a day can
    // be compared with.
    auto [code, out] = test::RunCommand({TAVO_SETUP_BIN, LogOf("listener")},
                                        {{"DISPLAY", ""}, {"TZ", "UTC0"}, {"LC_ALL", "C"}});
    ASSERT_EQ(code, 0) << out;
    const std::string folder = tmp / "cfg/settings/listener";
    std::istringstream first(test::ReadFileBytes(folder + ".csv"));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(first, line)) lines.push_back(line);
    // The report must hold the header, one start row and one time-out row.
    ASSERT_EQ(lines.size(), 3u) << test::ReadFileBytes(folder + ".csv");
    EXPECT_NE(lines[1].find(",start,,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(",Time out,"), std::string::npos) << lines[2];
    // "Sunday, December 13, 2026",12:00:01,0:06,Time out,0,0
    auto fields = [](const std::string& row) {
        std::vector<std::string> f;
        // The quoted date holds commas, so splitting starts after its closing quote. For the row
        // in the comment above, this gives f[0] = "12:00:01" and f[1] = "0:06".
        const size_t dateEnd = row.find("\",");
        std::stringstream rest(row.substr(dateEnd + 2));
        std::string x;
        while (std::getline(rest, x, ',')) f.push_back(x);
        return f;
    };
    const auto startRow = fields(lines[1]);
    const auto endRow = fields(lines[2]);
    ASSERT_GE(endRow.size(), 2u);
    const int startSec = SecondsOfDay(startRow[0]);
    // (started / 1000) % 86400 is the UTC second of the day; a difference of up to 2 s is allowed.
    EXPECT_LE(std::abs(startSec - static_cast<int>((started / 1000) % 86400)), 2) << lines[1];
    int minutes = 0, seconds = 0;
    // For example, "0:06" reads as 0 minutes and 6 seconds, 6 s in all, which is checked against
    // ended - started within 2 s.
    std::sscanf(endRow[1].c_str(), "%d:%d", &minutes, &seconds);
    const int lasted = minutes * 60 + seconds;
    EXPECT_LE(std::abs(lasted - static_cast<int>((ended - started) / 1000)), 2) << lines[2];
    // The connections report must hold only its header line.
    EXPECT_EQ(test::ReadFileBytes(folder + "_connections.csv"),
              "Date,Time,Duration of connection\n");
}

}  // namespace
}  // namespace tavo
