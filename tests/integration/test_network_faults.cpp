// Exploratory skeleton.
#include <gtest/gtest.h>

#include <filesystem>

#include "integration/studio_fixture.h"
#include "integration/udp_relay.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

class NetworkFaults : public test::StudioTest {};

TEST_F(NetworkFaults, Explore) {
    const char* codecEnv = std::getenv("HF_CODEC");
    const int codec = codecEnv ? std::atoi(codecEnv) : 10;
    const double loss = std::getenv("HF_LOSS") ? std::atof(std::getenv("HF_LOSS")) : 0;
    const int jit = std::getenv("HF_JIT") ? std::atoi(std::getenv("HF_JIT")) : 0;
    const int j10 = std::getenv("HF_J10") ? std::atoi(std::getenv("HF_J10")) : 10;
    const int level = std::getenv("HF_LEVEL") ? std::atoi(std::getenv("HF_LEVEL")) : 1;
    const int L = 27500, R = 27504, B = 27508;
    ::mkdir((tmp / "cfg").c_str(), 0700);
    auto adj = [&](Settings& s) {
        s.Stations[0].Jitter10ms = j10;
        s.LogLevel = level;
    };
    WriteStation(tmp / "cfg/listener.sup", ":" + std::to_string(L), 0x20, 254, 0, 1, adj);
    WriteStation(tmp / "cfg/caller.sup", "127.0.0.1:" + std::to_string(R), 0x20, codec, 0, 1, adj);
    test::UdpRelay relay(R, B, L);
    ASSERT_TRUE(relay.Start());
    auto l = Start({"--input-device", "tone:1000", "--output-device", "file:" + tmp / "listener.wav",
                    tmp / "cfg/listener.sup"},
                   "listener");
    ASSERT_TRUE(WaitFor([&] { return LogHas(tmp / "cfg/settings/listener/TavoLog.txt", "End StartUDPAudio"); }));
    auto k = Start({"--input-device", "tone:1500", "--output-device", "file:" + tmp / "caller.wav",
                    tmp / "cfg/caller.sup"},
                   "caller");
    std::this_thread::sleep_for(3s);
    test::UdpRelay::Faults f{loss, 0, jit};
    relay.SetFaults(test::UdpRelay::kToListener, f);
    relay.SetFaults(test::UdpRelay::kToCaller, f);
    std::this_thread::sleep_for(6s);
    relay.SetFaults(test::UdpRelay::kToListener, {});
    relay.SetFaults(test::UdpRelay::kToCaller, {});
    std::this_thread::sleep_for(2s);
    l->Signal(SIGTERM);
    k->Signal(SIGTERM);
    l->WaitExit(10s);
    k->WaitExit(10s);
    for (auto d : {test::UdpRelay::kToListener, test::UdpRelay::kToCaller}) {
        auto c = relay.CountsOf(d);
        std::printf("dir %d: recv %lu drop %lu dup %lu fwd %lu overtaken %lu len %d\n", d,
                    c.received, c.dropped, c.duplicated, c.forwarded, relay.Overtaken(d),
                    relay.LastLength(d));
    }
    std::filesystem::remove_all("/tmp/hFx/last");
    std::filesystem::copy(tmp.path(), "/tmp/hFx/last", std::filesystem::copy_options::recursive);
}

}  // namespace
}  // namespace tavo
