// Closing a real codec process while it waits on the network, and the start folder of the
// command line: a close request (signal or WM_CLOSE from another program) ends the wait at once
// and the codec closes its usual way, saving its run state.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "integration/sip_peers.h"
#include "integration/studio_fixture.h"
#include "platform/control_socket.h"
#include "platform/messages.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// How the close reaches the codec.
enum class CloseBy { kSigterm, kSigint, kControlSocket };

struct CloseCase {
    const char* name;
    bool registers;  // the station has an account: the wait is the register wait
    CloseBy by;
    const char* waitLine;   // the log line that shows the wait runs
    const char* endedLine;  // the log line of the wait that ended early
    int rtpPort;
};

const CloseCase kCloseCases[] = {
    {"CallWaitSigterm", false, CloseBy::kSigterm, "Calling...", "Call wait ended: closing", 32500},
    {"CallWaitControlSocket", false, CloseBy::kControlSocket, "Calling...",
     "Call wait ended: closing", 32510},
    {"RegisterWaitSigint", true, CloseBy::kSigint, "Waiting for register",
     "Register wait ended: closing", 32520},
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseInWait : public test::StudioTest, public ::testing::WithParamInterface<CloseCase> {};

// The far end is a UDP socket that reads nothing and answers nothing: the INVITE (or REGISTER)
// goes unanswered, so without the close the codec would wait 10 to 20 s.
TEST_P(CloseInWait, EndsTheWaitAndClosesWithinTwoSecondsSavingTheRunState) {
    const CloseCase& c = GetParam();
    test::LoopbackUdp silent;
    ASSERT_TRUE(silent.ok());
    ::mkdir((tmp / "cfg").c_str(), 0700);
    const std::string sup = tmp / "cfg/studio.sup";
    const std::string folder = tmp / "cfg/settings/studio/";
    WriteStation(sup, "peer@127.0.0.1:" + std::to_string(silent.LocalPort()), 34, 9, 0, 1,
                 [&](Settings& s) {
                     s.Stations[0].RtpPort = c.rtpPort;
                     s.Stations[0].User = c.registers ? "alice" : "";
                     s.Stations[0].Password = c.registers ? "secret" : "";
                     s.NetInterface = "127.0.0.1";
                 });
    auto codec = Start({"--input-device", "tone:1000", "--output-device", "null", sup}, "studio");
    ASSERT_TRUE(WaitFor([&] { return LogHas(folder + "TavoLog.txt", c.waitLine); }))
        << test::ReadFileBytes(tmp / "studio.stderr");
    ASSERT_FALSE(FileExists(folder + "vemo2set.dat"));
    std::this_thread::sleep_for(1s);

    const auto sent = std::chrono::steady_clock::now();
    if (c.by == CloseBy::kControlSocket) {
        // Class name of a codec started with a ".sup" file and multiple instances allowed.
        platform::ControlMessage reply;
        EXPECT_TRUE(
            platform::SendControlMessage("TavoStudiostudio", {WM_CLOSE, 0, 0, ""}, 1000, &reply));
        EXPECT_EQ(reply.wParam, 1);
    } else {
        codec->Signal(c.by == CloseBy::kSigterm ? SIGTERM : SIGINT);
    }
    const std::optional<int> code = codec->WaitExit(2s);
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_EQ(code, std::optional<int>(0)) << "still running 2 s after the close\n"
                                           << test::ReadFileBytes(folder + "TavoLog.txt");
    EXPECT_LT(took, 2s);
    const std::string log = test::ReadFileBytes(folder + "TavoLog.txt");
    EXPECT_NE(log.find(c.endedLine), std::string::npos) << log;
    EXPECT_EQ(log.find("No answer"), std::string::npos) << log;
    EXPECT_EQ(log.find("Can not register"), std::string::npos) << log;
    EXPECT_TRUE(FileExists(folder + "vemo2set.dat")) << log;
}

INSTANTIATE_TEST_SUITE_P(Waits, CloseInWait, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A settings folder or file named relative to the folder the codec is started in is read from
// there and its run state written back there, although the codec changes its current folder.
struct StartFolderCase {
    const char* name;
    const char* argument;
    const char* settingsFile;  // relative to the start folder
    const char* runStateFile;
};

const StartFolderCase kStartFolderCases[] = {
    {"Folder", "f", "f/Vemo2Ini.sup", "f/vemo2set.dat"},
    {"DottedFolder", "./f/", "f/Vemo2Ini.sup", "f/vemo2set.dat"},
    {"SupFile", "cfg/studio.sup", "cfg/studio.sup", "cfg/settings/studio/vemo2set.dat"},
};

void PrintTo(const StartFolderCase& c, std::ostream* os) {
    *os << c.name;
}

class StartFolder : public test::StudioTest,
                    public ::testing::WithParamInterface<StartFolderCase> {};

TEST_P(StartFolder, RelativeArgumentIsReadAndWrittenInPlace) {
    const StartFolderCase& c = GetParam();
    const std::string work = tmp / "work";
    ::mkdir(work.c_str(), 0700);
    ::mkdir((work + "/f").c_str(), 0700);
    ::mkdir((work + "/cfg").c_str(), 0700);
    const std::string settings = work + "/" + c.settingsFile;
    WriteStation(settings, "127.0.0.1:32600", 32, 9, 0, 1, [](Settings& s) {
        s.Stations[0].Name = "relative-station";
        s.GoLiveAtStart = 0;
    });
    const std::string before = test::ReadFileBytes(settings);
    auto codec = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{TAVO_STUDIO_BIN, "--headless", c.argument}, env,
        tmp / "studio.stderr", work);
    ASSERT_TRUE(WaitFor([&] {
        return LogHas(tmp / "studio.stderr", "station \"relative-station\"");
    })) << test::ReadFileBytes(tmp / "studio.stderr");
    codec->Signal(SIGTERM);
    ASSERT_EQ(codec->WaitExit(5s), std::optional<int>(0));
    EXPECT_TRUE(FileExists(work + "/" + c.runStateFile));
    EXPECT_EQ(test::ReadFileBytes(settings), before);
    const std::string err = test::ReadFileBytes(tmp / "studio.stderr");
    EXPECT_EQ(err.find("Cannot open"), std::string::npos) << err;
    // Nothing went to the default folder or below the settings folder by the relative name.
    EXPECT_FALSE(FileExists(tmp / "config/Tavo Vemo2"));
    EXPECT_FALSE(FileExists(work + "/f/f"));

    // tavoctl takes its file from its own start folder the same way.
    const std::string show =
        "cd \"" + work + "\" && exec \"" + TAVOCTL_BIN + "\" settings show " + c.settingsFile;
    const auto [code, out] = test::RunCommand({"sh", "-c", show}, env);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("relative-station"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, StartFolder, ::testing::ValuesIn(kStartFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The control socket under pressure from same-user clients that connect and say nothing.
class ControlFlood : public test::StudioTest {
  protected:
    // An idle codec on its default class name, its status line running.
    std::unique_ptr<test::ChildProcess> StartIdle() {
        ::mkdir((tmp / "f").c_str(), 0700);
        WriteStation(tmp / "f/Vemo2Ini.sup", "127.0.0.1:32700", 32, 9, 0, 1,
                     [](Settings& s) { s.GoLiveAtStart = 0; });
        auto codec = Start({tmp / "f"}, "studio");
        EXPECT_TRUE(WaitFor([&] { return StatusLines() >= 1; }))
            << test::ReadFileBytes(tmp / "studio.stderr");
        EXPECT_TRUE(WaitFor([&] { return platform::ControlEndpointExists("TavoStudio"); }));
        return codec;
    }

    int StatusLines() {
        const std::string text = test::ReadFileBytes(tmp / "studio.stderr");
        int n = 0;
        for (size_t at = text.find("[idle]"); at != std::string::npos;
             at = text.find("[idle]", at + 1))
            ++n;
        return n;
    }

    // A connection that never sends; -1 when the server's backlog is full.
    static int SilentClient() {
        const std::string path = platform::ControlSocketPath("TavoStudio");
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // User plus system processor time of a process, in seconds.
    static double CpuSeconds(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Fields after the command name, which is in parentheses and may hold spaces.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i)
            if (i == 14 || i == 15)
                ticks += std::stod(field);
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    static int OpenDescriptors(pid_t pid) {
        DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
        if (!dir)
            return -1;
        int n = 0;
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(dir);
        return n;
    }
};

TEST_F(ControlFlood, SilentClientsDoNotKeepTavoctlSendOut) {
    auto codec = StartIdle();
    std::vector<int> silent;
    // A full backlog refuses a connection until the codec has accepted the earlier ones.
    WaitFor([&] {
        const int fd = SilentClient();
        if (fd >= 0)
            silent.push_back(fd);
        return silent.size() == 20;
    });
    EXPECT_EQ(silent.size(), 20u);
    const auto [code, out] = Tavoctl({"send", "-1"});
    EXPECT_EQ(code, 0) << out;
    for (int fd : silent) ::close(fd);
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(5s), std::optional<int>(0));
}

// With its descriptors used up, accept fails for every waiting connection: the codec must not
// spin on its listening socket, and its status line keeps its pace.
TEST_F(ControlFlood, OutOfDescriptorsDoesNotSpinTheLoop) {
    auto codec = StartIdle();
    const int open = OpenDescriptors(codec->pid());
    ASSERT_GT(open, 0);
    const rlimit low{static_cast<rlim_t>(open + 3), static_cast<rlim_t>(open + 3)};
    ASSERT_EQ(::prlimit(codec->pid(), RLIMIT_NOFILE, &low, nullptr), 0);

    std::vector<int> flood;
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = CpuSeconds(codec->pid());
    const int linesBefore = StatusLines();
    while (std::chrono::steady_clock::now() - start < 5s) {
        for (int i = 0; i < 20 && flood.size() < 500; ++i) {
            const int fd = SilentClient();
            if (fd >= 0)
                flood.push_back(fd);
        }
        std::this_thread::sleep_for(20ms);
    }
    const double cpu = CpuSeconds(codec->pid()) - cpuBefore;
    const int lines = StatusLines() - linesBefore;
    // A loop spinning on the listening socket takes a whole core: seconds, not a fraction.
    EXPECT_LT(cpu, 0.5) << "processor seconds in 5 s";
    EXPECT_GE(lines, 3) << test::ReadFileBytes(tmp / "studio.stderr");
    const std::string log = test::ReadFileBytes(tmp / "f/TavoLog.txt");
    size_t first = log.find("out of descriptors");
    EXPECT_NE(first, std::string::npos)
        << log << "\nopen " << open << " flood " << flood.size() << " cpu " << cpu;
    EXPECT_EQ(log.find("out of descriptors", first + 1), std::string::npos) << "logged once\n" << log.substr(first);

    for (int fd : flood) ::close(fd);
    // Once the flood is gone, a real client is served again.
    EXPECT_TRUE(WaitFor([&] { return Tavoctl({"send", "-1"}).first == 0; }, 10s));
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(5s), std::optional<int>(0));
}

}  // namespace
}  // namespace tavo
