// Failover of a multicast receiver between two real sources on one cable: the primary group's
// source goes away, the receiver moves to the backup group and plays it; when the primary is
// heard again for the restored period it goes back. The backup's own start never takes it back
// to a silent primary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/settings.h"
#include "integration/studio_fixture.h"
#include "netns/netns.h"
#include "netns/topology.h"
#include "platform/control_socket.h"
#include "support/tone_measure.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

constexpr int kMulticastReceive = 0x23;
constexpr int kMulticastSource = 0x24;
constexpr int kFollowCaller = 254;
constexpr int kL16 = 10;
constexpr int kServerTimeoutSec = 2;
constexpr int kRestoredPeriodSec = 2;

uint32_t NowTick() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

class MulticastFailover : public test::StudioTest {
  protected:
    void SetUp() override {
        StudioTest::SetUp();
        if (!test::NetnsAvailable())
            GTEST_SKIP() << test::NetnsUnavailableReason();
        far_ = std::make_unique<test::FarSide>();
        ASSERT_TRUE(far_->ok()) << "cannot create the far host's namespace";
        ASSERT_TRUE(test::AllowAsymmetricPaths(*far_));
        ASSERT_TRUE(test::AddLink(*far_, 0));
        ASSERT_TRUE(test::Ip("link set a0 multicast on"));
        ASSERT_TRUE(far_->Ip("link set b0 multicast on"));
        ASSERT_TRUE(test::Ip("route add 239.0.0.0/8 dev a0"));
        ASSERT_TRUE(far_->Ip("route add 239.0.0.0/8 dev b0"));
        ::mkdir((tmp / "cfg").c_str(), 0700);
    }
    void TearDown() override {
        if (far_)
            test::Ip("link del a0");
    }

    std::unique_ptr<test::ChildProcess> StartSource(const std::string& name,
                                                    const std::string& group, int toneHz) {
        const std::string sup = tmp / ("cfg/" + name + ".sup");
        WriteStation(sup, group, kMulticastSource, kL16, 0, 1,
                     [](Settings& s) { s.Stations[0].Ttl = 4; });
        return Start(
            {"--input-device", "tone:" + std::to_string(toneHz), "--output-device", "null", sup},
            name);
    }

    std::unique_ptr<test::ChildProcess> StartReceiver(const std::string& primary,
                                                      const std::string& backup) {
        const std::string sup = tmp / "cfg/receiver.sup";
        WriteStation(sup, primary, kMulticastReceive, kFollowCaller, 0, 1, [&](Settings& s) {
            s.Stations[0].Failover = backup;
            s.ServerTimeoutSec = kServerTimeoutSec;
            s.RestoredPeriodSec = kRestoredPeriodSec;
        });
        std::unique_ptr<test::ChildProcess> p;
        far_->Run([&] {
            p = Start(
                {"--input-device", "null", "--output-device", "file:" + (tmp / "rx.wav"), sup},
                "receiver");
        });
        return p;
    }

    std::string ReceiverLog() {
        return test::ReadFileBytes(tmp / "cfg/settings/receiver/TavoLog.txt");
    }

    // The tone in the receiver's last second of output.
    double LastTone() {
        int channels = 0, rate = 0;
        const std::vector<int32_t> tail = ReadWav(tmp / "rx.wav", channels, rate, 1.0);
        if (channels <= 0)
            return 0;
        const test::ToneMeasure m = test::MeasureTone(tail, channels, 0, rate, 0);
        return m.rms > 5000 ? m.frequency : 0;
    }

    // Packets a source has sent so far (it runs in this namespace).
    uint64_t SentBy(const std::string& name) {
        platform::ControlMessage m, reply;
        m.msg = 0x8000 + 0x120;
        if (!platform::SendControlMessage("TavoStudio" + name, m, 2000, &reply))
            return 0;
        const nlohmann::json j = nlohmann::json::parse(reply.data, nullptr, false);
        const nlohmann::json* sent = nullptr;
        if (j.is_object() && j.contains("Instance") && j["Instance"].contains("Packets"))
            sent = &j["Instance"]["Packets"]["Sent"];
        return sent && sent->is_number_unsigned() ? sent->get<uint64_t>() : 0;
    }

    nlohmann::json Status() {
        platform::ControlMessage m, reply;
        m.msg = 0x8000 + 0x120;
        nlohmann::json j;
        far_->Run([&] {
            if (platform::SendControlMessage("TavoStudioreceiver", m, 2000, &reply))
                j = nlohmann::json::parse(reply.data, nullptr, false);
        });
        return j;
    }

    std::unique_ptr<test::FarSide> far_;
};

TEST_F(MulticastFailover, BackupWhilePrimaryIsSilentAndBackWhenItIsHeard) {
    constexpr int kPort = 28300;  // both groups on one port
    const std::string g1 = "239.1.2.10:" + std::to_string(kPort);
    const std::string g2 = "239.1.2.11:" + std::to_string(kPort);
    auto primary = StartSource("primary", g1, 1000);
    auto backup = StartSource("backup", g2, 1500);
    // Both send before the receiver starts: on a loaded machine a source's start can outlast
    // the receiver's time-out, which would take the receiver to the backup from the outset.
    ASSERT_TRUE(WaitFor([&] { return SentBy("primary") > 0 && SentBy("backup") > 0; }, 15s));
    auto receiver = StartReceiver(g1, g2);
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "receiver.stderr", "rx codec 10 "); }, 15s))
        << test::ReadFileBytes(tmp / "receiver.stderr");
    std::this_thread::sleep_for(2s);
    EXPECT_NEAR(LastTone(), 1000, 10);

    // The primary's source goes away.
    const uint32_t killed = NowTick();
    primary->Signal(SIGKILL);
    primary->WaitExit(5s);
    ASSERT_TRUE(WaitFor(
        [&] { return ReceiverLog().find("connecting to backup server") != std::string::npos; },
        10s));
    const uint32_t failedOver = NowTick();
    EXPECT_LE(static_cast<int32_t>(failedOver - killed), (kServerTimeoutSec + 1) * 1000 + 200);

    // The backup plays, and stays while the primary is silent (no return, no second failover).
    std::this_thread::sleep_for(std::chrono::seconds(kRestoredPeriodSec + 4));
    EXPECT_NEAR(LastTone(), 1500, 15);
    std::string log = ReceiverLog();
    EXPECT_EQ(log.find("connecting to primary server"), std::string::npos);
    EXPECT_EQ(log.find("connecting to backup server"), log.rfind("connecting to backup server"));
    const nlohmann::json onBackup = Status();
    ASSERT_TRUE(onBackup.is_object());
    EXPECT_EQ(onBackup["OnBackup"], true);
    EXPECT_EQ(onBackup["Indicators"]["Backup"], 2);
    EXPECT_EQ(onBackup["Rows"][12]["Status"].get<std::string>().rfind("Failover! ", 0), 0u)
        << onBackup["Rows"][12];

    // The primary comes back: heard for the restored period, then played again.
    const uint32_t restarted = NowTick();
    primary = StartSource("primary", g1, 1000);
    ASSERT_TRUE(WaitFor(
        [&] { return ReceiverLog().find("connecting to primary server") != std::string::npos; },
        15s));
    const uint32_t back = NowTick();
    // The source's own start (devices, warm-up) comes before its first datagram.
    EXPECT_GE(static_cast<int32_t>(back - restarted), kRestoredPeriodSec * 1000);
    EXPECT_LE(static_cast<int32_t>(back - restarted), (kRestoredPeriodSec + 2) * 1000);
    std::this_thread::sleep_for(4s);
    EXPECT_NEAR(LastTone(), 1000, 10);
    const nlohmann::json onPrimary = Status();
    EXPECT_EQ(onPrimary["OnBackup"], false);
    EXPECT_EQ(onPrimary["Indicators"]["Primary"], 2);

    for (auto* p : {receiver.get(), primary.get(), backup.get()}) p->Signal(SIGTERM);
    for (auto* p : {receiver.get(), primary.get(), backup.get()})
        EXPECT_EQ(p->WaitExit(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace tavo
