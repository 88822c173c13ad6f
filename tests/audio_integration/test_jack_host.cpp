// The JACK driver host against a real jackd (dummy driver) that each test starts itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/jack_host.h"
#include "audio_integration/jack_server.h"
#include "core/log.h"
#include "platform/message_loop.h"
#include "platform/messages.h"

extern char** environ;

namespace tavo::audio {
namespace {

using platform::WaveHeader;

constexpr double kPi = 3.14159265358979323846;
using test::ExpectInOrder;
using test::JackServer;
using test::kPeriod;
using test::ReadFile;
using test::WaitUntil;
namespace fs = std::filesystem;

// Records of 32-bit interleaved samples, as the engine hands them to the host.
struct RecordPool {
    RecordPool(int count, int bytes) : data(count), headers(count) {
        for (int i = 0; i < count; ++i) {
            data[i].assign(static_cast<size_t>(bytes) / 4, 0);
            headers[i].data = reinterpret_cast<uint8_t*>(data[i].data());
            headers[i].bufferLength = static_cast<uint32_t>(bytes);
            headers[i].user = i;
        }
    }
    std::vector<std::vector<int32_t>> data;
    std::vector<WaveHeader> headers;
};

// Stands in for the wave engine: plays a two-tone test signal, keeps what comes back.
class LoopbackClient : public DriverHostClient {
  public:
    static constexpr double kLeftHz = 1000.0;
    static constexpr double kRightHz = 1500.0;
    static constexpr double kLeftAmp = 0.5;
    static constexpr double kRightAmp = 0.25;

    LoopbackClient(JackHost& host, int inChannels, int captureBytes)
        : host_(host),
          inChannels_(inChannels),
          capture_(8, captureBytes),
          playback_(8, 1152 * 2 * 4) {}

    void Begin(int rate) {
        std::lock_guard<std::mutex> lock(mutex_);  // the worker may return the first already
        rate_ = rate;
        for (WaveHeader& h : playback_.headers) {
            Fill(h);
            host_.AddPlaybackRecord(&h);
        }
        for (WaveHeader& h : capture_.headers) host_.AddCaptureRecord(&h);
    }

    void WimDataMsg(WaveHeader* h) override {
        std::lock_guard<std::mutex> lock(mutex_);
        captureIds_.push_back(static_cast<int>(h->user));
        if (h->bytesRecorded != h->bufferLength || !(h->flags & platform::WHDR_DONE))
            ++badCaptureRecords_;
        const auto* s = reinterpret_cast<const int32_t*>(h->data);
        samples_.insert(samples_.end(), s, s + h->bytesRecorded / 4);
        if (stopInHandler_) {
            host_.Stop();
            stoppedInHandler_ = true;
            return;
        }
        host_.AddCaptureRecord(h);
    }
    void WomDoneMsg(WaveHeader* h) override {
        std::lock_guard<std::mutex> lock(mutex_);
        playbackIds_.push_back(static_cast<int>(h->user));
        if (!(h->flags & platform::WHDR_DONE))
            ++badPlaybackRecords_;
        Fill(*h);
        host_.AddPlaybackRecord(h);
    }

    size_t CaptureCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return captureIds_.size();
    }
    size_t PlaybackCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return playbackIds_.size();
    }
    std::vector<int32_t> Channel(int ch, size_t skipFrames) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int32_t> out;
        for (size_t i = skipFrames * inChannels_ + ch; i < samples_.size(); i += inChannels_)
            out.push_back(samples_[i]);
        return out;
    }

    JackHost& host_;
    const int inChannels_;
    RecordPool capture_;
    RecordPool playback_;
    std::mutex mutex_;
    std::vector<int> captureIds_;
    std::vector<int> playbackIds_;
    std::vector<int32_t> samples_;
    int badCaptureRecords_ = 0;
    int badPlaybackRecords_ = 0;
    std::atomic<bool> stopInHandler_{false};
    std::atomic<bool> stoppedInHandler_{false};

  private:
    void Fill(WaveHeader& h) {
        auto* s = reinterpret_cast<int32_t*>(h.data);
        const size_t frames = h.bufferLength / 8;
        for (size_t i = 0; i < frames; ++i, ++frame_) {
            double t = static_cast<double>(frame_) / rate_;
            s[2 * i] =
                static_cast<int32_t>(kLeftAmp * 2147483648.0 * std::sin(2 * kPi * kLeftHz * t));
            s[2 * i + 1] =
                static_cast<int32_t>(kRightAmp * 2147483648.0 * std::sin(2 * kPi * kRightHz * t));
        }
    }
    int rate_ = 48000;
    uint64_t frame_ = 0;
};

// Frequency from the median spacing of rising zero crossings (robust against a short gap).
double MeasureHz(const std::vector<int32_t>& s, int rate) {
    std::vector<double> crossings;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            double a = s[i - 1];
            double b = s[i];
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

double PeakLevel(const std::vector<int32_t>& s) {
    double peak = 0;
    for (int32_t v : s) peak = std::max(peak, std::fabs(static_cast<double>(v)) / 2147483648.0);
    return peak;
}

// Each id follows the one before it in the cycle the records were added in.
void ExpectCyclicOrder(const std::vector<int>& ids, int count, const char* what) {
    for (size_t i = 1; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], (ids[i - 1] + 1) % count) << what << " record out of order at " << i;
}

class JackHostTest : public ::testing::Test {
  protected:
    std::string Log() const { return log_.Text(); }

    // Ties our outputs to our inputs and takes the server's capture ports off them.
    static void Loopback(const JackServer& server, const JackHost& host) {
        for (int k = 0; k < host.InputChannels(); ++k) {
            std::string in = host.InputPortName(k);
            for (const std::string& other : server.Connections(in))
                jack_disconnect(server.Probe(), other.c_str(), in.c_str());
            ASSERT_EQ(jack_connect(server.Probe(), host.OutputPortName(k).c_str(), in.c_str()), 0);
        }
    }

    test::TestLog log_;
};

// ---------------------------------------------------------------------------------------------

TEST(JackSampleConversion, SaturatesAndScales) {
    struct Case {
        float in;
        int32_t out;
    };
    const Case cases[] = {
        {0.0f, 0},
        {0.5f, 1 << 30},
        {-0.5f, -(1 << 30)},
        {-1.0f, INT32_MIN},
        {1.0f, INT32_MAX},  // full scale positive has no int32 value: clipped
        {3.0f, INT32_MAX},
        {-7.5f, INT32_MIN},
        {std::numeric_limits<float>::infinity(), INT32_MAX},
        {-std::numeric_limits<float>::infinity(), INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SampleFromFloat(c.in), c.out) << "input " << c.in;
    for (int32_t s : {0, 1 << 8, -(1 << 20), 0x12345600, INT32_MIN})
        EXPECT_EQ(SampleFromFloat(FloatFromSample(s)), s) << "round trip of " << s;
}

TEST(JackServerNames, ReadsSocketNamesOfThisUserAndSharedServers) {
    fs::path dir = fs::temp_directory_path() / ("tavo_jack_names_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const uid_t uid = 4242;
    auto makeSocket = [&](const std::string& name) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (dir / name).string();
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        close(fd);
    };
    makeSocket("jack_default_4242_0");
    makeSocket("jack_studio_b_4242_0");               // names may hold underscores
    makeSocket("jack_shared_0");                      // a server shared between users
    makeSocket("jack_theirs_1000_0");                 // another user's server
    makeSocket("jack_default_4242_1");                // not a server's request socket
    std::ofstream(dir / "jack_plain_4242_0") << "x";  // not a socket
    std::ofstream(dir / "jack-shm-registry") << "x";

    EXPECT_EQ(JackServerNamesIn(dir.string(), uid),
              (std::vector<std::string>{"default", "shared", "studio_b"}));
    EXPECT_TRUE(JackServerNamesIn((dir / "missing").string(), uid).empty());
    fs::remove_all(dir);
}

TEST_F(JackHostTest, StartAndStopLogTheDriverSteps) {
    JackServer server(48000, 2);
    START_JACKD(server);
    JackHost host;
    LoopbackClient client(host, 2, 9216);
    ASSERT_EQ(host.Start(server.Name(), 0, 0, 48000, 1152, client), 0) << Log();
    EXPECT_TRUE(host.Started());
    EXPECT_EQ(host.BufferSize(), kPeriod);
    EXPECT_EQ(host.FrameLength(), 1152);
    ASSERT_TRUE(WaitUntil([&] { return Log().find("asiothread running") != std::string::npos; }));
    host.Stop();
    EXPECT_FALSE(host.Started());
    EXPECT_EQ(host.BufferSize(), 0);

    const std::string log = Log();
    ExpectInOrder(log,
                  {
                      "Loading asio driver:" + server.Name(),
                      "asioVersion:   2\r\n",
                      "driverVersion: ",
                      "Name:          " + server.Name() + " (JACK ",
                      "ErrorMessage:  ",
                      "ASIOGetChannels (inputs: 2, outputs: 2);",
                      "ASIOGetBufferSize (min: 256, max: 256, preferred: 256, granularity: 256);",
                      "ASIOGetSampleRate:48000",
                      "ASIOOutputReady=0",
                      "Creating buffers",
                      "ASIO buffer size in Tavo is:256",
                      "ch=0,input=1,input-format=19",
                      "ch=1,input=1,input-format=19",
                      "ch=0,input=0,input-format=19",
                      "ch=1,input=0,input-format=19",
                      "ASIOGetLatencies (input: ",
                      "ASIO Driver started successfully.",
                      "Starting asiothread",
                      "Stop My ASIO",
                      "ASIOStop",
                      "Stopping asiothread",
                      "exiting thread func",
                      "OK, Stopped asiothread",
                      "ASIODisposeBuffers",
                      "Call ASIOExit",
                      "Stopped My ASIO",
                  });
    // The ports are gone from the server once stopped.
    EXPECT_EQ(jack_port_by_name(server.Probe(), "TavoStudio:in_1"), nullptr);
}

TEST_F(JackHostTest, UnreachableServerShowsTheLoadErrorAndFails) {
    JackHost host;
    LoopbackClient client(host, 2, 9216);
    const std::string name = "tavo-nosuch-" + std::to_string(getpid());
    EXPECT_EQ(host.Start(name, 0, 0, 48000, 1152, client), 1);
    EXPECT_FALSE(host.Started());
    ExpectInOrder(Log(),
                  {"Loading asio driver:" + name, "ERROR\tCan not load ASIO-driver: \"" + name +
                                                      "\"\r\nPlease check your Tavo Vemo Setup."});
    host.Stop();
    EXPECT_NE(Log().find("No ASIO Driver"), std::string::npos);
}

// Channel pairs: which server ports our ports are wired to, or why the start fails.
TEST_F(JackHostTest, ChannelPairsPickTheServerPorts) {
    struct Case {
        int serverChannels;
        int inPair;
        int outPair;
        bool starts;
        std::vector<std::string> inputs;   // physical capture ports wired to in_1, in_2
        std::vector<std::string> outputs;  // physical playback ports wired from out_1, out_2
    };
    const Case cases[] = {
        {2,
         -1,
         -3,
         true,
         {"system:capture_1", "system:capture_2"},
         {"system:playback_1", "system:playback_2"}},
        {4,
         1,
         0,
         true,
         {"system:capture_3", "system:capture_4"},
         {"system:playback_1", "system:playback_2"}},
        {3, 1, 1, true, {"system:capture_3"}, {"system:playback_3"}},
        {1, 0, 0, true, {"system:capture_1"}, {"system:playback_1"}},
        {2, 1, 0, false, {}, {}},
        {2, 0, 2, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.serverChannels) + " pairs " +
                     std::to_string(c.inPair) + "/" + std::to_string(c.outPair));
        JackServer server(48000, c.serverChannels);
        START_JACKD(server);
        std::vector<std::string> ins;
        std::vector<std::string> outs;
        ASSERT_EQ(JackHost::DriverChannels(server.Name(), ins, outs), 0);
        EXPECT_EQ(ins.size(), static_cast<size_t>(c.serverChannels));
        EXPECT_EQ(outs.size(), static_cast<size_t>(c.serverChannels));

        JackHost host;
        LoopbackClient client(host, 2, 9216);
        ASSERT_EQ(host.Start(server.Name(), c.inPair, c.outPair, 48000, 1152, client) == 0,
                  c.starts);
        if (!c.starts) {
            EXPECT_FALSE(host.Started());
            EXPECT_NE(Log().find("Can not create buffers on in:" + std::to_string(c.inPair) +
                                 " , out:" + std::to_string(c.outPair)),
                      std::string::npos);
            EXPECT_EQ(jack_port_by_name(server.Probe(), "TavoStudio:in_1"), nullptr);
            continue;
        }
        ASSERT_EQ(host.InputChannels(), static_cast<int>(c.inputs.size()));
        ASSERT_EQ(host.OutputChannels(), static_cast<int>(c.outputs.size()));
        for (size_t k = 0; k < c.inputs.size(); ++k)
            EXPECT_EQ(server.Connections(host.InputPortName(static_cast<int>(k))),
                      std::vector<std::string>{c.inputs[k]});
        for (size_t k = 0; k < c.outputs.size(); ++k)
            EXPECT_EQ(server.Connections(host.OutputPortName(static_cast<int>(k))),
                      std::vector<std::string>{c.outputs[k]});
        // A short server gets no second port of the pair.
        if (c.inputs.size() == 1) {
            EXPECT_EQ(jack_port_by_name(server.Probe(), "TavoStudio:in_2"), nullptr);
            EXPECT_EQ(jack_port_by_name(server.Probe(), "TavoStudio:out_2"), nullptr);
        }
        const int firstIn = 2 * std::max(c.inPair, 0);
        EXPECT_NE(Log().find("ch=" + std::to_string(firstIn) + ",input=1,input-format=19"),
                  std::string::npos);
        host.Stop();
    }
}

// A two-tone signal played through our outputs, wired back to our inputs, comes back in the
// capture records at the server's rate, channel for channel and at its level.
TEST_F(JackHostTest, ToneThroughLoopbackArrivesInCaptureRecords) {
    struct Case {
        int serverRate;
        int channels;
    };
    for (const Case c : {Case{48000, 2}, Case{44100, 2}, Case{48000, 1}}) {
        SCOPED_TRACE("rate " + std::to_string(c.serverRate) + " channels " +
                     std::to_string(c.channels));
        JackServer server(c.serverRate, c.channels);
        START_JACKD(server);
        JackHost host;
        LoopbackClient client(host, c.channels, 9216);
        // The engine asks for 48 kHz; a server at another rate keeps its own.
        ASSERT_EQ(host.Start(server.Name(), 0, 0, 48000, 1152, client), 0) << Log();
        EXPECT_EQ(host.SampleRate(), c.serverRate);
        ASSERT_EQ(host.InputChannels(), c.channels);
        Loopback(server, host);
        client.Begin(host.SampleRate());

        const size_t wanted = 48;
        ASSERT_TRUE(WaitUntil([&] { return client.CaptureCount() >= wanted; }))
            << "capture records returned: " << client.CaptureCount();
        ASSERT_TRUE(WaitUntil([&] { return client.PlaybackCount() >= 16; }));
        host.Stop();

        EXPECT_NE(Log().find("ASIOGetSampleRate:" + std::to_string(c.serverRate)),
                  std::string::npos);
        EXPECT_EQ(client.badCaptureRecords_, 0);
        EXPECT_EQ(client.badPlaybackRecords_, 0);
        ExpectCyclicOrder(client.captureIds_, 8, "capture");
        ExpectCyclicOrder(client.playbackIds_, 8, "playback");

        // Skip the start, before the loop was wired and the tone came round.
        const size_t skip = static_cast<size_t>(c.serverRate) / 4;
        std::vector<int32_t> left = client.Channel(0, skip);
        ASSERT_GT(left.size(), static_cast<size_t>(c.serverRate) / 2);
        EXPECT_NEAR(MeasureHz(left, c.serverRate), LoopbackClient::kLeftHz, 2.0);
        EXPECT_NEAR(PeakLevel(left), LoopbackClient::kLeftAmp, 0.005);
        if (c.channels == 2) {
            std::vector<int32_t> right = client.Channel(1, skip);
            EXPECT_NEAR(MeasureHz(right, c.serverRate), LoopbackClient::kRightHz, 3.0);
            EXPECT_NEAR(PeakLevel(right), LoopbackClient::kRightAmp, 0.005);
        }
    }
}

// While held nothing moves; records handed in again during the hold are queued once, so the
// flow resumes in the new order without a record appearing twice.
TEST_F(JackHostTest, PauseHoldsTheTransferAndRequeuesCaptureRecords) {
    JackServer server(48000, 2);
    START_JACKD(server);
    JackHost host;
    LoopbackClient client(host, 2, 2048);  // 256 frames: one record per cycle
    ASSERT_EQ(host.Start(server.Name(), 0, 0, 48000, 1152, client), 0) << Log();
    Loopback(server, host);
    client.Begin(48000);
    ASSERT_TRUE(WaitUntil([&] { return client.CaptureCount() >= 16; }));

    host.Pause();
    const size_t captured = client.CaptureCount();
    const size_t played = client.PlaybackCount();
    ASSERT_TRUE(server.WaitCycles(8));
    EXPECT_EQ(client.CaptureCount(), captured);
    EXPECT_EQ(client.PlaybackCount(), played);

    // Hand every capture record in again, in reverse order, as a capture flush does.
    {
        std::lock_guard<std::mutex> lock(client.mutex_);
        for (int i = 7; i >= 0; --i)
            host.AddCaptureRecord(&client.capture_.headers[static_cast<size_t>(i)]);
        client.captureIds_.clear();
    }
    host.Restart();
    ASSERT_TRUE(WaitUntil([&] { return client.CaptureCount() >= 24; }));
    ASSERT_TRUE(WaitUntil([&] { return client.PlaybackCount() > played; }));
    host.Stop();

    std::vector<int> ids = client.captureIds_;
    ASSERT_GE(ids.size(), 24u);
    // Each record once per round: 7, 6, ... 0, then (returned and re-added by the client in
    // the order they came back) 7, 6, ... again.
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], 7 - static_cast<int>(i % 8)) << "at " << i;
    ExpectInOrder(Log(), {"asio reset pause=1", "asio reset pause=0"});
}

// SIP-type protocols: capture records go to the main loop as MM_WIM_DATA; playback records
// still come back on the worker.
TEST_F(JackHostTest, CaptureOnLoopPostsWimData) {
    JackServer server(48000, 2);
    START_JACKD(server);
    platform::MessageLoop loop;
    JackHost host(&loop);
    LoopbackClient client(host, 2, 9216);
    std::vector<int> posted;
    loop.SetHandler([&](const platform::Message& m) {
        if (m.msg != MM_WIM_DATA)
            return;
        auto* h = reinterpret_cast<WaveHeader*>(m.lParam);
        posted.push_back(static_cast<int>(h->user));
        host.AddCaptureRecord(h);
    });
    host.SetCaptureOnLoop(true);
    ASSERT_EQ(host.Start(server.Name(), 0, 0, 48000, 1152, client), 0) << Log();
    client.Begin(48000);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (posted.size() < 12 && std::chrono::steady_clock::now() < end) loop.RunFor(5);
    ASSERT_TRUE(WaitUntil([&] { return client.PlaybackCount() >= 4; }));
    host.Stop();
    ASSERT_GE(posted.size(), 12u);
    ExpectCyclicOrder(posted, 8, "posted capture");
    EXPECT_EQ(client.CaptureCount(), 0u);
}

// A stalled main loop whose queue is full: the capture record that can not be posted waits at
// the head of the queue (the callback counts what it can not capture meanwhile), and once the
// loop runs again the records come in their order and capture goes on.
TEST_F(JackHostTest, CaptureOnLoopWaitsForRoomInAFullQueue) {
    JackServer server(48000, 2);
    START_JACKD(server);
    platform::MessageLoop loop(4);
    JackHost host(&loop);
    LoopbackClient client(host, 2, 2048);  // one record per cycle
    std::vector<int> posted;
    loop.SetHandler([&](const platform::Message& m) {
        if (m.msg != MM_WIM_DATA)
            return;
        auto* h = reinterpret_cast<WaveHeader*>(m.lParam);
        posted.push_back(static_cast<int>(h->user));
        host.AddCaptureRecord(h);
    });
    while (loop.Post(WM_APP + 1)) {
    }
    host.SetCaptureOnLoop(true);
    ASSERT_EQ(host.Start(server.Name(), 0, 0, 48000, 1152, client), 0) << Log();
    client.Begin(48000);
    // Every record fills and finds no room; then the capture runs out of records.
    const uint64_t lostBefore = host.LostCaptureFrames();
    ASSERT_TRUE(server.WaitCycles(12));
    EXPECT_GT(host.LostCaptureFrames(), lostBefore);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (posted.size() < 24 && std::chrono::steady_clock::now() < end) loop.RunFor(5);
    host.Stop();
    ASSERT_GE(posted.size(), 24u) << Log();
    EXPECT_EQ(posted[0], 0);
    ExpectCyclicOrder(posted, 8, "posted capture");
    ExpectInOrder(Log(), {"message queue full, MM_WIM_DATA waits"});
}

// Holding the handlers keeps the worker out of the engine while the transfer goes on: the
// records captured meanwhile come afterwards, in order, none lost.
TEST_F(JackHostTest, HandlerHoldKeepsTheWorkerOutButNotTheTransfer) {
    JackServer server(48000, 2);
    START_JACKD(server);
    JackHost host;
    LoopbackClient client(host, 2, 2048);  // 256 frames: one record per cycle, 8 records
    ASSERT_EQ(host.Start(server.Name(), 0, 0, 48000, 1152, client), 0) << Log();
    Loopback(server, host);
    client.Begin(48000);
    ASSERT_TRUE(WaitUntil([&] { return client.CaptureCount() >= 16; }));

    const uint64_t lostBefore = host.LostCaptureFrames();  // the cycles before Begin
    host.HoldHandlers();
    host.HoldHandlers();  // holds nest
    const size_t captured = client.CaptureCount();
    const size_t played = client.PlaybackCount();
    ASSERT_TRUE(server.WaitCycles(2));
    EXPECT_EQ(client.CaptureCount(), captured);
    EXPECT_EQ(client.PlaybackCount(), played);
    host.ReleaseHandlers();
    ASSERT_TRUE(server.WaitCycles(1));
    EXPECT_EQ(client.CaptureCount(), captured);
    host.ReleaseHandlers();
    ASSERT_TRUE(WaitUntil([&] { return client.CaptureCount() >= captured + 16; }));
    host.Stop();
    std::lock_guard<std::mutex> lock(client.mutex_);
    ExpectCyclicOrder(client.captureIds_, 8, "capture");
    EXPECT_EQ(host.LostCaptureFrames(), lostBefore);
}

// The engine stops the host from its capture handler when the last record comes back.
TEST_F(JackHostTest, StopFromInsideAHandlerDoesNotWaitForItself) {
    JackServer server(48000, 2);
    START_JACKD(server);
    JackHost host;
    LoopbackClient client(host, 2, 9216);
    client.stopInHandler_ = true;
    ASSERT_EQ(host.Start(server.Name(), 0, 0, 48000, 1152, client), 0) << Log();
    client.Begin(48000);
    ASSERT_TRUE(WaitUntil([&] { return client.stoppedInHandler_.load(); }));
    EXPECT_FALSE(host.Started());
    ASSERT_TRUE(WaitUntil([&] { return Log().find("exiting thread func") != std::string::npos; }));
    // The host can start again on the same object.
    client.stopInHandler_ = false;
    ASSERT_EQ(host.Start(server.Name(), 0, 0, 48000, 1152, client), 0) << Log();
    host.Stop();
    ExpectInOrder(Log(), {"Stopped My ASIO", "OK, Stopped asiothread", "Stopped My ASIO"});
}

TEST_F(JackHostTest, ServerGoingAwayLeavesAStoppableHost) {
    JackServer server(48000, 2);
    START_JACKD(server);
    JackHost host;
    LoopbackClient client(host, 2, 9216);
    ASSERT_EQ(host.Start(server.Name(), 0, 0, 48000, 1152, client), 0) << Log();
    client.Begin(48000);
    server.Terminate();
    ASSERT_TRUE(
        WaitUntil([&] { return Log().find("jack server shut down") != std::string::npos; }));
    host.Stop();
    EXPECT_NE(Log().find("Stopped My ASIO"), std::string::npos);
}

// A server restarted under the same name: the host notices, joins it again by itself with the
// same ports and connections, and the records move again in both directions. A second restart
// works as the first.
TEST_F(JackHostTest, ServerRestartBringsTheClientBack) {
    JackServer server(48000, 2);
    START_JACKD(server);
    JackHost host;
    LoopbackClient client(host, 2, 9216);
    ASSERT_EQ(host.Start(server.Name(), 0, 0, 48000, 1152, client), 0) << Log();
    client.Begin(48000);
    const std::string in = host.InputPortName(0);
    const std::string out = host.OutputPortName(0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        ASSERT_TRUE(WaitUntil([&] { return client.CaptureCount() >= 4; })) << Log();
        ASSERT_TRUE(server.Restart()) << server.Output();
        ASSERT_TRUE(WaitUntil([&] { return host.Reconnections() == round; })) << Log();
        EXPECT_EQ(host.InputPortName(0), in);
        EXPECT_EQ(server.Connections(in), std::vector<std::string>{"system:capture_1"});
        EXPECT_EQ(server.Connections(out), std::vector<std::string>{"system:playback_1"});
        const size_t captured = client.CaptureCount();
        const size_t played = client.PlaybackCount();
        EXPECT_TRUE(WaitUntil([&] {
            return client.CaptureCount() > captured + 4 && client.PlaybackCount() > played + 4;
        })) << Log();
    }
    host.Stop();
    const std::string log = Log();
    ExpectInOrder(
        log, {"jack server shut down, joining", "again every 1000 ms", "back, client joined again",
              "jack server shut down", "back, client joined again", "Stopped My ASIO"});
    // One line for each change of state, however many attempts it took.
    size_t gone = 0;
    for (size_t at = 0; (at = log.find("jack server shut down", at)) != std::string::npos; ++at)
        ++gone;
    EXPECT_EQ(gone, 2u);
}

TEST_F(JackHostTest, DriverListHasTheDefaultFirstAndRunningServers) {
    JackServer server(48000, 2);
    START_JACKD(server);
    const std::string configured = "tavo-configured-" + std::to_string(getpid());
    std::vector<DriverInfo> drivers = JackHost::EnumerateDrivers(configured);
    ASSERT_FALSE(drivers.empty());
    EXPECT_EQ(drivers[0].name, "default");
    auto find = [&](const std::string& name) {
        return std::find_if(drivers.begin(), drivers.end(),
                            [&](const DriverInfo& d) { return d.name == name; });
    };
    ASSERT_NE(find(server.Name()), drivers.end());
    EXPECT_EQ(find(server.Name())->description, "JACK server \"" + server.Name() + "\"");
    ASSERT_NE(find(configured), drivers.end());
    EXPECT_EQ(find(configured)->description, "JACK server \"" + configured + "\" (not running)");
}

}  // namespace
}  // namespace tavo::audio
