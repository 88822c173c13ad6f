#pragma once
// The codec as an AgentX subagent of the host's snmpd. Everything net-snmp does runs on the
// subagent's own thread (the library is not thread-safe); the codec hands it snapshots through
// a lock-guarded copy and never waits for it, so a master that hangs only delays the answers.
// net-snmp's state is global: one subagent per process.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/fleet_snapshot.h"
#include "snmp/mib_rows.h"
#include "snmp/trap_pacer.h"

namespace tavo::snmp {

struct SubagentConfig {
    // The master's AgentX address ("/var/agentx/master", "tcp:localhost:705"); empty for
    // net-snmp's default, snmpd's own socket.
    std::string agentxSocket;
    // How often the master is pinged, and the wait between attempts to reach it again.
    int pingIntervalSec = 2;
};

class Subagent {
  public:
    enum class State { kStopped, kWaiting, kConnected, kLost };
    // How long Stop waits for the thread before it leaves it behind (a master that hangs can
    // hold a request of the library for longer; the process is ending then).
    static constexpr int kStopWaitMs = 2000;

    explicit Subagent(SubagentConfig config);
    ~Subagent();
    Subagent(const Subagent&) = delete;
    Subagent& operator=(const Subagent&) = delete;

    // Starts the thread. False when another subagent of this process runs.
    bool Start();
    // Ends the thread (it closes the session with the master when it can). Returns within
    // about kStopWaitMs even when the master hangs.
    void Stop();
    // The codec's newest state (any thread). The subagent registers its rows once the first
    // one came, and sends the alarm notifications from their changes.
    void Update(const monitor::FleetSnapshot& snapshot);

    State state() const;
    // The row's index while connected, 0 otherwise.
    uint32_t index() const;

  private:
    friend struct SubagentAccess;
    // What the thread uses: shared with it, so that a thread left behind by Stop never reaches
    // freed memory.
    struct Impl {
        explicit Impl(SubagentConfig c) : config_(std::move(c)) {}
        void Run();
        void Work();
        bool RegisterRows();
        void UnregisterRows();
        void SendTrap(const AlarmTrap& trap);
        void SetState(State s);

        const SubagentConfig config_;
        std::atomic<bool> stop_{false};
        std::atomic<State> state_{State::kStopped};
        std::atomic<uint32_t> index_{0};

        std::mutex mutex_;  // guards pending_, fresh_ and finished_
        std::condition_variable finishedCv_;
        bool finished_ = false;
        monitor::FleetSnapshot pending_;
        bool fresh_ = false;

        // The subagent's thread only.
        monitor::FleetSnapshot current_;
        bool haveSnapshot_ = false;
        std::vector<MibLeaf> instanceLeaves_;
        std::vector<MibLeaf> statusLeaves_;
        TrapPacer pacer_;
        bool sessionUp_ = false;  // between the library's start and stop of the master session
        bool sawStart_ = false;
        bool sawStop_ = false;
        bool registered_ = false;
        bool libraryLogOn_ = false;
        std::vector<void*> registrations_;  // netsnmp_handler_registration, one per column
    };

    std::shared_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace tavo::snmp
