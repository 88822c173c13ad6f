// The headless status line with stderr in a file, as under a service manager: a codec on air
// prints a line when what it says changes, not each second; asked to, it prints each second.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "integration/studio_fixture.h"
#include "integration/udp_sink.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

using Sink = test::UdpSink;

std::vector<std::string> StatusLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // a line still being written
        if (text[start] == '[')
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class HeadlessStatus : public test::StudioTest {};

TEST_F(HeadlessStatus, OnAirItPrintsTheChangesNotEachSecond) {
    ::mkdir((tmp / "cfg").c_str(), 0700);
    Sink paced, eachSecond;
    ASSERT_GT(paced.port(), 0);
    ASSERT_GT(eachSecond.port(), 0);
    struct Codec {
        std::string name;
        int port;
        bool eachSecond;
        std::unique_ptr<test::ChildProcess> process;
    };
    Codec codecs[] = {{"paced", paced.port(), false, nullptr},
                      {"each", eachSecond.port(), true, nullptr}};
    for (Codec& c : codecs) {
        const std::string sup = tmp / ("cfg/" + c.name + ".sup");
        WriteStation(sup, "127.0.0.1:" + std::to_string(c.port), 32, 9, 0, 1);
        std::vector<std::string> argv = {TAVO_STUDIO_BIN, "--headless"};
        if (c.eachSecond)
            argv.push_back("--status-each-second");
        for (const char* a : {"--input-device", "tone:1000", "--output-device", "null"})
            argv.push_back(a);
        argv.push_back(sup);
        c.process = std::make_unique<test::ChildProcess>(argv, env, tmp / (c.name + ".stderr"));
    }
    // On air: the packet counts move every second from here on.
    for (const Codec& c : codecs)
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto lines = StatusLines(test::ReadFileBytes(tmp / (c.name + ".stderr")));
                return !lines.empty() && lines.back().rfind("[transmitting]", 0) == 0;
            },
            15s))
            << test::ReadFileBytes(tmp / (c.name + ".stderr"));
    const size_t pacedBefore = StatusLines(test::ReadFileBytes(tmp / "paced.stderr")).size();
    const size_t eachBefore = StatusLines(test::ReadFileBytes(tmp / "each.stderr")).size();
    std::this_thread::sleep_for(5500ms);
    const auto pacedLines = StatusLines(test::ReadFileBytes(tmp / "paced.stderr"));
    const auto eachLines = StatusLines(test::ReadFileBytes(tmp / "each.stderr"));
    for (Codec& c : codecs) {
        c.process->Signal(SIGTERM);
        EXPECT_EQ(c.process->WaitExit(10s), std::optional<int>(0)) << c.name;
    }

    std::string shown;
    for (const std::string& l : pacedLines) shown += l + "\n";
    // Each line printed says something new: never the same words with other figures a second
    // later. In 5.5 s of moving figures, lines only for a late change of state (an alarm).
    EXPECT_LE(pacedLines.size() - pacedBefore, 2u) << shown;
    EXPECT_LE(pacedLines.size(), 4u) << shown;
    EXPECT_NE(pacedLines.back().find("rtp sent"), std::string::npos) << shown;
    // Asked to, the same codec prints its line each second.
    EXPECT_GE(eachLines.size() - eachBefore, 4u) << test::ReadFileBytes(tmp / "each.stderr");
}

}  // namespace
}  // namespace tavo
