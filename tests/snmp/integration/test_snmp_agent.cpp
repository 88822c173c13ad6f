// The codecs as AgentX subagents of a real snmpd on loopback: two rows in one walk, the rows
// back after snmpd restarts, a hung snmpd that the codecs do not wait for, and the no-audio
// notification raised and cleared at snmptrapd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "integration/studio_fixture.h"
#include "platform/wav_file.h"
#include "snmp/integration/snmp_peers.h"
#include "snmp/mib_rows.h"
#include "support/skip.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

constexpr int kRtp = 0x20;
constexpr int kL16 = 10;
const std::string kEntry = ".1.3.6.1.4.1.32473.8286.1.1.1";
const std::string kStatusEntry = ".1.3.6.1.4.1.32473.8286.1.2.1";

class SnmpAgent : public test::StudioTest {
  protected:
    void SetUp() override {
        StudioTest::SetUp();
        for (const char* p : {"/usr/sbin/snmpd", "/usr/sbin/snmptrapd", "/usr/bin/snmpwalk"})
            if (::access(p, X_OK) != 0)
                TAVO_SKIP_WITHOUT_PEER(p);
        ::mkdir((tmp / "cfg").c_str(), 0700);
        traps_ = std::make_unique<test::Snmptrapd>(tmp);
        snmpd_ = std::make_unique<test::Snmpd>(tmp, traps_->port());
    }

    std::string Sup(const std::string& name) { return tmp / ("cfg/" + name + ".sup"); }

    // A codec whose station sends L16 to the sink; its studio.ini points at the test's snmpd.
    std::unique_ptr<test::ChildProcess> Codec(const std::string& name, const std::string& station,
                                              bool goLive, const std::string& input,
                                              const std::function<void(Settings&)>& more = {}) {
        WriteStation(Sup(name), "127.0.0.1:" + std::to_string(sink_.port()), kRtp, kL16, 0, 1,
                     [&](Settings& s) {
                         s.Stations[0].Name = station;
                         s.GoLiveAtStart = goLive ? 1 : 0;
                         if (more)
                             more(s);
                     });
        const std::string folder = tmp / ("cfg/settings/" + name);
        ::mkdir((tmp / "cfg/settings").c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
        test::WriteFileBytes(folder + "/studio.ini", "[Snmp]\nAgentX=" + snmpd_->socket() + "\n");
        return Start({"--input-device", input, "--output-device", "null", Sup(name)}, name);
    }

    // The row index of the codec of that name in a walk; empty when it has no row.
    static std::string IndexOf(const std::map<std::string, std::string>& walk,
                               const std::string& name) {
        const std::string prefix = kEntry + ".2.";
        for (const auto& [oid, value] : walk)
            if (oid.rfind(prefix, 0) == 0 && value == name)
                return oid.substr(prefix.size());
        return {};
    }
    bool HasRows(const std::vector<std::string>& names) {
        const std::map<std::string, std::string> walk = snmpd_->Walk(".1.3.6.1.4.1.32473.8286.1");
        for (const std::string& n : names)
            if (IndexOf(walk, n).empty())
                return false;
        return true;
    }

    uint64_t Uptime(const std::string& config) {
        const auto [code, out] = Tavoctl({"status", "--config", config});
        if (code != 0)
            return 0;
        const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
        return j.is_object() ? j["Instance"].value("UptimeSec", uint64_t{0}) : 0;
    }

    test::UdpSink sink_;
    std::unique_ptr<test::Snmptrapd> traps_;
    std::unique_ptr<test::Snmpd> snmpd_;
};

TEST_F(SnmpAgent, TwoCodecsInOneWalkBackAfterARestartAndNeverHeldByAHungMaster) {
    ASSERT_TRUE(snmpd_->Start()) << test::ReadFileBytes(tmp / "snmpd1.log");
    auto a = Codec("studio-a", "Newsroom A", true, "tone:1000");
    auto b = Codec("studio-b", "Studio B", false, "tone:440");
    ASSERT_TRUE(WaitFor(
        [&] {
            return HasRows({"studio-a", "studio-b"});
        },
        20s))
        << test::ReadFileBytes(tmp / "studio-a.stderr");

    // Both rows with their stations and switches, and their status lists.
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto w = snmpd_->Walk(".1.3.6.1.4.1.32473.8286.1");
            const std::string ia = IndexOf(w, "studio-a");
            return !ia.empty() && w.count(kEntry + ".11." + ia) &&
                   w.at(kEntry + ".11." + ia) == "1";
        },
        10s));
    const std::map<std::string, std::string> walk = snmpd_->Walk(".1.3.6.1.4.1.32473.8286.1");
    const std::string ia = IndexOf(walk, "studio-a");
    const std::string ib = IndexOf(walk, "studio-b");
    EXPECT_NE(ia, ib);
    EXPECT_EQ(ia, std::to_string(snmp::InstanceIndexFor("studio-a")));
    EXPECT_EQ(walk.at(kEntry + ".5." + ia), "Newsroom A");
    EXPECT_EQ(walk.at(kEntry + ".5." + ib), "Studio B");
    EXPECT_EQ(walk.at(kEntry + ".6." + ia), "rtp");
    EXPECT_EQ(walk.at(kEntry + ".11." + ia), "1");  // connected (true)
    EXPECT_EQ(walk.at(kEntry + ".11." + ib), "2");  // not connected (false)
    EXPECT_EQ(walk.at(kEntry + ".15." + ia), "0");  // alarm state normal
    EXPECT_EQ(walk.at(kEntry + ".16." + ia), "2");  // no audio: false
    EXPECT_EQ(walk.at(kStatusEntry + ".2." + ia + ".1"), "Audio Input");
    EXPECT_EQ(walk.at(kStatusEntry + ".3." + ib + ".1"), "tone:440");
    EXPECT_EQ(walk.at(kStatusEntry + ".2." + ib + ".15"), "Peak jitter");

    // A codec of another user with the same settings name: the same number, so it takes the
    // next one and both rows stay.
    {
        std::map<std::string, std::string> other = env;
        ::mkdir((tmp / "run2").c_str(), 0700);
        other["XDG_RUNTIME_DIR"] = tmp / "run2";
        ::mkdir((tmp / "cfg2").c_str(), 0700);
        ::mkdir((tmp / "cfg2/settings").c_str(), 0700);
        ::mkdir((tmp / "cfg2/settings/studio-a").c_str(), 0700);
        WriteStation(tmp / "cfg2/studio-a.sup", "127.0.0.1:" + std::to_string(sink_.port()), kRtp,
                     kL16, 0, 1, [](Settings& s) { s.Stations[0].Name = "Twin"; });
        test::WriteFileBytes(tmp / "cfg2/settings/studio-a/studio.ini",
                             "[Snmp]\nAgentX=" + snmpd_->socket() + "\n");
        test::ChildProcess twin({TAVO_STUDIO_BIN, "--headless", "--input-device", "null",
                                 "--output-device", "null", tmp / "cfg2/studio-a.sup"},
                                other, tmp / "twin.stderr");
        const std::string next = std::to_string(std::stoul(ia) + 1);
        EXPECT_TRUE(WaitFor(
            [&] {
                const auto w = snmpd_->Walk(kEntry + ".5");
                return w.count(kEntry + ".5." + next) && w.at(kEntry + ".5." + next) == "Twin" &&
                       w.count(kEntry + ".5." + ia) && w.at(kEntry + ".5." + ia) == "Newsroom A";
            },
            15s))
            << test::ReadFileBytes(tmp / "twin.stderr");
        twin.Signal(SIGTERM);
        EXPECT_EQ(twin.WaitExit(10s), std::optional<int>(0));
    }

    // snmpd restarted: both rows are back within 10 s.
    snmpd_->process().Signal(SIGTERM);
    ASSERT_TRUE(snmpd_->process().WaitExit(10s));
    ASSERT_TRUE(snmpd_->Start()) << test::ReadFileBytes(tmp / "snmpd2.log");
    EXPECT_TRUE(WaitFor([&] { return HasRows({"studio-a", "studio-b"}); }, 10s));

    // snmpd stopped: the codecs answer their status requests and run on, and one closes.
    snmpd_->process().Signal(SIGSTOP);
    const uint64_t before = Uptime("studio-a");
    const size_t lines = test::ReadFileBytes(tmp / "studio-a.stderr").size();
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(1s);
        EXPECT_GT(Uptime("studio-b"), 0u);
    }
    EXPECT_GE(Uptime("studio-a"), before + 3);
    EXPECT_GT(test::ReadFileBytes(tmp / "studio-a.stderr").size(), lines);  // status line runs on
    b->Signal(SIGTERM);
    EXPECT_EQ(b->WaitExit(10s), std::optional<int>(0));
    snmpd_->process().Signal(SIGCONT);
    EXPECT_TRUE(WaitFor([&] { return HasRows({"studio-a"}) && !HasRows({"studio-b"}); }, 20s));

    a->Signal(SIGTERM);
    EXPECT_EQ(a->WaitExit(10s), std::optional<int>(0));
    const std::string log = test::ReadFileBytes(tmp / "cfg/settings/studio-a/TavoLog.txt");
    EXPECT_NE(log.find("snmp: subagent registered with the AgentX master"), std::string::npos);
    EXPECT_NE(log.find("snmp: the AgentX master at"), std::string::npos);
}

// 2 s of a quiet tone (-30 dBFS), 10 s of silence, then the tone again: the no-audio alarm's
// notification, then its clear.
TEST_F(SnmpAgent, NoAudioIsRaisedAndClearedAtTheTrapReceiver) {
    ASSERT_TRUE(traps_->Start()) << test::ReadFileBytes(tmp / "snmptrapd.stderr");
    ASSERT_TRUE(snmpd_->Start()) << test::ReadFileBytes(tmp / "snmpd1.log");
    constexpr int kRate = 48000;
    const std::string wav = tmp / "input.wav";
    {
        platform::WavWriter w;
        ASSERT_EQ(w.Open(wav, 1, kRate), 0);
        std::vector<int16_t> block(kRate);
        for (int second = 0; second < 30; ++second) {
            const bool tone = second < 2 || second >= 12;
            for (int i = 0; i < kRate; ++i)
                block[static_cast<size_t>(i)] =
                    tone ? static_cast<int16_t>(
                               std::lround(1024 * std::sin(2 * M_PI * 1000.0 * i / kRate)))
                         : 0;
            ASSERT_TRUE(w.Write(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 2));
        }
        w.Close();
    }
    auto codec = Codec("alarm", "Remote van", true, "file:" + wav, [](Settings& s) {
        s.NoAudioLevel = 60;
        s.NoAudioPeriodSec = 2;
        s.RestoredPeriodSec = 2;
    });
    const std::string raised = "OID: .1.3.6.1.4.1.32473.8286.0.1";
    const std::string cleared = "OID: .1.3.6.1.4.1.32473.8286.0.2";
    // The encoder's peak follower falls from -30 to -60 dBFS in about 4.7 s of silence, then the
    // period runs: the alarm comes about 9 s in; a second more for the snapshot.
    ASSERT_TRUE(WaitFor([&] { return traps_->Log().find(raised) != std::string::npos; }, 20s))
        << traps_->Log() << test::ReadFileBytes(tmp / "alarm.stderr");
    std::string log = traps_->Log();
    const std::string trap = log.substr(log.find(raised));
    EXPECT_NE(trap.find("STRING: \"alarm\""), std::string::npos) << trap;
    EXPECT_NE(trap.find("STRING: \"Remote van\""), std::string::npos) << trap;
    EXPECT_NE(trap.find(".1.3.6.1.4.1.32473.8286.1.3.0 = INTEGER: 1"), std::string::npos) << trap;
    EXPECT_NE(trap.find("no audio raised"), std::string::npos) << trap;
    // Tone again from 12 s, restored 2 s later.
    ASSERT_TRUE(WaitFor([&] { return traps_->Log().find(cleared) != std::string::npos; }, 20s))
        << traps_->Log();
    log = traps_->Log();
    EXPECT_NE(log.substr(log.find(cleared)).find("no audio cleared"), std::string::npos);
    // One of each: no storm of repeats while the alarm stood.
    size_t raises = 0;
    for (size_t at = log.find(raised); at != std::string::npos; at = log.find(raised, at + 1))
        ++raises;
    EXPECT_EQ(raises, 1u) << log;
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace tavo
