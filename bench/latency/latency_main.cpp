// End-to-end latency of the RTP link on loopback, per codec, compared with the buffers the two
// ends are configured with.
//
// A caller codec captures a WAV of silence with a few short clicks from a virtual file input and
// sends it to a listener codec, which plays what it receives into a WAV through a virtual file
// output. Both devices run in real time on the monotonic clock.
//
// Method. The two WAV files have their own time origins: the input file's sample 0 is taken at
// the moment the caller's capture starts, and the output file's sample 0 is played at the
// moment the listener's playout starts. Both moments are in the processes' logs, whose lines
// begin with the same monotonic millisecond tick (one clock for every process on the machine):
//   - capture start: the caller starts its capture device between its lines
//     "1. audio input device:..." and "Output Fs=..."; the latter's tick is taken;
//   - playout start: the listener logs "lat=<buflatency>,buffnrs=<n>" right before it lets the
//     output run with the first n buffers; that tick is taken.
// A click at input time t therefore happens at tick Tin + t, and a click found at output time f
// is heard at tick Tout + f, so the latency is (Tout + f) - (Tin + t).
// The virtual output writes only what it plays, and logs every pause in it ("Wave file output:
// nothing played for G ms after P ms of audio": a resync, or its queue running dry because the
// listener was held up); each click heard after such a pause is G ms later than its place in the
// file says.
// The ticks are whole milliseconds and each device starts on its own thread a moment after the
// logged line, so a single value is good to a few milliseconds; every run measures several
// clicks, and the median over all runs is shown.
//
// The configured sum is: one capture buffer (Convert_WSIZE samples per channel, from the
// caller's "iEncoder=..,Convert_WSIZE=..,WAVEDATABUFFERSIZE=.." line) + one codec frame (the
// listener's frame for the received codec) + the jitter target (Jitter10ms x 10 ms) + the
// output queue (buffnrs x the listener's frame).
// The summary counts the clicks later than the configured sum plus one capture buffer.
// Per run the harness also shows what the engine holds: (store target + output queue) x frame.
// The playout starts when the packet that completes the store target arrives, so that packet's
// own capture time is already inside this figure; whatever a run measures beyond it comes from
// the codec (coder delay, frames kept back) or from the store holding more than its target.
//
// Two tables are measured: the default buffers (Jitter10ms 10, AudioBufferMs 100) and the
// smallest ones (Jitter10ms 1, AudioBufferMs 20). --jitter-10ms and --audio-buffer-ms measure
// one table with the given settings instead.
//
// --low-latency measures instead the JACK loop through two codecs in the default and the
// low-latency mode (see jack_loop.cpp), at each period of --periods (default 128,64).
//
// Usage: tavo_latency [--studio PATH] [--port N] [--runs N] [--codec NAME]...
//                     [--jitter-10ms N] [--audio-buffer-ms N] [--keep]
//        tavo_latency --low-latency [--periods N,N...] [--seconds N] [--codec NAME]... [--keep]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "integration/process.h"
#include "latency/jack_loop.h"
#include "latency/latency_tools.h"
#include "platform/wav_file.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using tavo::latency::ReadAll;
using tavo::latency::WaitFor;
namespace fs = std::filesystem;

#ifndef TAVO_STUDIO_BIN
#define TAVO_STUDIO_BIN "tavo-studio"
#endif

constexpr int kRate = 48000;
// Clicks: 1 ms pulses at -6 dBFS, far enough apart that a latency below the spacing is never
// matched with the wrong click, and late enough that the listener has taken the caller's format
// (which reopens its output) before the first one.
constexpr double kClickTimes[] = {3.0, 4.25, 5.5, 6.75, 8.0};
constexpr double kClickSpacing = 1.25;
constexpr double kInputSeconds = 9.0;
constexpr int kClickSamples = kRate / 1000;
constexpr int16_t kClickLevel = 16384;

struct CodecCase {
    const char* name;
    int codec;
    int bitrateIndex;
    int channels;
};

const CodecCase kCases[] = {
    {"MP2", 0, 9, 1},   {"G.711A", 7, 0, 1}, {"G.722", 9, 0, 1},       {"L16", 10, 0, 1},
    {"ULCC", 11, 0, 1}, {"FLAC", 17, 0, 1},  {"Opus Audio", 20, 8, 1}, {"L24", 21, 0, 2},
};

// ---------------------------------------------------------------------------------------------
// Child processes

// A codec process (started like the integration tests start theirs); Stop() ends it with
// SIGTERM, and the process is killed when it has not ended within 10 s.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& stderrFile)
        : process_(argv, env, stderrFile) {}
    ~Child() { Stop(); }

    bool started() const { return process_.started(); }
    // Exit code, -1 when it had to be killed.
    int Stop() {
        if (!process_.started())
            return -1;
        if (!stopping_) {
            process_.Signal(SIGTERM);
            stopping_ = true;
        }
        return process_.WaitExit(10s).value_or(-1);
    }

  private:
    tavo::test::ChildProcess process_;
    bool stopping_ = false;
};

// ---------------------------------------------------------------------------------------------
// Log lines: "<tick> <text>"

struct LogLine {
    uint32_t tick = 0;
    std::string text;
};

std::vector<LogLine> ReadLog(const std::string& path) {
    std::vector<LogLine> lines;
    std::istringstream in(ReadAll(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        char* end = nullptr;
        const unsigned long tick = std::strtoul(line.c_str(), &end, 10);
        if (end == line.c_str() || *end != ' ')
            continue;
        lines.push_back({static_cast<uint32_t>(tick), std::string(end + 1)});
    }
    return lines;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Index of the last line starting with `prefix` at or after `from`, -1 when none.
int LastLine(const std::vector<LogLine>& log, const char* prefix, int from = 0) {
    for (int i = static_cast<int>(log.size()) - 1; i >= from; --i)
        if (StartsWith(log[i].text, prefix))
            return i;
    return -1;
}

int FirstLine(const std::vector<LogLine>& log, const char* prefix, int from = 0) {
    for (int i = std::max(from, 0); i < static_cast<int>(log.size()); ++i)
        if (StartsWith(log[i].text, prefix))
            return i;
    return -1;
}

// The integer after "key=" in the text, or `fallback`.
int Field(const std::string& text, const char* key, int fallback = -1) {
    const std::string k = std::string(key) + "=";
    const size_t at = text.find(k);
    if (at == std::string::npos)
        return fallback;
    return std::atoi(text.c_str() + at + k.size());
}

// Tick differences survive the 32-bit wrap.
double TickDiff(uint32_t later, uint32_t earlier) {
    return static_cast<double>(static_cast<int32_t>(later - earlier));
}

// ---------------------------------------------------------------------------------------------
// Files

bool WriteClickWav(const std::string& path, int channels) {
    std::vector<int16_t> samples(static_cast<size_t>(kInputSeconds * kRate) * channels, 0);
    for (double t : kClickTimes) {
        const auto at = static_cast<size_t>(std::lround(t * kRate));
        for (size_t i = at; i < at + kClickSamples; ++i)
            for (int c = 0; c < channels; ++c) samples[i * channels + c] = kClickLevel;
    }
    tavo::platform::WavWriter writer;
    if (writer.Open(path, channels, kRate) != 0)
        return false;
    const bool ok = writer.Write(reinterpret_cast<const uint8_t*>(samples.data()),
                                 samples.size() * sizeof(int16_t));
    writer.Close();
    return ok;
}

// The buffer settings of both ends.
struct Buffers {
    const char* name;
    int jitter10ms;
    int audioBufferMs;
};
constexpr Buffers kDefaultBuffers{"default", 10, 100};
constexpr Buffers kSmallestBuffers{"smallest", 1, 20};

bool WriteStation(const std::string& path, const std::string& server, int codec, int bitrateIndex,
                  int channels, const Buffers& buffers) {
    auto s = std::make_unique<tavo::Settings>();
    tavo::InstallDefaultStations(*s, 1, 2);
    tavo::Station& st = s->Stations[0];
    st.Name = "link";
    st.Server = server;
    st.Protocol = 0x20;
    st.Codec = static_cast<uint8_t>(codec);
    st.BitrateIndex = static_cast<uint8_t>(bitrateIndex);
    st.Channels = static_cast<uint8_t>(channels);
    st.SampleRate = kRate;
    st.Jitter10ms = buffers.jitter10ms;
    st.UseGlobalRtp = 0;
    st.Compatibility = 0;
    s->StationCount = 1;
    s->SelectedStation = 0;
    s->AudioBufferMs = buffers.audioBufferMs;
    s->LogLevel = 1;
    s->AllowMultipleInstances = 1;
    s->GoLiveAtStart = 1;
    return tavo::SaveSettings(*s, path);
}

// Start positions (in samples) of the clicks found in the first channel: the 1 ms window of
// most energy around every stretch above a tenth of a clean click's energy.
std::vector<size_t> FindClicks(const std::vector<int16_t>& all, int channels) {
    const size_t frames = all.size() / static_cast<size_t>(channels);
    std::vector<double> energy(frames + 1, 0.0);
    for (size_t i = 0; i < frames; ++i) {
        const double x = all[i * channels];
        energy[i + 1] = energy[i] + x * x;
    }
    auto window = [&](size_t start) {
        return energy[std::min(start + kClickSamples, frames)] - energy[start];
    };
    const double threshold = 0.1 * kClickSamples * double{kClickLevel} * kClickLevel;
    std::vector<size_t> found;
    for (size_t i = 0; i + kClickSamples <= frames; ++i) {
        if (window(i) < threshold)
            continue;
        // The best window within the next 20 ms is the click.
        size_t best = i;
        for (size_t j = i; j < std::min(i + kRate / 50, frames - kClickSamples + 1); ++j)
            if (window(j) > window(best))
                best = j;
        found.push_back(best);
        i = best + static_cast<size_t>(kClickSpacing * kRate / 2);
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// One run of one codec

struct Run {
    bool ok = false;
    std::string problem;
    std::vector<double> latencies;  // ms, one per click heard
    double captureMs = 0;           // the caller's engine buffer
    double frameMs = 0;             // the listener's frame for the received codec
    int buflatency = 0;             // store target at playout start, in frames
    int womlatency = 0;             // output queue at playout start, in frames
    double startWaitMs = 0;         // from the listener's last playout opening to its start
    int dummies = 0, skips = 0, resyncs = 0;  // drift corrections before the last click
    int segments = 0;                         // stretches of the output file between its pauses
    int captureStarts = 0;
    double gapMs = 0;               // pauses of the output, not in its file
    int reportedMs = -1;            // the listener's own figure on its status line
    int lost = -1;
};

// "latency N ms" and "lost N" of the last status line.
void ReadStatus(const std::string& stderrText, Run& r) {
    const size_t latency = stderrText.rfind(" | latency ");
    if (latency != std::string::npos)
        r.reportedMs = std::atoi(stderrText.c_str() + latency + std::strlen(" | latency "));
    const size_t lost = stderrText.rfind(" | lost ");
    if (lost != std::string::npos)
        r.lost = std::atoi(stderrText.c_str() + lost + std::strlen(" | lost "));
}

// The frame (in ms) of the last "iEncoder=" line at or before `before`, at that start's rate.
double FrameMsBefore(const std::vector<LogLine>& log, int before) {
    int enc = -1, fs = -1;
    for (int i = 0; i <= before && i < static_cast<int>(log.size()); ++i) {
        if (StartsWith(log[i].text, "iEncoder="))
            enc = i;
        if (StartsWith(log[i].text, "Input Fs="))
            fs = i;
    }
    if (enc < 0 || fs < 0)
        return 0;
    const int rate = Field(log[fs].text, "Input Fs");
    const int frame = Field(log[enc].text, "Convert_WSIZE");
    return rate > 0 ? 1000.0 * frame / rate : 0;
}

Run Measure(const CodecCase& c, const Buffers& buffers, int port, const fs::path& dir,
            const std::string& studio) {
    Run r;
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "cfg");
    ::chmod((dir / "run").c_str(), 0700);
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", dir / "config"},
                                                    {"XDG_RUNTIME_DIR", dir / "run"},
                                                    {"HOME", dir.string()}};
    const std::string listenerSup = dir / "cfg/listener.sup";
    const std::string callerSup = dir / "cfg/caller.sup";
    const std::string listenerLog = dir / "cfg/settings/listener/TavoLog.txt";
    const std::string callerLog = dir / "cfg/settings/caller/TavoLog.txt";
    const std::string click = dir / "click.wav";
    const std::string out = dir / "out.wav";
    if (!WriteStation(listenerSup, ":" + std::to_string(port), 254, 0, 1, buffers) ||
        !WriteStation(callerSup, "127.0.0.1:" + std::to_string(port), c.codec, c.bitrateIndex,
                      c.channels, buffers) ||
        !WriteClickWav(click, c.channels)) {
        r.problem = "could not write the input files";
        return r;
    }

    // The listener's status line each second: its last one gives the reported delay.
    Child listener({studio, "--headless", "--status-each-second", "--input-device", "null",
                    "--output-device", "file:" + out, listenerSup},
                   env, dir / "listener.stderr");
    if (!listener.started() ||
        !WaitFor(
            [&] { return ReadAll(listenerLog).find("End StartUDPAudio") != std::string::npos; },
            10s)) {
        r.problem = "the listener did not start";
        return r;
    }
    Child caller({studio, "--headless", "--input-device", "file:" + click, "--output-device",
                  "null", callerSup},
                 env, dir / "caller.stderr");
    uint32_t captureTick = 0;
    if (!caller.started() || !WaitFor(
                                 [&] {
                                     auto log = ReadLog(callerLog);
                                     int at = LastLine(log, "StartWavInOut FrameTime");
                                     if (at < 0)
                                         return false;
                                     captureTick = log[at].tick;
                                     return true;
                                 },
                                 10s)) {
        r.problem = "the caller did not start its capture";
        return r;
    }
    // The whole input file, then time for the last click to come out.
    const double runMs = kInputSeconds * 1000 + 1500;
    WaitFor([&] { return TickDiff(tavo::TickCount(), captureTick) > runMs; },
            std::chrono::milliseconds(static_cast<int>(runMs) + 2000));
    // The listener first: its output must not see the caller leave.
    const int listenerExit = listener.Stop();
    const int callerExit = caller.Stop();
    if (callerExit != 0 || listenerExit != 0) {
        r.problem = "exit codes " + std::to_string(callerExit) + "/" + std::to_string(listenerExit);
        return r;
    }
    ReadStatus(ReadAll(dir / "listener.stderr"), r);

    // Caller: the capture start, and its buffer.
    const std::vector<LogLine> clog = ReadLog(callerLog);
    const int inputLine = LastLine(clog, "1. audio input device");
    const int afterInput = FirstLine(clog, "Output Fs=", inputLine);
    if (inputLine < 0 || afterInput < 0) {
        r.problem = "no capture start in the caller's log";
        return r;
    }
    for (const LogLine& l : clog) r.captureStarts += StartsWith(l.text, "1. audio input device");
    const uint32_t tin = clog[afterInput].tick;
    r.captureMs = FrameMsBefore(clog, afterInput);

    // Listener: the output file after its last opening.
    const std::vector<LogLine> llog = ReadLog(listenerLog);
    const int open = LastLine(llog, "Output Fs=");
    if (open < 0) {
        r.problem = "no playout in the listener's log";
        return r;
    }
    r.frameMs = FrameMsBefore(llog, open);
    // The output file holds only what was played; the device names every pause in it (a
    // resync, or the queue running dry unnoticed when the listener was held up).
    int start = -1;
    for (int i = open; i < static_cast<int>(llog.size()) && start < 0; ++i)
        if (StartsWith(llog[i].text, "lat="))
            start = i;
    if (start < 0) {
        r.problem = "the listener never started its playout";
        return r;
    }
    r.buflatency = Field(llog[start].text, "lat");
    r.womlatency = Field(llog[start].text, "buffnrs");
    r.startWaitMs = TickDiff(llog[start].tick, llog[open].tick);
    const uint32_t tout = llog[start].tick;
    struct Gap {
        double atMs;  // of audio in the file
        double ms;
    };
    std::vector<Gap> gaps;
    constexpr char kGap[] = "Wave file output: nothing played for ";
    for (int i = start; i < static_cast<int>(llog.size()); ++i) {
        const std::string& t = llog[i].text;
        if (!StartsWith(t, kGap))
            continue;
        const double ms = std::atof(t.c_str() + std::strlen(kGap));
        const size_t after = t.find(" after ");
        if (after != std::string::npos)
            gaps.push_back({std::atof(t.c_str() + after + 7), ms});
    }
    r.segments = 1 + static_cast<int>(gaps.size());
    for (const Gap& g : gaps) r.gapMs += g.ms;

    tavo::platform::WavReader reader;
    std::string reason;
    if (reader.Open(out, &reason) != tavo::platform::WavError::kNone) {
        r.problem = "output: " + reason;
        return r;
    }
    const int channels = reader.Info().channels;
    const int rate = reader.Info().sampleRate;
    std::vector<int16_t> all(reader.Info().dataBytes / 2);
    reader.Read(reinterpret_cast<uint8_t*>(all.data()), all.size() * 2);
    if (channels <= 0 || rate <= 0) {
        r.problem = "empty output";
        return r;
    }
    double lastHeard = 0;  // ms after the capture start
    for (size_t at : FindClicks(all, channels)) {
        const double f = 1000.0 * static_cast<double>(at) / rate;
        // When the click was heard, relative to the capture start.
        double heard = TickDiff(tout, tin) + f;
        for (const Gap& g : gaps)
            if (g.atMs <= f)
                heard += g.ms;
        // The latest click sent before that moment.
        double sent = -1;
        for (double t : kClickTimes)
            if (t * 1000 <= heard)
                sent = t * 1000;
        if (sent >= 0) {
            r.latencies.push_back(heard - sent);
            lastHeard = heard;
        }
    }
    if (r.latencies.empty()) {
        r.problem = "no click found in the output";
        return r;
    }
    for (int i = open; i < static_cast<int>(llog.size()); ++i) {
        const LogLine& l = llog[i];
        if (TickDiff(l.tick, tin) > lastHeard)
            break;
        r.dummies += StartsWith(l.text, "add dummy buff");
        r.skips += StartsWith(l.text, "Skp buff");
        r.resyncs += StartsWith(l.text, "Resync,");
    }
    r.ok = true;
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

namespace {

struct Codec {
    const CodecCase* c;
    std::vector<Run> runs;
};

// The table of one buffer setting; returns the number of failed runs.
int PrintTable(const Buffers& buffers, const std::vector<Codec>& codecs) {
    std::printf("\n%s buffers: Jitter10ms %d, AudioBufferMs %d\n", buffers.name, buffers.jitter10ms,
                buffers.audioBufferMs);
    std::printf("%-11s %10s %12s %10s %10s\n", "codec", "measured", "configured", "excess",
                "excess in");
    std::printf("%-11s %10s %12s %10s %10s\n", "", "(median)", "sum", "", "buffers");
    int failures = 0;
    for (const Codec& k : codecs) {
        std::vector<double> all;
        const Run* first = nullptr;
        for (const Run& r : k.runs) {
            if (!r.ok) {
                ++failures;
                continue;
            }
            if (!first)
                first = &r;
            all.insert(all.end(), r.latencies.begin(), r.latencies.end());
        }
        if (!first) {
            std::printf("%-11s %10s %12s %10s %10s\n", k.c->name, "-", "-", "-", "-");
            continue;
        }
        const double configured = first->captureMs + first->frameMs + buffers.jitter10ms * 10.0 +
                                  first->womlatency * first->frameMs;
        const double measured = Median(all);
        std::printf("%-11s %7.1f ms %9.1f ms %7.1f ms %10.2f\n", k.c->name, measured, configured,
                    measured - configured, (measured - configured) / first->captureMs);
        // A click later than the configured sum plus one buffer is a delay the buffers do
        // not explain.
        const double bound = configured + first->captureMs;
        const auto late =
            std::count_if(all.begin(), all.end(), [&](double l) { return l > bound; });
        const int good = static_cast<int>(
            std::count_if(k.runs.begin(), k.runs.end(), [](const Run& r) { return r.ok; }));
        std::printf("%-11s %d runs, %zu clicks, %ld beyond %.1f ms, largest %.1f ms\n", "", good,
                    all.size(), static_cast<long>(late), bound,
                    *std::max_element(all.begin(), all.end()));
    }
    std::printf(
        "configured sum: capture buffer + codec frame + jitter target (%d ms) + output queue\n",
        buffers.jitter10ms * 10);
    return failures;
}

void PrintRuns(const std::vector<Codec>& codecs) {
    std::printf(
        "per run: clicks (ms); held = (store target + output queue) x frame; "
        "beyond held; drift corrections before the last click\n");
    for (const Codec& k : codecs) {
        for (size_t n = 0; n < k.runs.size(); ++n) {
            const Run& r = k.runs[n];
            std::printf("%-11s run %zu:", k.c->name, n + 1);
            if (!r.ok) {
                std::printf(" %s\n", r.problem.c_str());
                continue;
            }
            for (double l : r.latencies) std::printf(" %.1f", l);
            const double held = (r.buflatency + r.womlatency) * r.frameMs;
            std::printf(
                " | held (%d+%d)x%.1f = %.1f, beyond %+.1f | capture %.1f | start wait %.0f | "
                "dummy %d skip %d resync %d | status %d ms, lost %d | pauses %.0f ms",
                r.buflatency, r.womlatency, r.frameMs, held, Median(r.latencies) - held,
                r.captureMs, r.startWaitMs, r.dummies, r.skips, r.resyncs, r.reportedMs, r.lost,
                r.gapMs);
            if (r.segments != 1)
                std::printf(" | playout segments %d", r.segments);
            if (r.captureStarts != 1)
                std::printf(" | capture starts %d", r.captureStarts);
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string studio = TAVO_STUDIO_BIN;
    int port = 28600;
    int runs = 1;
    bool keep = false;
    int jitter10ms = -1;
    int audioBufferMs = -1;
    std::vector<std::string> only;
    bool lowLatency = false;
    std::vector<int> periods;
    int seconds = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--low-latency") {
            lowLatency = true;
        } else if (a == "--periods" && i + 1 < argc) {
            std::istringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ','))
                if (const int p = std::atoi(item.c_str()); p >= 16 && p <= 4096)
                    periods.push_back(p);
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::clamp(std::atoi(argv[++i]), 2, 3600);
        } else if (a == "--studio" && i + 1 < argc) {
            studio = argv[++i];
        } else if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::clamp(std::atoi(argv[++i]), 1, 500);
        } else if (a == "--codec" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (a == "--jitter-10ms" && i + 1 < argc) {
            jitter10ms = std::clamp(std::atoi(argv[++i]), 0, 1000);
        } else if (a == "--audio-buffer-ms" && i + 1 < argc) {
            audioBufferMs = std::clamp(std::atoi(argv[++i]), 0, 10000);
        } else if (a == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--studio PATH] [--port N] [--runs N] [--codec NAME]... "
                         "[--jitter-10ms N] [--audio-buffer-ms N] [--keep]\n"
                         "       %s --low-latency [--periods N,N...] [--seconds N] "
                         "[--codec NAME]... [--keep]\n",
                         argv[0], argv[0]);
            return 2;
        }
    }
    if (lowLatency) {
        tavo::latency::JackLoopOptions o;
        o.studio = studio;
        o.periods = periods.empty() ? std::vector<int>{128, 64} : periods;
        o.codecs = only;
        o.seconds = seconds;
        o.keep = keep;
        return tavo::latency::RunJackLoop(o) == 0 ? 0 : 1;
    }
    std::vector<Buffers> settings = {kDefaultBuffers, kSmallestBuffers};
    if (jitter10ms >= 0 || audioBufferMs >= 0) {
        settings = {{"chosen", jitter10ms >= 0 ? jitter10ms : kDefaultBuffers.jitter10ms,
                     audioBufferMs >= 0 ? audioBufferMs : kDefaultBuffers.audioBufferMs}};
    }

    char pattern[] = "/tmp/tavo_latency.XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;

    std::vector<std::vector<Codec>> tables;
    for (const Buffers& buffers : settings) {
        std::vector<Codec> codecs;
        int index = 0;
        for (const CodecCase& c : kCases) {
            ++index;
            if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end())
                continue;
            std::string dirName = std::string(buffers.name) + "." + c.name;
            std::replace_if(
                dirName.begin(), dirName.end(), [](char ch) { return !std::isalnum(ch); }, '_');
            Codec entry{&c, {}};
            for (int n = 0; n < runs; ++n) {
                std::fprintf(stderr, "measuring %s with the %s buffers, run %d of %d...\n", c.name,
                             buffers.name, n + 1, runs);
                entry.runs.push_back(Measure(c, buffers, port + 10 * index,
                                             root / (dirName + "." + std::to_string(n)), studio));
            }
            codecs.push_back(std::move(entry));
        }
        tables.push_back(std::move(codecs));
    }

    int failures = 0;
    for (size_t t = 0; t < settings.size(); ++t) failures += PrintTable(settings[t], tables[t]);
    for (size_t t = 0; t < settings.size(); ++t) {
        std::printf("\n%s buffers, ", settings[t].name);
        PrintRuns(tables[t]);
    }
    if (keep)
        std::printf("files kept in %s\n", root.c_str());
    else
        fs::remove_all(root);
    return failures == 0 ? 0 : 1;
}
