// Two hosts joined by a cable that netem makes lossy (5 % loss and 20 ms delay each way): a
// minute over SRT with 200 ms latency plays without a concealment while the sender retransmits;
// a minute over RTP on the same cable conceals what the loss takes. Both figures are printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/settings.h"
#include "core/station_kind.h"
#include "integration/studio_fixture.h"
#include "netns/netns.h"
#include "netns/topology.h"
#include "support/skip.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// The measured span, taken after start-up; the printed figure uses kRun.count(), so it reads 60 s.
constexpr auto kRun = 60s;
constexpr int kPort = 19090;
// Installed as the root qdisc on both a0 and b0, so loss and delay hit each direction: 20 ms each
// way adds 40 ms to the round trip.
constexpr const char* kNetem = "root netem loss 5% delay 20ms";

// Runs tc through the shell with its output discarded; true only when the command exits with
// status 0.
bool Tc(const std::string& args) {
    return std::system(("tc " + args + " >/dev/null 2>&1").c_str()) == 0;
}

class SrtNetem : public test::StudioTest {
  protected:
    void SetUp() override {
        StudioTest::SetUp();
        if (!test::NetnsAvailable())
            TAVO_SKIP_WITHOUT_PEER("network namespaces: " << test::NetnsUnavailableReason());
        far_ = std::make_unique<test::FarSide>();
        ASSERT_TRUE(far_->ok()) << "cannot create the far host's namespace";
        ASSERT_TRUE(test::AddLink(*far_, 0));
        // A kernel module, not a package: a kernel built without it can not be mended by the
        // test machine's set-up, so its absence skips even where peers are required.
        if (!Tc(std::string("qdisc add dev a0 ") + kNetem))
            GTEST_SKIP() << "the kernel has no sch_netem (tc netem)";
        bool farNetem = false;
        // Runs inside the far host's namespace. The near qdisc already took, so the module exists
        // and a failure here is a real error, not a skip.
        far_->Run([&] { farNetem = Tc(std::string("qdisc add dev b0 ") + kNetem); });
        ASSERT_TRUE(farNetem);
        ::mkdir((tmp / "cfg").c_str(), 0700);
    }

    void TearDown() override {
        if (far_)
            test::Ip("link del a0");
    }

    // Reads the concealment counter from the codec's JSON status. Returns -1 when tavoctl fails,
    // the text is not JSON (parsing without exceptions yields a discarded value), "Rows" is absent
    // or no row is named "Interpolated packets".
    long Interpolated(const std::string& name) {
        auto [rc, text] = test::RunCommand({TAVOCTL_BIN, "status", "--config", name}, env);
        const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (rc != 0 || j.is_discarded() || !j.contains("Rows"))
            return -1;
        for (const auto& row : j["Rows"])
            if (row.value("Type", "") == "Interpolated packets")
                return std::stol(row.value("Status", "-1"));
        return -1;
    }

    // Returns -1 when there is no "Srt" section or no "Retransmitted" in it, as with an RTP
    // station; the printout then leaves the figure out.
    long Retransmitted(const std::string& name) {
        auto [rc, text] = test::RunCommand({TAVOCTL_BIN, "status", "--config", name}, env);
        const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (rc != 0 || j.is_discarded() || !j.contains("Srt"))
            return -1;
        return j["Srt"].value("Retransmitted", -1L);
    }

    // The far host listens, the near host calls; returns the concealments over the run.
    long Run(int kind, const char* label, long* retransmitted) {
        // Both the station's and the global Jitter10ms are set, to 20 steps of 10 ms, the 200 ms
        // latency that leaves room for resends after the 40 ms round trip.
        const auto latency = [](Settings& s) {
            s.Stations[0].Jitter10ms = 20;
            s.Jitter10ms = 20;
        };
        const std::string listener = tmp / "cfg/listener.sup";
        const std::string caller = tmp / "cfg/caller.sup";
        WriteStation(listener, ":" + std::to_string(kPort), kind, 0, 9, 2, latency);
        WriteStation(caller, "10.10.1.2:" + std::to_string(kPort), kind, 0, 9, 2, latency);
        std::unique_ptr<test::ChildProcess> l;
        far_->Run([&] {
            l = Start({"--input-device", "tone:1000", "--output-device", "null", listener},
                      "listener");
        });
        // The caller starts only after the listener's log shows its audio set-up has ended.
        EXPECT_TRUE(WaitFor([&] {
            return LogHas(tmp / "cfg/settings/listener/TavoLog.txt", "End StartUDPAudio");
        }));
        auto c =
            Start({"--input-device", "tone:1500", "--output-device", "null", caller}, "caller");
        EXPECT_TRUE(WaitFor([&] { return LogHas(tmp / "listener.stderr", "rx codec 0 "); }, 20s))
            << test::ReadFileBytes(tmp / "listener.stderr")
            << test::ReadFileBytes(tmp / "caller.stderr");
        // The 3 s settle keeps start-up concealments out: only the difference over kRun counts.
        std::this_thread::sleep_for(3s);
        const long before = Interpolated("listener");
        std::this_thread::sleep_for(kRun);
        const long after = Interpolated("listener");
        *retransmitted = Retransmitted("caller");
        l->Signal(SIGTERM);
        c->Signal(SIGTERM);
        EXPECT_EQ(l->WaitExit(10s), std::optional<int>(0));
        EXPECT_EQ(c->WaitExit(10s), std::optional<int>(0));
        // A negative before means the status could not be read. The counter only grows, so e.g.
        // before 12 and after 40 give 28 concealed.
        EXPECT_GE(before, 0);
        EXPECT_GE(after, before);
        const long concealed = after - before;
        std::cout << "[ figures  ] " << label << " over netem (5 % loss, 20 ms): " << concealed
                  << " concealed in " << kRun.count() << " s"
                  << (*retransmitted >= 0 ? ", " + std::to_string(*retransmitted) + " retransmitted"
                                          : std::string())
                  << std::endl;
        return concealed;
    }

    std::unique_ptr<test::FarSide> far_;
};

TEST_F(SrtNetem, SrtPlaysWithoutConcealmentAndRetransmits) {
    long retransmitted = -1;
    // Retransmitted starts at -1, so a caller without an SRT section fails the second check.
    EXPECT_EQ(Run(Stored(StationKind::Srt), "SRT", &retransmitted), 0);
    EXPECT_GT(retransmitted, 0);
}

TEST_F(SrtNetem, RtpConcealsOnTheSamePath) {
    long retransmitted = -1;
    // Only concealments are checked here; the retransmission count stays -1 for RTP.
    EXPECT_GT(Run(Stored(StationKind::Rtp), "RTP", &retransmitted), 0);
}

}  // namespace
}  // namespace tavo
