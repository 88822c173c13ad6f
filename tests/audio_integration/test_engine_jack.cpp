// The wave engine on the JACK driver host, against a real jackd (dummy driver) that the test
// starts itself: the playout sends a tone through the server, a loopback wire brings it back to
// the capture side, and the stream writer receives it after the warm-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/jack_host.h"
#include "audio/wave_engine.h"
#include "audio_integration/jack_server.h"
#include "core/log.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "support/skip.h"

extern char** environ;

namespace tavo::audio {
namespace {

namespace fs = std::filesystem;

constexpr int kFrame = 1152;
constexpr int kStreamChannels = 2;
constexpr double kPi = 3.14159265358979323846;
constexpr double kToneHz = 1000.0;
constexpr double kLeftAmp = 0.5;
constexpr double kRightAmp = 0.25;

using test::ExpectInOrder;
using test::JackServer;
using test::ReadFile;
using test::WaitUntil;

// Wires the host's outputs straight to its inputs, in place of the server's capture ports.
bool Loopback(jack_client_t* probe, const JackHost& host) {
    for (int i = 0; i < host.InputChannels() && i < host.OutputChannels(); ++i) {
        const std::string in = host.InputPortName(i);
        jack_port_t* port = jack_port_by_name(probe, in.c_str());
        if (!port)
            return false;
        if (const char** sources = jack_port_get_all_connections(probe, port)) {
            for (const char** src = sources; *src; ++src) jack_disconnect(probe, *src, in.c_str());
            jack_free(sources);
        }
        const int err = jack_connect(probe, host.OutputPortName(i).c_str(), in.c_str());
        if (err != 0 && err != EEXIST)
            return false;
    }
    return true;
}

// The reorder store and the network decoder of a link that delivers a steady stereo tone: the
// sender keeps the store at `level` packets, every decoded packet is one frame of the tone,
// phase-continuous. It notes which threads decode: the playout must run on the host's worker
// only, the wake-up posted to the main loop included.
class ToneLink : public JitterBuffer, public NetworkDecoder {
  public:
    explicit ToneLink(int rate) : rate_(rate) {}

    int FillCount() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return level_;
    }
    void DropOne() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++corrections_;
    }
    void AddPlaceholder() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++corrections_;
    }
    void SetBuffering(bool on) override {
        std::lock_guard<std::mutex> lock(mutex_);
        buffering_ = on;
    }
    bool Buffering() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return buffering_;
    }
    void SetWarn(bool on) override {
        std::lock_guard<std::mutex> lock(mutex_);
        warn_ = on;
    }
    bool Warn() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return warn_;
    }
    void ResetReceiveSlots() override {}

    int DecodeNext(int32_t* block, int capacityBytes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const int frames = std::min(kFrame, capacityBytes / (4 * kStreamChannels));
        for (int i = 0; i < frames; ++i, ++phase_) {
            const double s = std::sin(2 * kPi * kToneHz * static_cast<double>(phase_) / rate_);
            block[2 * i] = static_cast<int32_t>(kLeftAmp * 2147483648.0 * s);
            block[2 * i + 1] = static_cast<int32_t>(kRightAmp * 2147483648.0 * s);
        }
        ++decoded_;
        if (std::find(decodeThreads_.begin(), decodeThreads_.end(), std::this_thread::get_id()) ==
            decodeThreads_.end())
            decodeThreads_.push_back(std::this_thread::get_id());
        // The prebuffering burst takes its packets out of the store; afterwards the sender
        // keeps it where it is.
        if (buffering_ && level_ > 0)
            --level_;
        return frames * 4 * kStreamChannels;
    }

    void SetLevel(int level) {
        std::lock_guard<std::mutex> lock(mutex_);
        level_ = level;
    }
    int decoded() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return decoded_;
    }
    int corrections() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return corrections_;
    }
    std::vector<std::thread::id> decodeThreads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return decodeThreads_;
    }

  private:
    const int rate_;
    mutable std::mutex mutex_;
    int level_ = 0;
    bool buffering_ = true;  // a fresh connection starts by buffering
    bool warn_ = false;
    int corrections_ = 0;
    int decoded_ = 0;
    uint64_t phase_ = 0;
    std::vector<std::thread::id> decodeThreads_;
};

// Keeps every block handed on, with the engine's capture buffer count at that moment: the
// writer runs inside the capture handler, so the count names the buffer the block came from.
class CountingWriter : public StreamWriter {
  public:
    void Start(const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        startedAtBuffer.push_back(engine->captureBufferCount());
        recordingName = name;
    }
    void WriteBlock(const int32_t* block, int count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        blockBuffer.push_back(engine->captureBufferCount());
        blocks.emplace_back(block, block + count);
    }
    size_t BlockCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks.size();
    }

    WaveEngine* engine = nullptr;
    std::vector<int> startedAtBuffer;
    std::string recordingName;
    std::vector<int> blockBuffer;
    std::vector<std::vector<int32_t>> blocks;

  private:
    std::mutex mutex_;
};

double PeakOf(const std::vector<int32_t>& block, int channel) {
    double peak = 0;
    for (size_t i = static_cast<size_t>(channel); i < block.size(); i += kStreamChannels)
        peak = std::max(peak, std::fabs(static_cast<double>(block[i])) / 2147483648.0);
    return peak;
}

// Frequency from the median spacing of rising zero crossings.
double MeasureHz(const std::vector<int32_t>& s, int rate) {
    std::vector<double> crossings;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            const double a = s[i - 1];
            const double b = s[i];
            crossings.push_back(static_cast<double>(i - 1) + (-a) / (b - a));
        }
    }
    if (crossings.size() < 3)
        return 0;
    std::vector<double> spacing;
    for (size_t i = 1; i < crossings.size(); ++i)
        spacing.push_back(crossings[i] - crossings[i - 1]);
    std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
    return rate / spacing[spacing.size() / 2];
}

class EngineOnJackTest : public ::testing::TestWithParam<int> {
  protected:
    std::string Log() const { return log_.Text(); }

    test::TestLog log_;
};

TEST_P(EngineOnJackTest, PlayoutToneComesBackThroughTheServerToTheStreamWriter) {
    const int rate = GetParam();
    JackServer server(rate, 2);
    if (server.Missing())
        TAVO_SKIP_WITHOUT_PEER("jackd (package jackd2)");
    ASSERT_TRUE(server.Ready()) << "jackd did not come up:\n" << server.Output();

    platform::MessageLoop loop;
    JackHost host(&loop);
    ToneLink link(rate);
    CountingWriter writer;
    WaveEngineParts parts;
    parts.loop = &loop;
    parts.streamWriter = &writer;
    parts.jitterBuffer = &link;
    parts.decoder = &link;
    parts.driverHost = &host;
    WaveEngine engine(parts);
    writer.engine = &engine;

    std::vector<platform::Message> posted;
    loop.SetHandler([&](const platform::Message& m) {
        if (m.msg == MM_WIM_DATA)
            engine.WimDataMsg(reinterpret_cast<platform::WaveHeader*>(m.lParam));
        else if (m.msg == MM_WOM_DONE)
            engine.WomDoneMsg(reinterpret_cast<platform::WaveHeader*>(m.lParam));
        else
            posted.push_back(m);
    });
    auto countPosted = [&](uint32_t msg, uintptr_t w, intptr_t l) {
        return std::count_if(posted.begin(), posted.end(), [&](const platform::Message& m) {
            return m.msg == msg && m.wParam == w && m.lParam == l;
        });
    };

    codecs::AudioSizes sizes;
    sizes.inputRate = sizes.outputRate = sizes.networkRate = rate;
    sizes.Convert_WSIZE = kFrame;
    sizes.WAVEDATABUFFERSIZE = kFrame * 4 * kStreamChannels;
    sizes.receiveFrame = kFrame;
    WaveEngineConfig config;
    config.useDriverHost = true;
    config.driverName = server.Name();
    config.streamChannels = kStreamChannels;
    config.inputChannels = 2;
    config.outputChannels = 2;
    config.recordingName = "take";
    engine.SetConfig(config, sizes);
    engine.SetStreaming(true);

    ASSERT_FALSE(engine.StartWavInOut()) << Log();
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.SampleRate(), rate);
    // One 256-frame period is shorter than a frame: the playout keeps the minimum depth.
    EXPECT_EQ(engine.womlatency(), kMinWomLatency);
    ASSERT_TRUE(Loopback(server.Probe(), host));

    // The link has its packets: the store reaches the jitter target and wakes the playout.
    link.SetLevel(engine.PrebufferTarget());
    loop.Post(MM_WOM_DONE, 0, 0);

    const size_t wanted = 60;  // well past the warm-up and the start of the tone
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer.BlockCount() < wanted && std::chrono::steady_clock::now() < end) loop.RunFor(5);
    engine.StopWavInOut();
    for (int i = 0; i < 20; ++i) loop.RunFor(1);

    ASSERT_GE(writer.BlockCount(), wanted) << Log();
    EXPECT_FALSE(engine.running());
    EXPECT_FALSE(engine.playing());
    EXPECT_FALSE(host.Started());
    EXPECT_EQ(jack_port_by_name(server.Probe(), "TavoStudio:in_1"), nullptr);

    // Warm-up: the writer starts on the 10th capture buffer and gets every buffer from the 11th
    // on, each once and in order.
    ASSERT_EQ(writer.startedAtBuffer, std::vector<int>{10});
    EXPECT_EQ(writer.recordingName, "take");
    for (size_t i = 0; i < writer.blockBuffer.size(); ++i)
        ASSERT_EQ(writer.blockBuffer[i], 11 + static_cast<int>(i)) << "block " << i;
    for (const auto& b : writer.blocks)
        ASSERT_EQ(b.size(), static_cast<size_t>(kFrame * kStreamChannels));

    // The playout started with its burst and ran without running dry.
    EXPECT_EQ(countPosted(kMsgPlayoutStatus, 3, 0), 1);
    EXPECT_EQ(countPosted(kMsgExternalStatus, 1, 0), 1);
    EXPECT_GT(link.decoded(), engine.womlatency());
    EXPECT_EQ(link.corrections(), 0);
    // One thread decoded, and not the main one: the wake-up went to the host's worker.
    ASSERT_EQ(link.decodeThreads().size(), 1u);
    EXPECT_NE(link.decodeThreads().front(), std::this_thread::get_id());
    // The burst did not hold the transfer: that would drop periods of the capture.
    EXPECT_EQ(Log().find("asio reset pause"), std::string::npos);
    EXPECT_EQ(host.LostCaptureFrames(), 0u);

    // The blocks carry the tone from the block where it first arrives (the playout starts some
    // buffers after the warm-up, behind the loopback wire).
    size_t first = 0;
    while (first < writer.blocks.size() && PeakOf(writer.blocks[first], 0) < 0.1) ++first;
    ASSERT_LT(first + 20, writer.blocks.size()) << "the tone did not come back:\n" << Log();
    for (size_t channel = 0; channel < 2; ++channel) {
        const double amp = channel == 0 ? kLeftAmp : kRightAmp;
        std::vector<int32_t> samples;
        int atLevel = 0;
        int checked = 0;
        // The first block may hold the start of the tone, so it is not counted.
        for (size_t b = first + 1; b < writer.blocks.size(); ++b) {
            const auto& block = writer.blocks[b];
            for (size_t i = channel; i < block.size(); i += kStreamChannels)
                samples.push_back(block[i]);
            ++checked;
            atLevel += std::fabs(PeakOf(block, static_cast<int>(channel)) - amp) < 0.005;
        }
        SCOPED_TRACE(channel == 0 ? "left" : "right");
        EXPECT_NEAR(MeasureHz(samples, rate), kToneHz, 2.0);
        // Every block carries the tone at its level: no gap, no doubled or scaled samples.
        EXPECT_EQ(atLevel, checked);
    }

    ExpectInOrder(Log(), {
                             "Input Fs=" + std::to_string(rate),
                             "Loading asio driver:" + server.Name(),
                             "ASIO Driver started successfully.",
                             "ASIO start",
                             "StartWavInOut FrameTime " + std::to_string(kFrame * 1000 / rate),
                             "lat=" + std::to_string(engine.buflatency()) + ",buffnrs=3",
                             "StopWavInOut...",
                             "Measured Samplerate was:",
                             "Wave In stopped",
                             "StopWavInOut ASIO",
                             "Stop My ASIO",
                             "ASIOStop",
                             "OK, Stopped asiothread",
                             "ASIODisposeBuffers",
                             "Call ASIOExit",
                             "Stopped My ASIO",
                             "StopWavInOut End",
                         });
    EXPECT_EQ(Log().find("Resync,bufcntr="), std::string::npos);
}

// A stop takes back the records the host held: after a new start (a change of format stops and
// starts the audio) the playout refills on every played record again instead of counting
// records that are long gone as still queued.
TEST_F(EngineOnJackTest, PlayoutRefillsAgainAfterARestart) {
    constexpr int kRate = 48000;
    JackServer server(kRate, 2);
    if (server.Missing())
        TAVO_SKIP_WITHOUT_PEER("jackd (package jackd2)");
    ASSERT_TRUE(server.Ready()) << "jackd did not come up:\n" << server.Output();

    platform::MessageLoop loop;
    JackHost host(&loop);
    ToneLink link(kRate);
    WaveEngineParts parts;
    parts.loop = &loop;
    parts.jitterBuffer = &link;
    parts.decoder = &link;
    parts.driverHost = &host;
    WaveEngine engine(parts);
    loop.SetHandler([&](const platform::Message& m) {
        if (m.msg == MM_WOM_DONE)
            engine.WomDoneMsg(reinterpret_cast<platform::WaveHeader*>(m.lParam));
        else if (m.msg == MM_WIM_DATA)
            engine.WimDataMsg(reinterpret_cast<platform::WaveHeader*>(m.lParam));
    });
    codecs::AudioSizes sizes;
    sizes.inputRate = sizes.outputRate = sizes.networkRate = kRate;
    sizes.Convert_WSIZE = kFrame;
    sizes.WAVEDATABUFFERSIZE = kFrame * 4 * kStreamChannels;
    sizes.receiveFrame = kFrame;
    WaveEngineConfig config;
    config.useDriverHost = true;
    config.driverName = server.Name();
    config.streamChannels = kStreamChannels;
    config.inputChannels = 2;
    config.outputChannels = 2;
    engine.SetConfig(config, sizes);

    // A second of playout per start: about 40 refills after the burst.
    auto playFor = [&](int ms) {
        link.SetBuffering(true);
        link.SetLevel(engine.PrebufferTarget());
        loop.Post(MM_WOM_DONE, 0, 0);
        const int before = link.decoded();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) loop.RunFor(5);
        return link.decoded() - before;
    };
    ASSERT_FALSE(engine.StartWavInOut()) << Log();
    EXPECT_GT(playFor(1000), 3 * engine.womlatency()) << Log();
    engine.StopWavInOut();
    ASSERT_FALSE(engine.StartWavInOut()) << Log();
    EXPECT_GT(playFor(1000), 3 * engine.womlatency()) << Log();
    engine.StopWavInOut();
    for (int i = 0; i < 20; ++i) loop.RunFor(1);
}

INSTANTIATE_TEST_SUITE_P(ServerRates, EngineOnJackTest, ::testing::Values(48000, 44100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Hz" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tavo::audio
