/*
 * Connects studio.ini to the SNMP subagent: StartCodecSnmp reads the setting and builds a
 * CodecSnmp, whose constructor hands over one snapshot, starts the subagent thread and sets a
 * one-second loop timer that keeps passing it the monitor's status answer until the destructor
 * kills the timer and stops the subagent.
 */
#include "snmp/codec_snmp.h"

#include "core/log.h"
#include "core/studio_ini.h"

namespace tavo::snmp {

std::optional<SubagentConfig> SubagentConfigFrom(const std::string& studioIniText) {
    const std::optional<std::string> value =
        StudioIni::Parse(studioIniText).Get(kSnmpSection, kAgentXKey);
    SubagentConfig c;
    // Only a key set to nothing turns the subagent off; a missing key keeps the default settings.
    if (!value)
        return c;  // snmpd's own socket
    if (value->empty())
        return std::nullopt;
    c.agentxSocket = *value;
    return c;
}

CodecSnmp::CodecSnmp(AppContext& ctx, SubagentConfig config)
    : ctx_(ctx), agent_(std::move(config)) {
    // The first snapshot before the thread starts: the rows are registered at once.
    Feed();
    running_ = agent_.Start();
    // When Start refuses, no timer is set and StartCodecSnmp drops this object.
    if (!running_) {
        Log("snmp: a subagent already runs in this process");
        return;
    }
    ctx_.loop.SetTimer(kTimerSnmpSnapshot, kSnapshotPeriodMs, [this](uint32_t) { Feed(); });
}

CodecSnmp::~CodecSnmp() {
    ctx_.loop.KillTimer(kTimerSnmpSnapshot);
    agent_.Stop();
}

void CodecSnmp::Feed() {
    // Without a monitor, or when its status answer does not parse, the subagent keeps the snapshot
    // it last got.
    if (!ctx_.features.monitor)
        return;
    if (std::optional<monitor::FleetSnapshot> s =
            monitor::ParseFleetSnapshot(ctx_.features.monitor->StatusJson()))
        agent_.Update(*s);
}

std::shared_ptr<void> StartCodecSnmp(AppContext& ctx) {
    std::string text;
    const std::string path = StudioIniPath(ctx.paths.runStateFile);
    const std::optional<SubagentConfig> config = SubagentConfigFrom(StudioIni::Load(path).Text());
    if (!config) {
        Log("snmp: off ([Snmp] AgentX= is empty in %s)", path.c_str());
        return nullptr;
    }
    auto snmp = std::make_shared<CodecSnmp>(ctx, *config);
    if (!snmp->running())
        return nullptr;
    return snmp;
}

}  // namespace tavo::snmp
