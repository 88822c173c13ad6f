// The subagent's thread without a master: it waits for one, takes snapshots from other threads
// and stops when asked. Only one runs per process (net-snmp's state is global).
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "snmp/subagent.h"
#include "support/temp_dir.h"

namespace tavo::snmp {
namespace {

TEST(SubagentThread, WaitsForAMasterTakesSnapshotsFromAnyThreadAndStops) {
    std::signal(SIGPIPE, SIG_IGN);
    test::TempDir tmp;
    SubagentConfig config;
    config.agentxSocket = tmp / "no-master";
    config.pingIntervalSec = 1;
    Subagent agent(config);
    EXPECT_EQ(agent.state(), Subagent::State::kStopped);
    ASSERT_TRUE(agent.Start());
    Subagent second(config);
    EXPECT_FALSE(second.Start()) << "two subagents in one process";

    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int t = 0; t < 2; ++t) {
        feeders.emplace_back([&, t] {
            monitor::FleetSnapshot s;
            s.instanceName = "feeder" + std::to_string(t);
            while (!stop) {
                s.uptimeSec++;
                s.noAudio = !s.noAudio;
                agent.Update(s);
                std::this_thread::yield();
            }
        });
    }
    for (int i = 0; i < 100 && agent.state() != Subagent::State::kWaiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a reconnect attempt or two
    EXPECT_EQ(agent.state(), Subagent::State::kWaiting);
    EXPECT_EQ(agent.index(), 0u);
    stop = true;
    for (std::thread& f : feeders) f.join();
    agent.Stop();
    EXPECT_EQ(agent.state(), Subagent::State::kStopped);
    agent.Stop();  // twice is harmless
}

}  // namespace
}  // namespace tavo::snmp
