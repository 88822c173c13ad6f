// The start-up and shut-down sequence as the log shows it: the lines a reader of the log (and
// the log analysis) finds, in their order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "core/settings.h"
#include "integration/studio_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// The texts of the log's lines, without their tick counts and line ends.
std::vector<std::string> Texts(const std::string& log) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < log.size()) {
        size_t end = log.find('\n', from);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t space = line.find(' ');
        if (space != std::string::npos && space > 0 &&
            line.find_first_not_of("0123456789") == space)
            lines.push_back(line.substr(space + 1));
        from = end + 1;
    }
    return lines;
}

class StartupLog : public test::StudioTest {};

TEST_F(StartupLog, StartAndCloseWriteTheirLinesInOrder) {
    const std::string folder = tmp / "f/";
    ::mkdir(folder.c_str(), 0700);
    WriteStation(folder + "Vemo2Ini.sup", "127.0.0.1:32700", 32, 2, 5, 1, [](Settings& s) {
        s.Stations[0].Name = "sequence";
        s.GoLiveAtStart = 0;
    });
    auto codec = Start({"--input-device", "null", "--output-device", "null", folder}, "studio");
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "studio.stderr", "station \"sequence\""); }))
        << test::ReadFileBytes(tmp / "studio.stderr");
    codec->Signal(SIGTERM);
    ASSERT_EQ(codec->WaitExit(5s), std::optional<int>(0));

    const std::string log = test::ReadFileBytes(folder + "TavoLog.txt");
    const std::vector<std::string> lines = Texts(log);
    // Between the settings and the window the bit rate is computed twice, as it always was.
    const std::vector<std::string> expected = {
        "Start TAVO v4.6.22",   "Ember name:Vemo2Ini",  "AudioDevice=0",
        "SetBitRate 5",         "SetBitRate 5",         "hor res=0",
        "vert res=0",           "send Ember status: 0", "signal 15: closing",
        "send Ember status: 2", "WM_DESTROY",           "StopWavInOut End",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        if (at < expected.size() && line == expected[at])
            ++at;
    }
    ASSERT_EQ(at, expected.size()) << "missing or out of order: " << expected[at] << "\n" << log;
    const auto device = std::find(lines.begin(), lines.end(), "AudioDevice=0");
    ASSERT_GE(std::distance(device, lines.end()), 4) << log;
    EXPECT_EQ(std::vector<std::string>(device + 1, device + 4),
              (std::vector<std::string>{"SetBitRate 5", "SetBitRate 5", "hor res=0"}))
        << log;
    // Every subsystem of the program is its real one: nothing says it is missing.
    for (const char* absent : {"not available", "stand-in", "no window"})
        EXPECT_EQ(log.find(absent), std::string::npos) << absent << "\n" << log;
}

}  // namespace
}  // namespace tavo
