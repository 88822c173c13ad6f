// Multicast between two hosts on one cable: a source codec sends to a group with its TTL, a
// receiving codec joins the group (any source, or one source only) and plays the tone.
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "integration/studio_fixture.h"
#include "netns/netns.h"
#include "netns/topology.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

constexpr int kMulticastReceive = 0x23;
constexpr int kMulticastSource = 0x24;
constexpr int kFollowCaller = 254;
constexpr int kL16 = 10;

// Near host: a0 with 10.10.1.1 and a second address 10.10.1.3 (another source on the same
// cable). Far host: b0 with 10.10.1.2. Both hosts route the group ranges to the cable: a source
// bound to no particular address sends by that route, and a receiver that joins without naming
// an interface is joined on the interface the route names.
class MulticastLink : public test::StudioTest {
  protected:
    void SetUp() override {
        StudioTest::SetUp();
        if (!test::NetnsAvailable())
            TAVO_SKIP_WITHOUT_PEER("network namespaces: " << test::NetnsUnavailableReason());
        far_ = std::make_unique<test::FarSide>();
        ASSERT_TRUE(far_->ok()) << "cannot create the far host's namespace";
        ASSERT_TRUE(test::AllowAsymmetricPaths(*far_));
        ASSERT_TRUE(test::AddLink(*far_, 0));
        ASSERT_TRUE(test::Ip("addr add 10.10.1.3/24 dev a0"));
        ASSERT_TRUE(test::Ip("link set a0 multicast on"));
        ASSERT_TRUE(far_->Ip("link set b0 multicast on"));
        for (const char* range : {"239.0.0.0/8", "232.0.0.0/8"}) {
            ASSERT_TRUE(test::Ip(std::string("route add ") + range + " dev a0"));
            ASSERT_TRUE(far_->Ip(std::string("route add ") + range + " dev b0"));
        }
        far_->Run([&] { b0_ = static_cast<int>(::if_nametoindex("b0")); });
        ::mkdir((tmp / "cfg").c_str(), 0700);
    }

    // The near host outlives the test (one namespace per test process): leave it as found.
    void TearDown() override {
        if (far_)  // only in a namespace of our own
            test::Ip("link del a0");
    }

    // A source on the near host; netInterface picks its source address (empty: a0's first).
    std::unique_ptr<test::ChildProcess> StartSource(const std::string& name,
                                                    const std::string& group, int toneHz, int ttl,
                                                    const std::string& netInterface) {
        const std::string sup = tmp / ("cfg/" + name + ".sup");
        WriteStation(sup, group, kMulticastSource, kL16, 0, 1, [&](Settings& s) {
            s.Stations[0].Ttl = ttl;
            s.NetInterface = netInterface;
        });
        return Start(
            {"--input-device", "tone:" + std::to_string(toneHz), "--output-device", "null", sup},
            name);
    }

    // The receiver on the far host, playing into receiver.wav.
    std::unique_ptr<test::ChildProcess> StartReceiver(const std::string& server) {
        const std::string sup = tmp / "cfg/receiver.sup";
        WriteStation(sup, server, kMulticastReceive, kFollowCaller, 0, 1);
        std::unique_ptr<test::ChildProcess> p;
        far_->Run([&] {
            p = Start({"--input-device", "null", "--output-device", "file:" + ReceiverWav(), sup},
                      "receiver");
        });
        return p;
    }

    std::string ReceiverWav() { return tmp / "receiver.wav"; }
    std::string LogOf(const std::string& name) {
        return tmp / ("cfg/settings/" + name + "/TavoLog.txt");
    }

    // The tone that reached the receiver's output in its last second.
    void ExpectReceivedTone(double hz) {
        int channels = 0, rate = 0;
        const std::vector<int32_t> tail = ReadWav(ReceiverWav(), channels, rate, 1.0);
        ASSERT_GT(channels, 0);
        for (int ch = 0; ch < channels; ++ch) {
            const test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
            EXPECT_NEAR(m.frequency, hz, hz * 0.01) << "channel " << ch;
            EXPECT_GT(m.rms, 10500) << "channel " << ch;
            EXPECT_LT(m.rms, 13000) << "channel " << ch;
        }
    }

    std::unique_ptr<test::FarSide> far_;
    int b0_ = 0;
};

// The group traffic crosses the cable with the configured TTL, and the receiving codec plays it.
TEST_F(MulticastLink, ReceiverPlaysTheGroupTheSourceSends) {
    constexpr int kPort = 28200;
    const std::string group = "239.1.2.3:" + std::to_string(kPort);
    constexpr int kTtl = 3;
    std::unique_ptr<test::UdpCapture> capture;
    far_->Run([&] {
        capture = std::make_unique<test::UdpCapture>("0.0.0.0", kPort, true);
        ASSERT_TRUE(capture->ok());
        ASSERT_TRUE(capture->Join("239.1.2.3", "10.10.1.2"));
    });
    ASSERT_TRUE(capture && capture->ok());
    auto source = StartSource("source", group, 1000, kTtl, "");
    const std::vector<test::Captured> got = capture->Receive(10, 10s);
    ASSERT_EQ(got.size(), 10u) << test::ReadFileBytes(tmp / "source.stderr");
    for (const test::Captured& d : got) {
        EXPECT_EQ(d.from, "10.10.1.1");
        EXPECT_EQ(d.ifindex, b0_);
        EXPECT_EQ(d.ttl, kTtl);
    }
    capture.reset();

    auto receiver = StartReceiver(group);
    EXPECT_TRUE(WaitFor([&] { return LogHas(tmp / "receiver.stderr", "rx codec 10 "); }, 10s))
        << test::ReadFileBytes(tmp / "receiver.stderr");
    std::this_thread::sleep_for(2500ms);
    receiver->Signal(SIGTERM);
    source->Signal(SIGTERM);
    EXPECT_EQ(receiver->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(source->WaitExit(10s), std::optional<int>(0));
    ExpectReceivedTone(1000);
}

// "SOURCE,GROUP:PORT" joins the group for that source only: another source sending to the same
// group and port reaches the far host's cable but not the receiver, which plays the right one.
TEST_F(MulticastLink, SourceSpecificJoinHearsOnlyItsSource) {
    constexpr int kPort = 28210;
    const std::string group = "232.1.1.1:" + std::to_string(kPort);
    auto receiver = StartReceiver("10.10.1.1," + group);
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("receiver"), "End StartUDPAudio"); }))
        << test::ReadFileBytes(tmp / "receiver.stderr");

    // The membership on b0: group 232.1.1.1 with source 10.10.1.1 included.
    std::string filters;
    far_->Run([&] { filters = test::ReadFileBytes("/proc/thread-self/net/mcfilter"); });
    EXPECT_NE(filters.find("b0 0xe8010101 0x0a0a0101      1      0"), std::string::npos) << filters;

    // The other source first, and long enough to be seen on the far host by a socket that
    // takes any source: a receiver that let it in would learn it and keep playing it.
    auto wrong = StartSource("wrong", group, 2000, 2, "10.10.1.3");
    std::unique_ptr<test::UdpCapture> capture;
    far_->Run([&] {
        capture = std::make_unique<test::UdpCapture>("0.0.0.0", kPort, true);
        ASSERT_TRUE(capture->ok());
        ASSERT_TRUE(capture->Join("232.1.1.1", "10.10.1.2"));
    });
    ASSERT_TRUE(capture && capture->ok());
    const std::vector<test::Captured> seen = capture->Receive(20, 10s);
    ASSERT_EQ(seen.size(), 20u) << test::ReadFileBytes(tmp / "wrong.stderr");
    for (const test::Captured& d : seen) EXPECT_EQ(d.from, "10.10.1.3");
    capture.reset();
    EXPECT_FALSE(LogHas(LogOf("receiver"), "saving SSRC="));

    auto right = StartSource("right", group, 1000, 2, "");
    EXPECT_TRUE(WaitFor([&] { return LogHas(tmp / "receiver.stderr", "rx codec 10 "); }, 10s))
        << test::ReadFileBytes(tmp / "receiver.stderr");
    std::this_thread::sleep_for(2500ms);
    receiver->Signal(SIGTERM);
    wrong->Signal(SIGTERM);
    right->Signal(SIGTERM);
    EXPECT_EQ(receiver->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(wrong->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(right->WaitExit(10s), std::optional<int>(0));
    ExpectReceivedTone(1000);
}

}  // namespace
}  // namespace tavo
