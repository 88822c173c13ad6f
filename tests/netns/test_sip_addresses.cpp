// A station waiting for calls with no local address set is reachable on every address of its
// host: baresip on a far host calls it at the address of its second interface and at an IPv6
// address, and the answer's SDP names the address baresip called, which its audio then reaches.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

#include "integration/sip_peers.h"
#include "integration/studio_fixture.h"
#include "netns/netns.h"
#include "netns/topology.h"
#include "support/skip.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// Near host (the test's namespace, where the codec runs): a0 10.10.1.1 and fd00:10:1::1,
// a1 10.10.2.1. Far host (FarSide, where baresip runs): b0 10.10.1.2 and fd00:10:1::2,
// b1 10.10.2.2.
struct AddressCase {
    const char* name;
    const char* ours;     // the address baresip calls
    const char* theirs;   // baresip's own
    const char* sdpLine;  // what our answer must say
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

const AddressCase kAddressCases[] = {
    {"SecondInterface", "10.10.2.1", "10.10.2.2", "c=IN IP4 10.10.2.1"},
    {"Ipv6", "fd00:10:1::1", "fd00:10:1::2", "c=IN IP6 fd00:10:1::1"},
};

constexpr int kG722 = 9;
constexpr int kOurRtpPort = 31500;
constexpr int kBaresipBase = 30600;

class SipAddresses : public test::StudioTest, public ::testing::WithParamInterface<AddressCase> {
  protected:
    void SetUp() override {
        StudioTest::SetUp();
        TAVO_REQUIRE_PROGRAM(test::kBaresipBin);
        if (!test::NetnsAvailable())
            TAVO_SKIP_WITHOUT_PEER("network namespaces: " << test::NetnsUnavailableReason());
        far_ = std::make_unique<test::FarSide>();
        ASSERT_TRUE(far_->ok()) << "cannot create the far host's namespace";
        ASSERT_TRUE(test::AddLink(*far_, 0));
        ASSERT_TRUE(test::AddLink(*far_, 1));
        // No duplicate address detection: the addresses are usable at once.
        ASSERT_TRUE(test::Ip("addr add fd00:10:1::1/64 dev a0 nodad"));
        ASSERT_TRUE(far_->Ip("addr add fd00:10:1::2/64 dev b0 nodad"));
        ::mkdir((tmp / "cfg").c_str(), 0700);
        ::mkdir((tmp / "baresip").c_str(), 0700);
    }

    // The near host outlives the test (one namespace per test process): leave it as found.
    void TearDown() override {
        if (!far_)
            return;
        test::Ip("link del a0");
        test::Ip("link del a1");
    }

    std::unique_ptr<test::FarSide> far_;
};

TEST_P(SipAddresses, WaitingStationAnswersOnTheCalledAddress) {
    const AddressCase& c = GetParam();
    const std::string sup = tmp / "cfg/us.sup";
    const std::string log = tmp / "cfg/settings/us/TavoLog.txt";
    WriteStation(sup, "waitforcall", 34, kG722, 0, 1, [](Settings& s) {
        s.Stations[0].RtpPort = kOurRtpPort;
        s.Stations[0].User.clear();
        s.Stations[0].Password.clear();
        s.NetInterface.clear();
    });
    auto us = Start({"--input-device", "tone:700", "--output-device", "null", sup}, "us");
    const std::string listening = std::string("SIP listening on UDP port 5060 on ") + c.ours;
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, listening); })) << test::ReadFileBytes(log);
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "nacip inited"); }));

    test::BaresipOptions o = test::BaresipOnPorts("alice", kBaresipBase, 1000);
    o.address = c.theirs;
    o.codecs = {"G722/16000/1"};
    std::unique_ptr<test::BaresipPeer> peer;
    bool ready = false;
    // baresip and its control channel live on the far host.
    far_->Run([&] {
        peer = std::make_unique<test::BaresipPeer>(tmp / "baresip", o);
        ready = peer->WaitReady();
    });
    ASSERT_TRUE(ready) << peer->Output();
    const std::string host = std::string(c.ours).find(':') != std::string::npos
                                 ? "[" + std::string(c.ours) + "]"
                                 : std::string(c.ours);
    ASSERT_TRUE(peer->Dial("sip:studio@" + host)) << peer->Output();
    ASSERT_TRUE(peer->WaitForEvent("CALL_RINGING")) << peer->Output() << test::ReadFileBytes(log);

    auto [code, out] = Tavoctl({"send", "1", "--config", "us"});
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(peer->WaitForEvent("CALL_ESTABLISHED"))
        << peer->Output() << test::ReadFileBytes(log);
    // Our answer names the called address, and baresip's audio arrives there.
    const std::string text = test::ReadFileBytes(log);
    const size_t taking = text.find("Taking call");
    ASSERT_NE(taking, std::string::npos) << text;
    const std::string answer = text.substr(taking, text.find("Taking call, error2") - taking);
    EXPECT_NE(answer.find(c.sdpLine), std::string::npos) << answer;
    EXPECT_TRUE(WaitFor([&] {
        return test::ReadFileBytes(tmp / "us.stderr").find("rx codec 9 ") != std::string::npos;
    })) << test::ReadFileBytes(tmp / "us.stderr");

    EXPECT_TRUE(peer->Hangup()) << peer->Output();
    EXPECT_TRUE(peer->WaitForEvent("CALL_CLOSED")) << peer->Output();
    us->Signal(SIGTERM);
    EXPECT_EQ(us->WaitExit(15s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Addresses, SipAddresses, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo
