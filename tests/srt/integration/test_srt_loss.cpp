// The same lossy path between two codecs, once over SRT and once over RTP: a relay on loopback
// drops 5 % of the datagrams each way and holds each back up to 20 ms. SRT (200 ms latency)
// retransmits and plays without a concealment; RTP conceals what the loss takes. Both figures
// are printed. (The network-namespace test does the same over a netem path.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integration/srt_fixture.h"
#include "integration/udp_relay.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

constexpr auto kRun = 20s;

struct Figures {
    long interpolated = -1;   // the listener's concealed packets over the run
    long retransmitted = -1;  // packets the caller sent again (SRT)
    bool ok = false;
};

class SrtLoss : public test::SrtTest {
  protected:
    nlohmann::json Status(const std::string& name) {
        auto [rc, text] = Tavoctl({"status", "--config", name});
        nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        return rc == 0 && !j.is_discarded() ? j : nlohmann::json();
    }

    static long Interpolated(const nlohmann::json& status) {
        if (!status.contains("Rows"))
            return -1;
        for (const auto& row : status["Rows"])
            if (row.value("Type", "") == "Interpolated packets")
                return std::stol(row.value("Status", "-1"));
        return -1;
    }

    Figures RunOverLossyPath(int kind, int firstPort) {
        Figures f;
        const int listenerPort = firstPort;
        const int callerSide = firstPort + 1;
        const int relaySide = firstPort + 2;
        test::UdpRelay relay(callerSide, relaySide, listenerPort);
        const test::UdpRelay::Faults faults{0.05, 0, 20};
        relay.SetFaults(test::UdpRelay::kToListener, faults);
        relay.SetFaults(test::UdpRelay::kToCaller, faults);
        EXPECT_TRUE(relay.Start());
        const std::string l = kind == Stored(StationKind::Srt) ? "srtlistener" : "rtplistener";
        const std::string c = kind == Stored(StationKind::Srt) ? "srtcaller" : "rtpcaller";
        const auto latency = [](Settings& s) {
            s.Stations[0].Jitter10ms = 20;
            s.Jitter10ms = 20;
        };
        WriteStation(Sup(l), ":" + std::to_string(listenerPort), kind, 0, 9, 2, latency);
        WriteStation(Sup(c), "127.0.0.1:" + std::to_string(callerSide), kind, 0, 9, 2, latency);
        auto lp = StartCodec(l, 1000, "");
        EXPECT_TRUE(WaitFor([&] { return LogHas(LogOf(l), "End StartUDPAudio"); }));
        auto cp = StartCodec(c, 1500, "");
        EXPECT_TRUE(WaitFor([&] { return LogHas(ErrOf(l), "rx codec 0 "); }, 20s))
            << CodecDiagnostics(l) << CodecDiagnostics(c);
        // The playout settles first; then the run is counted.
        std::this_thread::sleep_for(3s);
        const long before = Interpolated(Status(l));
        std::this_thread::sleep_for(kRun);
        const long after = Interpolated(Status(l));
        const nlohmann::json caller = Status(c);
        if (caller.contains("Srt"))
            f.retransmitted = caller["Srt"].value("Retransmitted", -1L);
        f.interpolated = before >= 0 && after >= 0 ? after - before : -1;
        f.ok = before >= 0 && after >= 0;
        lp->Signal(SIGTERM);
        cp->Signal(SIGTERM);
        EXPECT_EQ(lp->WaitExit(10s), std::optional<int>(0));
        EXPECT_EQ(cp->WaitExit(10s), std::optional<int>(0));
        relay.Stop();
        const test::UdpRelay::Counts lost = relay.CountsOf(test::UdpRelay::kToListener);
        std::cout << "[ figures  ] " << (kind == Stored(StationKind::Srt) ? "SRT" : "RTP") << ": "
                  << lost.dropped << " of " << lost.received
                  << " datagrams dropped towards the listener, " << f.interpolated
                  << " concealed in " << kRun.count() << " s"
                  << (f.retransmitted >= 0
                          ? ", " + std::to_string(f.retransmitted) + " retransmitted"
                          : std::string())
                  << std::endl;
        return f;
    }
};

TEST_F(SrtLoss, SrtRetransmitsWhatRtpConceals) {
    const Figures srt = RunOverLossyPath(Stored(StationKind::Srt), test::kSrtBasePort + 70);
    const Figures rtp = RunOverLossyPath(Stored(StationKind::Rtp), test::kSrtBasePort + 80);
    ASSERT_TRUE(srt.ok && rtp.ok);
    EXPECT_EQ(srt.interpolated, 0);
    EXPECT_GT(srt.retransmitted, 0);
    EXPECT_GT(rtp.interpolated, 0);
}

}  // namespace
}  // namespace tavo
