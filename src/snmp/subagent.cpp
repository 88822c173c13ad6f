#include "snmp/subagent.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>
#include <net-snmp/agent/agent_index.h>
// clang-format on

#include <chrono>

#include "core/log.h"

namespace tavo::snmp {

// The library's callbacks reach the subagent through this.
struct SubagentAccess {
    static int OnSessionStart(int, int, void*, void* client) {
        auto* self = static_cast<Subagent::Impl*>(client);
        self->sessionUp_ = true;
        self->sawStart_ = true;
        return SNMPERR_SUCCESS;
    }
    static int OnSessionStop(int, int, void*, void* client) {
        auto* self = static_cast<Subagent::Impl*>(client);
        self->sessionUp_ = false;
        self->sawStop_ = true;
        return SNMPERR_SUCCESS;
    }
    static bool LibraryLogOn(void* client) {
        if (static_cast<Subagent::Impl*>(client)->stop_.load())
            return false;
        return static_cast<Subagent::Impl*>(client)->libraryLogOn_;
    }
    static int Handler(netsnmp_mib_handler*, netsnmp_handler_registration* reg,
                       netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests);
};

namespace {

constexpr char kAppName[] = "tavo-studio";
constexpr long kWakeMicros = 200000;  // how soon a snapshot or a stop is seen
constexpr int kIndexTries = 64;
constexpr long kOneSecondMicros = 1000000;

std::atomic<bool> gRunning{false};

std::vector<oid> ToNetsnmp(const Oid& o) {
    return std::vector<oid>(o.begin(), o.end());
}

Oid FromNetsnmp(const oid* name, size_t length) {
    Oid o;
    o.reserve(length);
    for (size_t i = 0; i < length; ++i)
        o.push_back(name[i] > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(name[i]));
    return o;
}

Oid With(const Oid& base, std::initializer_list<uint32_t> more) {
    Oid o = base;
    o.insert(o.end(), more);
    return o;
}

bool StartsWith(const Oid& o, const Oid& prefix) {
    return o.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), o.begin());
}

void SetValue(netsnmp_variable_list* vb, const MibValue& v) {
    switch (v.kind) {
        case MibKind::kText:
            snmp_set_var_typed_value(vb, ASN_OCTET_STR,
                                     reinterpret_cast<const u_char*>(v.text.data()), v.text.size());
            break;
        case MibKind::kTruth:
        case MibKind::kInteger: {
            const long n = static_cast<long>(v.integer);
            snmp_set_var_typed_value(vb, ASN_INTEGER, &n, sizeof n);
            break;
        }
        case MibKind::kGauge32: {
            const u_long n = static_cast<u_long>(v.number > UINT32_MAX ? UINT32_MAX : v.number);
            snmp_set_var_typed_value(vb, ASN_GAUGE, &n, sizeof n);
            break;
        }
        case MibKind::kCounter64: {
            counter64 c;
            c.high = static_cast<u_long>(v.number >> 32);
            c.low = static_cast<u_long>(v.number & 0xFFFFFFFFu);
            snmp_set_var_typed_value(vb, ASN_COUNTER64, &c, sizeof c);
            break;
        }
    }
}

// The library's own lines go to the log at the detailed level: the subagent writes one line of
// its own per change of state.
int OnLibraryLog(int, int, void* server, void* client) {
    const auto* m = static_cast<const snmp_log_message*>(server);
    // Until the start is done the library only complains about the host's MIB files.
    if (m && m->msg && SubagentAccess::LibraryLogOn(client) && LogConfig::Enabled(3)) {
        std::string text = m->msg;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        LogAt(3, "snmp: %s", text.c_str());
    }
    return SNMPERR_SUCCESS;
}

void Wake(unsigned int, void*) {}

uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Where(const SubagentConfig& c) {
    return c.agentxSocket.empty() ? std::string("snmpd's socket") : c.agentxSocket;
}

}  // namespace

int SubagentAccess::Handler(netsnmp_mib_handler*, netsnmp_handler_registration* reg,
                            netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    auto* self = static_cast<Subagent::Impl*>(reg->my_reg_void);
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed)
            continue;
        const Oid name = FromNetsnmp(r->requestvb->name, r->requestvb->name_length);
        const bool status = StartsWith(name, kStatusEntry);
        const std::vector<MibLeaf>& leaves = status ? self->statusLeaves_ : self->instanceLeaves_;
        // Rows lie under entry.column.index: answers stay in the region the master asked.
        const size_t region = (status ? kStatusEntry : kInstanceEntry).size() + 2;
        switch (reqinfo->mode) {
            case MODE_GET:
                if (const MibLeaf* leaf = FindExact(leaves, name))
                    SetValue(r->requestvb, leaf->value);
                else
                    netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
                break;
            case MODE_GETNEXT:
                if (const MibLeaf* leaf = FindNext(leaves, name, r->inclusive != 0, region)) {
                    const std::vector<oid> o = ToNetsnmp(leaf->oid);
                    snmp_set_var_objid(r->requestvb, o.data(), o.size());
                    SetValue(r->requestvb, leaf->value);
                }
                break;
            default:
                netsnmp_set_request_error(reqinfo, r, SNMP_ERR_NOTWRITABLE);
                break;
        }
    }
    return SNMP_ERR_NOERROR;
}

Subagent::Subagent(SubagentConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}

Subagent::~Subagent() {
    Stop();
}

Subagent::State Subagent::state() const {
    return impl_->state_.load();
}

uint32_t Subagent::index() const {
    return impl_->index_.load();
}

bool Subagent::Start() {
    if (thread_.joinable())
        return false;
    bool expected = false;
    if (!gRunning.compare_exchange_strong(expected, true))
        return false;
    impl_->stop_ = false;
    impl_->finished_ = false;
    impl_->state_ = State::kWaiting;
    thread_ = std::thread([impl = impl_] {
        impl->Run();
        std::lock_guard<std::mutex> lock(impl->mutex_);
        impl->finished_ = true;
        impl->finishedCv_.notify_all();
    });
    return true;
}

void Subagent::Stop() {
    if (!thread_.joinable())
        return;
    impl_->stop_ = true;
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(impl_->mutex_);
        finished = impl_->finishedCv_.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                               [this] { return impl_->finished_; });
    }
    if (finished) {
        thread_.join();
        gRunning = false;
    } else {
        // The library waits for a master that does not answer: the thread keeps its state
        // and ends with the process; no other subagent starts meanwhile.
        Log("snmp: the AgentX master does not answer; leaving without closing the session");
        thread_.detach();
    }
    impl_->state_ = State::kStopped;
}

void Subagent::Update(const monitor::FleetSnapshot& snapshot) {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->pending_ = snapshot;
    impl_->fresh_ = true;
}

void Subagent::Impl::SetState(State s) {
    if (stop_.load())
        return;  // the codec is closing: its log may be gone
    const State was = state_.exchange(s);
    if (was == s)
        return;
    const std::string where = Where(config_);
    switch (s) {
        case State::kConnected:
            Log("snmp: subagent registered with the AgentX master at %s as row %u", where.c_str(),
                index_.load());
            break;
        case State::kLost:
            Log("snmp: the AgentX master at %s is gone; trying again every %d s", where.c_str(),
                config_.pingIntervalSec);
            break;
        case State::kWaiting:
            Log("snmp: no AgentX master at %s yet; trying every %d s", where.c_str(),
                config_.pingIntervalSec);
            break;
        case State::kStopped:
            break;
    }
}

void Subagent::Impl::Run() {
    // Before anything of the library: alarms without signals (this is one thread of many),
    // no files of net-snmp's own read or written, its log lines to ours.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    // Every request to the master waits one second at most and is not repeated: a master that
    // hangs holds this thread for seconds, never for minutes, and never the codec.
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_TIMEOUT, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_RETRIES, 0);
    snmp_disable_log();
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, OnLibraryLog, this);

    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    init_agent(kAppName);
    // After the agent's own defaults (a ping every 15 s), before the first connection.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_CONNECTION_WARNINGS, 1);
    if (!config_.agentxSocket.empty())
        netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                              config_.agentxSocket.c_str());
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       config_.pingIntervalSec);
    // A master that does not answer costs one second, not the library's five tries.
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_TIMEOUT,
                       static_cast<int>(kOneSecondMicros));
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_RETRIES, 0);
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START,
                           SubagentAccess::OnSessionStart, this);
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP,
                           SubagentAccess::OnSessionStop, this);

    init_snmp(kAppName);  // reads the host's MIB files, then the first attempt to reach the master
    libraryLogOn_ = true;
    timeval wake{0, kWakeMicros};
    snmp_alarm_register_hr(wake, SA_REPEAT, Wake, nullptr);
    if (!sessionUp_)
        SetState(State::kWaiting);

    while (!stop_.load()) {
        agent_check_and_process(1);
        Work();
    }

    // The rows are not withdrawn one by one (a request each): closing the session withdraws
    // them all at the master.
    registrations_.clear();
    registered_ = false;
    // Ours go first: the library's shutdown frees whatever argument a callback still holds.
    snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START,
                             SubagentAccess::OnSessionStart, this, 1);
    snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP,
                             SubagentAccess::OnSessionStop, this, 1);
    snmp_unregister_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, OnLibraryLog, this, 1);
    snmp_shutdown(kAppName);
    shutdown_agent();
    index_ = 0;
}

void Subagent::Impl::Work() {
    if (stop_.load())
        return;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fresh_) {
            current_ = pending_;
            fresh_ = false;
            fresh = true;
        }
    }
    if (fresh) {
        haveSnapshot_ = true;
        pacer_.Note(current_);
    }

    if (sawStop_) {
        // The library closed the session (master gone or silent): our rows go with it and
        // come back under a fresh index allocation.
        sawStop_ = false;
        UnregisterRows();
        if (!sessionUp_)
            SetState(State::kLost);
    }
    if (sessionUp_ && (sawStart_ || !registered_) && haveSnapshot_) {
        sawStart_ = false;
        if (registered_)
            UnregisterRows();
        if (RegisterRows())
            SetState(State::kConnected);
    }

    if (fresh && registered_) {
        instanceLeaves_ = InstanceLeaves(current_, index_.load());
        statusLeaves_ = StatusLeaves(current_, index_.load());
    }
    if (std::optional<AlarmTrap> trap = pacer_.Next(NowMs())) {
        if (registered_ && sessionUp_)
            SendTrap(*trap);
        else
            Log("snmp: no master to take the %s notification", trap->statusText.c_str());
    }
}

bool Subagent::Impl::RegisterRows() {
    const std::vector<oid> indexOid = ToNetsnmp(With(kInstanceEntry, {1}));
    uint32_t index = InstanceIndexFor(current_.instanceName);
    bool allocated = false;
    for (int i = 0; i < kIndexTries && sessionUp_ && !stop_.load(); ++i) {
        const int got = register_int_index(const_cast<oid*>(indexOid.data()), indexOid.size(),
                                           static_cast<int>(index));
        if (got == static_cast<int>(index)) {
            allocated = true;
            break;
        }
        index = NextInstanceIndex(index);
    }
    if (!allocated) {
        // Tried again when the session starts anew.
        if (sessionUp_)
            Log("snmp: no free row index for \"%s\"", current_.instanceName.c_str());
        sawStart_ = false;
        registered_ = true;  // nothing to register until the next session
        return false;
    }
    index_ = index;
    instanceLeaves_ = InstanceLeaves(current_, index);
    statusLeaves_ = StatusLeaves(current_, index);

    // One registration per column: the master then routes each column of this row here and
    // the same column of other codecs' rows to them.
    auto registerColumns = [&](const char* name, const Oid& entry,
                               const std::vector<MibColumn>& columns) {
        for (const MibColumn& c : columns) {
            if (stop_.load() || !sessionUp_)
                return false;
            const std::vector<oid> root = ToNetsnmp(With(entry, {c.column, index}));
            netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
                name, SubagentAccess::Handler, root.data(), root.size(), HANDLER_CAN_RONLY);
            if (!reg)
                return false;
            reg->my_reg_void = this;
            if (netsnmp_register_handler(reg) != MIB_REGISTERED_OK)
                return false;  // the library freed it
            registrations_.push_back(reg);
        }
        return true;
    };
    const bool ok = registerColumns("tavoInstanceEntry", kInstanceEntry, InstanceColumns()) &&
                    registerColumns("tavoStatusEntry", kStatusEntry, StatusColumns());
    registered_ = true;
    if (!ok) {
        Log("snmp: the master refused the rows of index %u", index);
        return false;
    }
    return true;
}

void Subagent::Impl::UnregisterRows() {
    for (void* reg : registrations_)
        netsnmp_unregister_handler(static_cast<netsnmp_handler_registration*>(reg));
    registrations_.clear();
    registered_ = false;
    index_ = 0;
}

void Subagent::Impl::SendTrap(const AlarmTrap& trap) {
    const uint32_t index = index_.load();
    netsnmp_variable_list* vars = nullptr;
    const std::vector<oid> trapOid = ToNetsnmp(kSnmpTrapOid);
    const std::vector<oid> which = ToNetsnmp(trap.raised ? kAlarmRaised : kAlarmCleared);
    snmp_varlist_add_variable(&vars, trapOid.data(), trapOid.size(), ASN_OBJECT_ID,
                              reinterpret_cast<const u_char*>(which.data()),
                              which.size() * sizeof(oid));
    auto addText = [&](uint32_t column, const std::string& text) {
        const std::vector<oid> name = ToNetsnmp(With(kInstanceEntry, {column, index}));
        const std::string t = DisplayText(text);
        snmp_varlist_add_variable(&vars, name.data(), name.size(), ASN_OCTET_STR,
                                  reinterpret_cast<const u_char*>(t.data()), t.size());
    };
    addText(2, trap.instanceName);
    addText(5, trap.station);
    const std::vector<oid> kind = ToNetsnmp(With(kAlarmKind, {0}));
    const long alarm = static_cast<long>(trap.alarm);
    snmp_varlist_add_variable(&vars, kind.data(), kind.size(), ASN_INTEGER,
                              reinterpret_cast<const u_char*>(&alarm), sizeof alarm);
    addText(21, trap.statusText);
    send_v2trap(vars);
    snmp_free_varbind(vars);
    Log("snmp: notification \"%s\" sent", trap.statusText.c_str());
}

}  // namespace tavo::snmp
