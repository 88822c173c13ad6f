// SC-RTP between two hosts joined by two cables: every packet leaves once per interface, the far
// end takes the copies from both paths, plays each packet once and answers over both paths.
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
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

// Near host (the test's namespace): a0 10.10.1.1, a1 10.10.2.1. Far host (FarSide): b0
// 10.10.1.2, b1 10.10.2.2; a<i>-b<i> are veth pairs. The stream is addressed to the far host's
// 10.10.1.2. Sent from 10.10.1.1 it takes the cable a0-b0. Sent from 10.10.2.1 the main table
// would also pick a0, so a rule gives that source a table of its own whose route runs over
// a1-b1; the far host takes it there, because an address belongs to the host and not to the link
// it is configured on. The far host answers by its main table (10.10.1.1 over b0, 10.10.2.1 over
// b1, whichever socket sends), so traffic may come in on a link other than the one its source
// address lives on: reverse-path filtering is off on both hosts.
constexpr const char* kDestination = "10.10.1.2";
constexpr int kL16 = 10;

class ScRtpLinks : public test::StudioTest {
  protected:
    void SetUp() override {
        StudioTest::SetUp();
        if (!test::NetnsAvailable())
            TAVO_SKIP_WITHOUT_PEER("network namespaces: " << test::NetnsUnavailableReason());
        far_ = std::make_unique<test::FarSide>();
        ASSERT_TRUE(far_->ok()) << "cannot create the far host's namespace";
        ASSERT_TRUE(test::AllowAsymmetricPaths(*far_));
        ASSERT_TRUE(test::AddLink(*far_, 0));
        ASSERT_TRUE(test::AddLink(*far_, 1));
        ASSERT_TRUE(test::Ip("rule add pref 100 from 10.10.2.1 lookup 102"));
        ASSERT_TRUE(test::Ip("route add 10.10.1.0/24 via 10.10.2.2 dev a1 table 102"));
        far_->Run([&] {
            links_[static_cast<int>(::if_nametoindex("b0"))] = "b0";
            links_[static_cast<int>(::if_nametoindex("b1"))] = "b1";
        });
        ::mkdir((tmp / "cfg").c_str(), 0700);
    }

    // The near host outlives the test (one namespace per test process): leave it as found.
    void TearDown() override {
        if (!far_)
            return;  // skipped: this is not a namespace of our own
        test::Ip("rule del pref 100");
        test::Ip("link del a0");
        test::Ip("link del a1");
    }

    std::unique_ptr<test::ChildProcess> StartCodec(const std::string& sup, const std::string& input,
                                                   const std::string& output,
                                                   const std::string& name, bool onFarHost) {
        const std::vector<std::string> args = {"--input-device", input, "--output-device", output,
                                               sup};
        std::unique_ptr<test::ChildProcess> p;
        if (onFarHost)
            far_->Run([&] { p = Start(args, name); });
        else
            p = Start(args, name);
        return p;
    }

    std::string LinkName(int ifindex) const {
        auto it = links_.find(ifindex);
        return it == links_.end() ? "if" + std::to_string(ifindex) : it->second;
    }

    std::string LogOf(const std::string& name) {
        return tmp / ("cfg/settings/" + name + "/TavoLog.txt");
    }

    std::unique_ptr<test::FarSide> far_;
    std::map<int, std::string> links_;  // far interface index -> name
};

struct CopiesCase {
    const char* name;
    int protocol;
    const char* netInterface;
    int port;
    // The copies of one packet: "source over far link".
    std::vector<std::string> copies;
};

// SC-RTP fans out over every interface; the other kinds use one socket: the chosen interface,
// or any address (the routing table picks a0).
const CopiesCase kCopiesCases[] = {
    {"ScRtpEveryInterface", 0x26, "", 28000, {"10.10.1.1 over b0", "10.10.2.1 over b1"}},
    {"RtpChosenInterface", 0x20, "10.10.2.1", 28010, {"10.10.2.1 over b1"}},
    {"RtpAnyInterface", 0x20, "", 28020, {"10.10.1.1 over b0"}},
};

void PrintTo(const CopiesCase& c, std::ostream* os) {
    *os << c.name;
}

class ScRtpCopies : public ScRtpLinks, public ::testing::WithParamInterface<CopiesCase> {};

// A plain socket on the far host stands in for the receiving codec, so the sender learns no
// further peer and every copy seen is one the sender made for its only peer.
TEST_P(ScRtpCopies, EachPacketLeavesOncePerSocketPair) {
    const CopiesCase& c = GetParam();
    std::unique_ptr<test::UdpCapture> capture;
    far_->Run([&] { capture = std::make_unique<test::UdpCapture>(kDestination, c.port); });
    ASSERT_TRUE(capture && capture->ok());

    const std::string sup = tmp / "cfg/sender.sup";
    WriteStation(sup, std::string(kDestination) + ":" + std::to_string(c.port), c.protocol, kL16, 0,
                 1, [&](Settings& s) { s.NetInterface = c.netInterface; });
    auto sender = StartCodec(sup, "tone:1000", "null", "sender", false);
    constexpr size_t kPackets = 40;
    const std::vector<test::Captured> got = capture->Receive(kPackets * c.copies.size(), 15s);
    sender->Signal(SIGTERM);
    EXPECT_EQ(sender->WaitExit(10s), std::optional<int>(0));
    ASSERT_EQ(got.size(), kPackets * c.copies.size()) << test::ReadFileBytes(tmp / "sender.stderr");

    std::map<uint16_t, std::multiset<std::string>> bySequence;
    for (const test::Captured& d : got) {
        EXPECT_EQ(d.Ssrc(), got.front().Ssrc()) << "one stream, one SSRC";
        bySequence[d.Sequence()].insert(d.from + " over " + LinkName(d.ifindex));
    }
    // The capture may have stopped between the copies of the last packet.
    bySequence.erase(std::prev(bySequence.end()));
    ASSERT_GE(bySequence.size(), kPackets - 2);
    const std::multiset<std::string> expected(c.copies.begin(), c.copies.end());
    for (const auto& [sequence, copies] : bySequence)
        EXPECT_EQ(copies, expected) << "sequence " << sequence;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScRtpCopies, ::testing::ValuesIn(kCopiesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both hosts run SC-RTP. The far one listens: it hears the same packets from two addresses with
// one SSRC, keeps the second address as a further peer, plays every packet once and answers
// both addresses from both of its interfaces.
TEST_F(ScRtpLinks, ListenerPlaysTwoPathsOnceAndAnswersBoth) {
    constexpr int kPort = 28100;
    const std::string farSup = tmp / "cfg/far.sup";
    const std::string nearSup = tmp / "cfg/near.sup";
    WriteStation(farSup, ":" + std::to_string(kPort), 0x26, 254, 0, 1);
    WriteStation(nearSup, std::string(kDestination) + ":" + std::to_string(kPort), 0x26, kL16, 0,
                 1);
    const std::string farOut = tmp / "far.wav";
    const std::string nearOut = tmp / "near.wav";

    auto farCodec = StartCodec(farSup, "tone:700", "file:" + farOut, "far", true);
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("far"), "End StartUDPAudio"); }))
        << test::ReadFileBytes(tmp / "far.stderr");
    auto nearCodec = StartCodec(nearSup, "tone:1000", "file:" + nearOut, "near", false);
    ASSERT_TRUE(WaitFor([&] { return LogHas(LogOf("near"), "End StartUDPAudio"); }))
        << test::ReadFileBytes(tmp / "near.stderr");

    EXPECT_TRUE(WaitFor([&] { return LogHas(LogOf("far"), "saving at:1 , SSRC="); }, 10s))
        << test::ReadFileBytes(LogOf("far"));
    EXPECT_TRUE(WaitFor(
        [&] {
            return LogHas(tmp / "far.stderr", "rx codec 10 ") &&
                   LogHas(tmp / "near.stderr", "rx codec 10 ");
        },
        10s));
    std::map<std::string, test::LinkCounters> before, after;
    far_->Run([&] { before = test::ReadLinkCounters(); });
    std::this_thread::sleep_for(3s);
    far_->Run([&] { after = test::ReadLinkCounters(); });
    farCodec->Signal(SIGTERM);
    nearCodec->Signal(SIGTERM);
    EXPECT_EQ(farCodec->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(nearCodec->WaitExit(10s), std::optional<int>(0));

    // The far host answers 10.10.1.1 over b0 and 10.10.2.1 over b1 (its routes are plain), so
    // both links carry about the same number of packets out; without the second peer b1 would
    // carry almost nothing.
    const uint64_t outB0 = after["b0"].txPackets - before["b0"].txPackets;
    const uint64_t outB1 = after["b1"].txPackets - before["b1"].txPackets;
    EXPECT_GT(outB0, 50u);
    EXPECT_GT(outB1, outB0 / 2);

    // Duplicates never reach the playout: nothing concealed, the tone undisturbed.
    const std::string farStatus = test::ReadFileBytes(tmp / "far.stderr");
    const auto lastLost = farStatus.rfind("| lost ");
    ASSERT_NE(lastLost, std::string::npos) << farStatus;
    EXPECT_EQ(std::atoi(farStatus.c_str() + lastLost + 7), 0) << farStatus.substr(lastLost);

    struct End {
        std::string file;
        double hz;
    } ends[] = {{farOut, 1000}, {nearOut, 700}};
    for (const End& e : ends) {
        int channels = 0, rate = 0;
        const std::vector<int32_t> tail = ReadWav(e.file, channels, rate, 1.0);
        ASSERT_GT(channels, 0) << e.file;
        for (int ch = 0; ch < channels; ++ch) {
            const test::ToneMeasure m = test::MeasureTone(tail, channels, ch, rate, 0);
            EXPECT_NEAR(m.frequency, e.hz, e.hz * 0.01) << e.file << " channel " << ch;
            EXPECT_GT(m.rms, 10500) << e.file << " channel " << ch;
            EXPECT_LT(m.rms, 13000) << e.file << " channel " << ch;
        }
    }
}

}  // namespace
}  // namespace tavo
