#pragma once
// The subagent of a running codec: `[Snmp] AgentX=` of studio.ini picks the master (missing:
// snmpd's own socket; empty: no subagent), and once a second the loop hands the subagent a
// snapshot of the status answer.
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "snmp/subagent.h"

namespace tavo::snmp {

constexpr char kSnmpSection[] = "Snmp";
constexpr char kAgentXKey[] = "AgentX";
constexpr uint32_t kTimerSnmpSnapshot = 6201;  // once a second while the subagent runs
constexpr uint32_t kSnapshotPeriodMs = 1000;

// The subagent's settings from the text of studio.ini; nullopt when it is turned off.
std::optional<SubagentConfig> SubagentConfigFrom(const std::string& studioIniText);

class CodecSnmp {
  public:
    CodecSnmp(AppContext& ctx, SubagentConfig config);
    ~CodecSnmp();
    CodecSnmp(const CodecSnmp&) = delete;
    CodecSnmp& operator=(const CodecSnmp&) = delete;

    bool running() const { return running_; }

  private:
    void Feed();

    AppContext& ctx_;
    Subagent agent_;
    bool running_ = false;
};

// Reads studio.ini beside the run state and starts the subagent; null when turned off or when
// it could not start. Keep the result for as long as the loop runs.
std::shared_ptr<void> StartCodecSnmp(AppContext& ctx);

}  // namespace tavo::snmp
