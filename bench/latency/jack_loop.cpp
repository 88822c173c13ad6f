// Method. A private jackd (dummy driver, 48 kHz, the given period) carries two codec processes
// that hold an RTP link on loopback; jack_iodelay plays into the caller's first input and
// listens to the listener's first output, so its reading is the whole loop: capture, coding,
// the network, the receive store and the playout, plus the meter's own period. The default
// mode runs with the smallest buffers (Jitter10ms 1, AudioBufferMs 20), the low-latency mode
// with [Audio] LowLatency=1 in studio.ini and Jitter10ms 0 (one packet in the store).
// Readings of the first seconds are left out; the median, lowest and highest of the rest are
// shown. The processor time (user + system, from /proc) of both codec processes over the
// measured seconds, divided by those seconds, is the cost of one second of audio through the
// link; the ratio compares the two modes in the same run.
#include "latency/jack_loop.h"

#include <jack/jack.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "audio_integration/jack_clients.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "integration/process.h"
#include "latency/latency_tools.h"

namespace tavo::latency {
namespace {

using namespace std::chrono_literals;
using jack_link::ClientsNamed;
namespace fs = std::filesystem;

// Sample rate given to jackd, and the divisor that turns the meter's frame counts into
// milliseconds.
constexpr int kRate = 48000;
// Time after wiring before anything is counted: meter lines written during it are skipped, and
// processor time is sampled only after it.
constexpr auto kSettle = 4s;

// name is what the --codec filter matches; codec is written as the station's codec number.
struct LoopCodec {
    const char* name;
    int codec;
};
constexpr LoopCodec kLoopCodecs[] = {{"L16", 10}, {"ULCC", 11}};

// Processor time of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
    // The command name in /proc/<pid>/stat sits in parentheses and may itself contain spaces or
    // ')', so fields are split only after the last ')'.
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // close + 2 skips the ')' and the following space, so the stream starts at field 3, which is
    // where the loop starts numbering.
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // Fields 14 and 15 are user and system time in clock ticks; the loop stops after field 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::strtoull(f.c_str(), nullptr, 10);
        if (i == 15)
            stime = std::strtoull(f.c_str(), nullptr, 10);
    }
    // Ticks become seconds, e.g. 250 ticks at 100 per second are 2.5 s; a stat text with no ')'
    // gives 0.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// JackNoStartServer keeps this call from spawning a server, so it returns null until the named
// jackd accepts clients, which the start-up poll relies on.
jack_client_t* OpenProbe(const std::string& server) {
    jack_status_t status{};
    return jack_client_open("tavo-latency",
                            static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                            &status, server.c_str());
}

// Result of one loop: ok is false and problem is set when nothing could be measured; the three
// counts come from the listener's log.
struct Loop {
    bool ok = false;
    std::string problem;
    double medianMs = 0, lowMs = 0, highMs = 0;
    size_t readings = 0;
    double cpuPerSecond = 0;  // both codecs, seconds of processor per second of audio
    int conceals = 0, drops = 0, resyncs = 0;
};

// The search resumes one character after each hit, so overlapping matches count, e.g. "aa" in
// "aaa" gives 2.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

Loop MeasureLoop(const JackLoopOptions& o, const LoopCodec& c, int period, bool lowLatency,
                 int port, const fs::path& dir) {
    Loop loop;
    fs::create_directories(dir / "settings/listener");
    fs::create_directories(dir / "settings/caller");
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    const std::string server = "tavo-latency-" + std::to_string(getpid());
    // HOME and the XDG directories point into dir, and the server name carries this process id, so
    // each loop's settings, logs and JACK files stay apart from other loops and other runs.
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", dir / "config"},
                                                    {"XDG_RUNTIME_DIR", dir / "run"},
                                                    {"HOME", dir.string()},
                                                    {"JACK_NO_AUDIO_RESERVATION", "1"},
                                                    {"JACK_DEFAULT_SERVER", server}};
    // Dummy driver at kRate with the requested period, two capture and two playback ports.
    test::ChildProcess jackd(
        {"/usr/bin/jackd", "-n", server, "-d", "dummy", "-r", std::to_string(kRate), "-p",
         std::to_string(period), "-C", "2", "-P", "2"},
        env, dir / "jackd.txt");
    jack_client_t* probe = nullptr;
    // The lambda stores the client it opened in probe; the wait lasts up to 20 s.
    if (!WaitFor([&] { return (probe = OpenProbe(server)) != nullptr; }, 20s)) {
        loop.problem = "jackd did not start: " + ReadAll(dir / "jackd.txt");
        return loop;
    }
    for (const char* side : {"listener", "caller"}) {
        auto s = std::make_unique<Settings>();
        InstallDefaultStations(*s, 1, 2);
        Station& st = s->Stations[0];
        st.Name = "link";
        st.Server = std::string(side) == "listener" ? ":" + std::to_string(port)
                                                    : "127.0.0.1:" + std::to_string(port);
        st.Protocol = 0x20;
        st.Codec = static_cast<uint8_t>(c.codec);
        st.Channels = 2;
        st.SampleRate = kRate;
        st.Jitter10ms = lowLatency ? 0 : 1;
        st.UseGlobalRtp = 0;
        s->AudioBufferMs = 20;
        s->StationCount = 1;
        s->LogLevel = 1;
        s->AllowMultipleInstances = 1;
        s->GoLiveAtStart = 1;
        s->iUseASIO = 1;
        s->AsioDriverName = server;
        SaveSettings(*s, dir / (std::string(side) + ".sup"));
        if (lowLatency)
            std::ofstream(dir / "settings" / side / "studio.ini", std::ios::binary)
                << "[Audio]\r\nLowLatency=1\r\n";
    }
    auto start = [&](const char* side) {
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{o.studio, "--headless", (dir / (std::string(side) + ".sup"))},
            env, dir / (std::string(side) + ".stderr"));
    };
    // The listener starts first, so its client is the first TavoStudio name seen; the caller,
    // started after it, is found as the TavoStudio name that differs.
    auto listener = start("listener");
    std::vector<std::string> clients;
    if (!WaitFor([&] { return !(clients = ClientsNamed(probe, "TavoStudio")).empty(); }, 15s)) {
        loop.problem = "the listener joined no server";
        jack_client_close(probe);
        return loop;
    }
    const std::string listenerClient = clients.front();
    auto caller = start("caller");
    std::string callerClient;
    // The wait's result is not used; an empty callerClient makes wired false instead.
    WaitFor(
        [&] {
            for (const std::string& n : ClientsNamed(probe, "TavoStudio"))
                if (n != listenerClient)
                    callerClient = n;
            return !callerClient.empty();
        },
        15s);
    // stdbuf -oL makes jack_iodelay flush each line, and 1>&2 sends its output to the child's
    // stderr file, so iodelay.txt grows while the meter runs.
    test::ChildProcess meter({"/bin/sh", "-c", "exec stdbuf -oL jack_iodelay 1>&2"}, env,
                             dir / "iodelay.txt");
    // Each connection is retried for up to 10 s, since the ports may not exist yet; EEXIST counts
    // as connected.
    auto wire = [&](const std::string& from, const std::string& to) {
        return WaitFor(
            [&] {
                const int err = jack_connect(probe, from.c_str(), to.c_str());
                return err == 0 || err == EEXIST;
            },
            10s);
    };
    // Removes any connection from the system capture port to the caller's first input, so only the
    // meter's signal enters it.
    jack_disconnect(probe, "system:capture_1", (callerClient + ":in_1").c_str());
    // With no caller client, && stops before any wiring is tried.
    const bool wired = !callerClient.empty() && wire("jack_delay:out", callerClient + ":in_1") &&
                       wire(listenerClient + ":out_1", "jack_delay:in");
    std::this_thread::sleep_for(kSettle);
    // Everything the meter printed during the settle time is skipped later by starting the parse
    // at this byte count.
    const size_t skipBytes = ReadAll(dir / "iodelay.txt").size();
    const double cpu0 = CpuSeconds(listener->pid()) + CpuSeconds(caller->pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    const double cpu1 = CpuSeconds(listener->pid()) + CpuSeconds(caller->pid());
    // The steady clock measures the real span, so the processor share stays right when the sleep
    // overruns o.seconds.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Every child is signalled before wired or the readings are judged, so the early returns below
    // come only after that; jackd goes last, after the probe is closed.
    meter.Signal(SIGTERM);
    meter.WaitExit(3s);
    caller->Signal(SIGTERM);
    listener->Signal(SIGTERM);
    caller->WaitExit(10s);
    listener->WaitExit(10s);
    jack_client_close(probe);
    jackd.Signal(SIGTERM);
    jackd.WaitExit(5s);
    if (!wired) {
        loop.problem = "the meter could not be wired";
        return loop;
    }
    // "  256.000 frames   5.333 ms total roundtrip latency", then two lines, the last of
    // which ends in "??" while the meter is unsure.
    std::vector<double> ms;
    std::istringstream lines(ReadAll(dir / "iodelay.txt").substr(skipBytes));
    std::string line;
    double pending = -1;
    while (std::getline(lines, line)) {
        if (line.find("total roundtrip latency") != std::string::npos) {
            pending = std::strtod(line.c_str(), nullptr);
        } else if (pending > 0 && line.find("use ") != std::string::npos) {
            if (line.find("??") == std::string::npos)
                ms.push_back(pending * 1000.0 / kRate);
            pending = -1;
        }
    }
    if (ms.empty()) {
        loop.problem = "no reading";
        return loop;
    }
    // After sorting, the median is the upper middle for an even count: 4 readings give index 2.
    std::sort(ms.begin(), ms.end());
    loop.ok = true;
    loop.readings = ms.size();
    loop.medianMs = ms[ms.size() / 2];
    loop.lowMs = ms.front();
    loop.highMs = ms.back();
    // Processor seconds of both codecs over wall seconds, e.g. 0.6 s over 20 s is 0.03, printed as
    // 30.0 ms/s.
    loop.cpuPerSecond = elapsed > 0 ? (cpu1 - cpu0) / elapsed : 0;
    const std::string log = ReadAll(dir / "settings/listener/TavoLog.txt");
    loop.conceals = Count(log, "concealed ");
    loop.drops = Count(log, "Skp buff");
    loop.resyncs = Count(log, "Resync,bufcntr=");
    // A low-latency run whose listener never logged "LowLatency on:" fails even with readings,
    // since it did not measure that mode.
    if (lowLatency && Count(log, "LowLatency on:") == 0) {
        loop.ok = false;
        loop.problem = "the listener did not run the mode";
    }
    return loop;
}

}  // namespace

int RunJackLoop(const JackLoopOptions& o) {
    // The probe polls for the server while it starts; libjack's complaints meanwhile are noise.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    // mkdtemp replaces the X's in place, so pattern then names the created directory.
    char pattern[] = "/tmp/tavo_latency_jack.XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    std::printf("\nJACK loop through two codecs (dummy driver, %d Hz, jack_iodelay, %d s each)\n",
                kRate, o.seconds);
    std::printf(
        "default: Jitter10ms 1, AudioBufferMs 20; low-latency: LowLatency=1, Jitter10ms 0\n");
    std::printf("%-6s %6s %-12s %9s %9s %9s %8s %11s %7s %s\n", "codec", "period", "mode", "median",
                "lowest", "highest", "readings", "cpu ms/s", "ratio", "listener events");
    int failures = 0;
    int index = 0;
    // Loops run period × codec × mode, default mode first, so its processor time is known when the
    // low-latency row is printed.
    for (int period : o.periods) {
        for (const LoopCodec& c : kLoopCodecs) {
            if (!o.codecs.empty() &&
                std::find(o.codecs.begin(), o.codecs.end(), c.name) == o.codecs.end())
                continue;
            // Reset for each codec and period, so a ratio never uses another combination's figure;
            // if the default loop failed it stays 0 and the ratio shows "-".
            double defaultCpu = 0;
            for (bool low : {false, true}) {
                // index counts every measured loop, giving each its own port o.port + 4 × index,
                // e.g. 29604 and 29608 for the first two with the default port.
                ++index;
                const char* mode = low ? "low-latency" : "default";
                std::fprintf(stderr, "measuring %s at %d frames, %s mode...\n", c.name, period,
                             mode);
                const fs::path dir =
                    root / (std::string(c.name) + "." + std::to_string(period) + "." + mode);
                const Loop l = MeasureLoop(o, c, period, low, o.port + 4 * index, dir);
                if (!l.ok) {
                    ++failures;
                    std::printf("%-6s %6d %-12s %s\n", c.name, period, mode, l.problem.c_str());
                    continue;
                }
                if (!low)
                    defaultCpu = l.cpuPerSecond;
                char ratio[16] = "-";
                if (low && defaultCpu > 0)
                    std::snprintf(ratio, sizeof ratio, "%.2f", l.cpuPerSecond / defaultCpu);
                std::printf(
                    "%-6s %6d %-12s %6.2f ms %6.2f ms %6.2f ms %8zu %8.1f ms %7s "
                    "%d concealed, %d taken out, %d resyncs\n",
                    c.name, period, mode, l.medianMs, l.lowMs, l.highMs, l.readings,
                    l.cpuPerSecond * 1000.0, ratio, l.conceals, l.drops, l.resyncs);
                // Flushing after each row shows results while later loops, each o.seconds plus
                // start-up long, are still running.
                std::fflush(stdout);
            }
        }
    }
    std::printf("ratio: processor time of the low-latency mode over the default mode's\n");
    // keep leaves the directory in place; otherwise it is removed with every per-loop file in it.
    if (o.keep)
        std::printf("files kept in %s\n", root.c_str());
    else
        fs::remove_all(root);
    // The number of loops that failed, 0 when every loop was measured.
    return failures;
}

}  // namespace tavo::latency
