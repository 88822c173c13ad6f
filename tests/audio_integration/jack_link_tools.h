#pragma once
// What the JACK link tests share: two codec processes started on JACK servers and their
// clients found, the server's delay meter (jack_iodelay) read as it prints and wired into the
// link, a watch on the server's overruns, and the codec log's event ticks.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio_integration/jack_clients.h"
#include "audio_integration/jack_server.h"
#include "core/settings.h"
#include "integration/studio_fixture.h"

namespace tavo::jack_link {

using namespace std::chrono_literals;

inline uint32_t TickNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

inline bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// One latency reading of the delay meter, with the tick at which the test saw it.
struct Reading {
    uint32_t tick;
    double frames;
};

// jack_iodelay on the test's server. Its readings are collected as it prints them: a line
// "  2175.000 frames  45.312 ms total roundtrip latency" and two more, the last of which ends
// in "??" while the measurement is unsure.
class DelayMeter {
  public:
    DelayMeter(const std::string& server, const std::string& outFile) : outFile_(outFile) {
        // Line-buffered, and stdout into the file the child's stderr goes to.
        child_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec stdbuf -oL jack_iodelay 1>&2"},
            std::map<std::string, std::string>{{"JACK_DEFAULT_SERVER", server}}, outFile);
    }
    ~DelayMeter() {
        child_->Signal(SIGTERM);
        if (!child_->WaitExit(3s))
            child_->Signal(SIGKILL);
    }
    // Reads what has been printed since the last call.
    void Poll() {
        const std::string text = test::ReadFileBytes(outFile_);
        const uint32_t now = TickNow();
        size_t end;
        while ((end = text.find('\n', parsed_)) != std::string::npos) {
            const std::string line = text.substr(parsed_, end - parsed_);
            parsed_ = end + 1;
            if (line.find("total roundtrip latency") != std::string::npos) {
                pending_ = std::strtod(line.c_str(), nullptr);
                havePending_ = true;
            } else if (havePending_ && line.find("use ") != std::string::npos) {
                if (line.find("??") == std::string::npos && pending_ > 0)
                    readings_.push_back({now, pending_});
                havePending_ = false;
            }
        }
    }
    const std::vector<Reading>& readings() const { return readings_; }
    std::string Output() const { return test::ReadFileBytes(outFile_); }

  private:
    std::string outFile_;
    std::unique_ptr<test::ChildProcess> child_;
    size_t parsed_ = 0;
    double pending_ = 0;
    bool havePending_ = false;
    std::vector<Reading> readings_;
};

// Ticks of the server's overruns: on a loaded machine the server leaves late clients out of
// cycles, which the codecs must make up for.
class XrunWatch {
  public:
    explicit XrunWatch(const std::string& server) {
        jack_status_t status{};
        client_ = jack_client_open("tavo-xruns",
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (!client_)
            return;
        jack_set_xrun_callback(client_, OnXrun, this);
        jack_activate(client_);
    }
    ~XrunWatch() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool Running() const { return client_ != nullptr; }
    std::vector<uint32_t> Ticks() const {
        std::lock_guard<std::mutex> hold(lock_);
        return ticks_;
    }

  private:
    static int OnXrun(void* arg) {
        auto* self = static_cast<XrunWatch*>(arg);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->ticks_.push_back(TickNow());
        return 0;
    }
    jack_client_t* client_ = nullptr;
    mutable std::mutex lock_;
    std::vector<uint32_t> ticks_;
};

// Ticks of the log lines that contain `text` ("<tick> <text>").
inline std::vector<uint32_t> LogTicks(const std::string& path, const std::string& text) {
    std::vector<uint32_t> ticks;
    std::stringstream lines(test::ReadFileBytes(path));
    std::string line;
    while (std::getline(lines, line))
        if (line.find(text) != std::string::npos)
            ticks.push_back(static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 10)));
    return ticks;
}

// Connects two ports, waiting for a port that appears a moment after its client.
inline bool Wire(jack_client_t* probe, const std::string& from, const std::string& to) {
    return audio::test::WaitUntil(
        [&] {
            const int err = jack_connect(probe, from.c_str(), to.c_str());
            return err == 0 || err == EEXIST;
        },
        10000);
}

// Mouth-to-ear across two servers, where the delay meter can not reach: one half on the
// sending server plays a click into the link every `interval` frames, the other half on the
// receiving server listens for it (each half a process of its own: libjack joins one server per
// process). Both servers stamp their cycles on the machine's one monotonic clock
// (jack_frames_to_time), so a click's arrival less its departure is the loop's latency,
// whatever either server's rate.
class ClickMeter {
  public:
    ClickMeter(const std::string& fromServer, const std::string& toPort,
               const std::string& toServer, const std::string& fromPort, int interval,
               const std::string& folder)
        : sentFile_(folder + "/clicks-sent.txt"), heardFile_(folder + "/clicks-heard.txt") {
        source_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" 1>&2",
                                     TAVO_JACK_CLICK_BIN, fromServer, "source", toPort,
                                     std::to_string(interval)},
            std::map<std::string, std::string>{}, sentFile_);
        sink_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" 1>&2",
                                     TAVO_JACK_CLICK_BIN, toServer, "sink", fromPort,
                                     std::to_string(interval)},
            std::map<std::string, std::string>{}, heardFile_);
    }
    ~ClickMeter() {
        for (auto* child : {source_.get(), sink_.get()}) {
            child->Signal(SIGTERM);
            if (!child->WaitExit(3s))
                child->Signal(SIGKILL);
        }
    }
    // Both halves are on their servers and wired.
    bool Wired() const {
        return test::ReadFileBytes(sentFile_).find("wired") != std::string::npos &&
               test::ReadFileBytes(heardFile_).find("wired") != std::string::npos;
    }
    std::string Output() const {
        return "source:\n" + test::ReadFileBytes(sentFile_) + "sink:\n" +
               test::ReadFileBytes(heardFile_);
    }
    // One click heard: its arrival's tick, and arrival less departure in microseconds twice, by
    // the servers' estimates of the clicks' times and by the times their cycles ran.
    struct Click {
        uint32_t tick;
        double estimated;
        double ran;
    };

    std::vector<Click> Latencies() const {
        const std::vector<uint64_t> sent = Stamps(sentFile_, 0);
        const std::vector<uint64_t> sentRan = Stamps(sentFile_, 1);
        const std::vector<uint64_t> heard = Stamps(heardFile_, 0);
        const std::vector<uint64_t> heardRan = Stamps(heardFile_, 1);
        std::vector<Click> out;
        size_t s = 0;
        for (size_t k = 0; k < heard.size(); ++k) {
            const uint64_t h = heard[k];
            // The latest click that left before this one arrived.
            while (s + 1 < sent.size() && sent[s + 1] <= h) ++s;
            if (s < sent.size() && sent[s] <= h)
                out.push_back({static_cast<uint32_t>(h / 1000), static_cast<double>(h - sent[s]),
                               static_cast<double>(heardRan[k]) - static_cast<double>(sentRan[s])});
        }
        return out;
    }

  private:
    static std::vector<uint64_t> Stamps(const std::string& file, int column) {
        std::vector<uint64_t> out;
        std::stringstream lines(test::ReadFileBytes(file));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] < '0' || line[0] > '9')
                continue;
            char* end = nullptr;
            uint64_t stamp = std::strtoull(line.c_str(), &end, 10);
            if (column == 1)
                stamp = std::strtoull(end, nullptr, 10);
            out.push_back(stamp);
        }
        return out;
    }

    std::string sentFile_;
    std::string heardFile_;
    std::unique_ptr<test::ChildProcess> source_;
    std::unique_ptr<test::ChildProcess> sink_;
};

// The clients whose names start with `prefix` on `server`, asked of jack_lsp (for a server
// other than the one this process joined).
inline std::vector<std::string> ClientsOn(const std::string& server, const std::string& prefix) {
    std::vector<std::string> out;
    std::stringstream lines(test::RunCommand({"jack_lsp", "-s", server}, {}).second);
    std::string port;
    while (std::getline(lines, port)) {
        if (port.rfind(prefix, 0) != 0)
            continue;
        const std::string client = port.substr(0, port.find(':'));
        if (std::find(out.begin(), out.end(), client) == out.end())
            out.push_back(client);
    }
    return out;
}

// The meter's signal replaces the dummy capture on the caller's first input, and the
// listener's first output goes to the meter, so the meter measures the whole loop.
inline ::testing::AssertionResult WireMeter(jack_client_t* callerProbe,
                                            jack_client_t* listenerProbe,
                                            const std::string& callerClient,
                                            const std::string& listenerClient) {
    const std::string callerIn = callerClient + ":in_1";
    if (jack_port_t* in = jack_port_by_name(callerProbe, callerIn.c_str()))
        jack_port_disconnect(callerProbe, in);
    if (!Wire(callerProbe, "jack_delay:out", callerIn))
        return ::testing::AssertionFailure() << "jack_delay:out not wired to " << callerIn;
    if (!Wire(listenerProbe, listenerClient + ":out_1", "jack_delay:in"))
        return ::testing::AssertionFailure() << listenerClient << ":out_1 not wired to the meter";
    return ::testing::AssertionSuccess();
}

// One codec process of a link and the JACK client it opened.
struct LinkSide {
    std::string name;  // the settings folder's name: "listener", "caller"
    std::string sup;
    std::string log;
    std::string client;
    std::unique_ptr<test::ChildProcess> process;
};

// Two codecs holding a stereo RTP link on loopback, each on a JACK server (one server for both,
// or one each for two clocks).
class JackLinkFixture : public test::StudioTest {
  protected:
    // The settings of one side: a station on `server` ("127.0.0.1:port" to call, ":port" to
    // listen) with `codec`, on the JACK server `jackServer` and its channel pair `channelPair`;
    // with `lowLatency` its studio.ini turns the low-latency mode on.
    LinkSide WriteSide(const std::string& name, const std::string& server, int codec,
                       int jitter10ms, const std::string& jackServer, bool lowLatency,
                       int channelPair = 0) {
        LinkSide side;
        side.name = name;
        ::mkdir((tmp / "cfg").c_str(), 0700);
        side.sup = tmp / ("cfg/" + name + ".sup");
        // Beside a FILE.sup the run state and the log lie in settings/<name>/.
        const std::string folder = tmp / ("cfg/settings/" + name);
        side.log = folder + "/TavoLog.txt";
        WriteStation(side.sup, server, 0x20, codec, 0, 2, [&](Settings& s) {
            s.Stations[0].Jitter10ms = jitter10ms;
            s.iUseASIO = 1;
            s.AsioDriverName = jackServer;
            s.InputDevice = channelPair;
            s.OutputDevice = channelPair;
        });
        if (lowLatency) {
            ::mkdir((tmp / "cfg/settings").c_str(), 0700);
            ::mkdir(folder.c_str(), 0700);
            std::ofstream ini(folder + "/studio.ini", std::ios::binary);
            ini << "[Audio]\r\nLowLatency=1\r\n";
        }
        return side;
    }

    // Starts the side's codec and waits for its client on `probe`: the codecs open clients of
    // the same name, and the server numbers the second one, so the client is the first one not
    // in `taken`.
    ::testing::AssertionResult StartSide(LinkSide& side, jack_client_t* probe,
                                         const std::vector<std::string>& taken = {}) {
        side.process = Start({side.sup}, side.name);
        const bool found = WaitFor(
            [&] {
                for (const std::string& name : ClientsNamed(probe, "TavoStudio"))
                    if (std::find(taken.begin(), taken.end(), name) == taken.end())
                        side.client = name;
                return !side.client.empty();
            },
            15s);
        return Found(side, found);
    }
    // The same on a server this process did not join, through jack_lsp.
    ::testing::AssertionResult StartSide(LinkSide& side, const std::string& server) {
        side.process = Start({side.sup}, side.name);
        const bool found = WaitFor(
            [&] {
                const std::vector<std::string> clients = ClientsOn(server, "TavoStudio");
                if (!clients.empty())
                    side.client = clients.front();
                return !side.client.empty();
            },
            15s);
        return Found(side, found);
    }
    ::testing::AssertionResult Found(const LinkSide& side, bool found) {
        if (found)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << side.name << " opened no client:\n"
                                             << test::ReadFileBytes(side.log);
    }

    // Ends the side's codec; it must end cleanly.
    static void StopSide(LinkSide& side) {
        if (!side.process)
            return;
        side.process->Signal(SIGTERM);
        EXPECT_EQ(side.process->WaitExit(10s), std::optional<int>(0)) << side.name;
        side.process.reset();
    }
};

}  // namespace tavo::jack_link
