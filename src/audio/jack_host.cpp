/*
 * Moves the wave engine's audio through a JACK client that takes the place of the wave devices.
 * Start opens a client on the named server, registers at most two input and two output ports,
 * wires them to the physical ports from the chosen pair on, activates the client and starts a
 * worker thread. The server's process callback converts between the float port buffers and the
 * engine's 32-bit records: capture records go from the pending ring into the current record and,
 * once full, onto the capture queue; playback records go from their pending ring out through the
 * ports and onto the playback queue. The worker takes finished records off both queues and hands
 * them to the client's handlers (capture may be posted to the message loop instead), and joins the
 * server again after a shutdown. Pause, HoldHandlers and Stop work with the callback and the
 * worker through busy flags, so the rings are only rearranged while neither of them touches them.
 */
#include "audio/jack_host.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "core/log.h"
#include "platform/messages.h"

namespace tavo::audio {

namespace {

using platform::WaveHeader;
using platform::WHDR_DONE;
using platform::WHDR_INQUEUE;

// Our worker sits below the server's process thread (which libjack runs at about 10).
constexpr int kWorkerPriority = 5;

// Shared by every caller of RouteJackMessages, so the two libjack handlers are installed once per
// process however often a client is opened.
std::once_flag gJackMessagesOnce;

// libjack's error texts go to log level 2, its informational texts (below) to level 3.
void JackError(const char* text) {
    LogAt(2, "jack: %s", text);
}
void JackInfo(const char* text) {
    LogAt(3, "jack: %s", text);
}

// libjack prints to stderr by default; its texts belong in our log.
void RouteJackMessages() {
    std::call_once(gJackMessagesOnce, [] {
        jack_set_error_function(JackError);
        jack_set_info_function(JackInfo);
    });
}

// "1.9.21" -> 10921.
int VersionNumber(const char* text) {
    int major = 0;
    int minor = 0;
    int micro = 0;
    // A null or shorter text leaves the missing parts at 0: "1.9" gives 10900, null gives 0.
    if (text)
        std::sscanf(text, "%d.%d.%d", &major, &minor, &micro);
    return major * 10000 + minor * 100 + micro;
}

// Names of the server's physical audio ports with the given direction flag; the list libjack
// returns is copied and freed, and a null list gives an empty vector.
std::vector<std::string> PhysicalPorts(jack_client_t* jack, unsigned long direction) {
    std::vector<std::string> names;
    const char** ports =
        jack_get_ports(jack, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
    if (ports) {
        for (const char** p = ports; *p; ++p) names.emplace_back(*p);
        jack_free(ports);
    }
    return names;
}

// Opens a client on `server` without starting one; "" and "default" leave the choice to
// libjack (which honours $JACK_DEFAULT_SERVER).
jack_client_t* OpenClient(const std::string& server) {
    jack_status_t status{};
    // JackNoStartServer on both paths: no server is launched, so a client that finds none running
    // comes back null.
    if (server.empty() || server == JackHost::kDefaultServer)
        return jack_client_open(JackHost::kClientName, JackNoStartServer, &status);
    return jack_client_open(JackHost::kClientName,
                            static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                            &status, server.c_str());
}

// The largest latency in frames the port reports for the given mode; 0 when no port has that name.
int LatencyOf(jack_client_t* jack, const std::string& portName, jack_latency_callback_mode_t mode) {
    jack_port_t* port = jack_port_by_name(jack, portName.c_str());
    if (!port)
        return 0;
    jack_latency_range_t range{};
    jack_port_get_latency_range(port, mode, &range);
    return static_cast<int>(range.max);
}

// False for an empty text, so a name that ends in "_" is not taken for a user id.
bool AllDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Maps a float sample to the full 32-bit range: 0.5 gives 1073741824, -1.0 gives INT32_MIN, and
// 1.0 or more, whose product is not representable, gives INT32_MAX; NaN gives 0.
int32_t SampleFromFloat(float value) {
    double scaled = static_cast<double>(value) * 2147483648.0;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    if (scaled <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(std::lrint(scaled));
}

// Server names read from the socket files in dir, sorted and without duplicates through the set; a
// directory that can not be opened gives an empty list.
std::vector<std::string> JackServerNamesIn(const std::string& dir, uid_t uid) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return {};
    // With uid 1000 this is "_1000_0": "jack_default_1000_0" yields "default".
    const std::string ownSuffix = "_" + std::to_string(uid) + "_0";
    while (dirent* e = readdir(d)) {
        std::string file = e->d_name;
        // At least three characters after "jack_", the shortest that can hold a name and "_0".
        if (file.rfind("jack_", 0) != 0 || file.size() < 8)
            continue;
        struct stat st {};
        // lstat keeps symlinks out: only the socket files themselves count.
        if (lstat((dir + "/" + file).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        std::string rest = file.substr(5);
        // A socket of this user's server, whose name ends in the own suffix.
        if (rest.size() > ownSuffix.size() &&
            rest.compare(rest.size() - ownSuffix.size(), ownSuffix.size(), ownSuffix) == 0) {
            names.insert(rest.substr(0, rest.size() - ownSuffix.size()));
            continue;
        }
        // "<name>_0": a server shared between users, unless "<name>" ends in another user's id.
        if (rest.size() <= 2 || rest.compare(rest.size() - 2, 2, "_0") != 0)
            continue;
        std::string name = rest.substr(0, rest.size() - 2);
        size_t cut = name.rfind('_');
        // "jack_x_1001_0" reaches here as "x_1001": the digits after the last underscore mark
        // another user's server, which is skipped; "jack_studio_0" gives "studio".
        if (cut != std::string::npos && AllDigits(name.substr(cut + 1)))
            continue;
        names.insert(name);
    }
    closedir(d);
    return {names.begin(), names.end()};
}

// next_ is the frame time the next cycle should start at; a cycle off that schedule adds its
// offset to unconfirmed_, and the sum is reported only when a later cycle starts right on the new
// schedule. With a period of 256 and next_ 1000, a start at 1512 stores 512; a start at 1768 then
// gives delta 0 and returns 512 (frames skipped). A negative result means cycles were run twice.
// The first call after Reset only sets next_.
int64_t ServerCycleClock::Track(jack_nframes_t start, jack_nframes_t frames, int64_t limit) {
    int64_t missed = 0;
    if (!running_) {
        unconfirmed_ = 0;
    } else {
        // The unsigned difference read as signed keeps the offset right across the wrap of the
        // frame counter.
        const auto delta = static_cast<int32_t>(start - next_);
        unconfirmed_ += delta;
        // The sum is clamped to limit, which Process passes as the sample rate: at most one second
        // of frames per report.
        if (delta == 0 && unconfirmed_ != 0) {
            missed = std::clamp<int64_t>(unconfirmed_, -limit, limit);
            unconfirmed_ = 0;
        }
    }
    next_ = start + frames;
    running_ = true;
    return missed;
}

JackHost::JackHost(platform::MessageLoop* loop) : loop_(loop) {
    // Unshared semaphore starting at 0; it wakes the worker in the direct playout mode and on a
    // server shutdown.
    sem_init(&tick_, 0, 0);
}

JackHost::~JackHost() {
    if (started_.load(std::memory_order_acquire))
        Stop();
    if (worker_.joinable()) {
        workerRun_.store(false, std::memory_order_release);
        // A host destroyed from a handler runs on its own worker, which can not join itself; the
        // thread is detached and ends once it sees workerRun_ down.
        if (OnWorkerThread())
            worker_.detach();
        else
            worker_.join();
    }
    sem_destroy(&tick_);
}

// The list runs "default", $JACK_DEFAULT_SERVER, the configured name, then the running servers in
// sorted order; a name appears once, at its first place. With "default" and "studio" running and
// "live" configured the result is default, live (not running), studio.
std::vector<DriverInfo> JackHost::EnumerateDrivers(const std::string& configuredName) {
    std::vector<std::string> running = JackServerNamesIn("/dev/shm", getuid());
    std::vector<std::string> order{kDefaultServer};
    if (const char* env = std::getenv("JACK_DEFAULT_SERVER"); env && *env)
        order.emplace_back(env);
    if (!configuredName.empty())
        order.push_back(configuredName);
    order.insert(order.end(), running.begin(), running.end());

    std::vector<DriverInfo> drivers;
    std::set<std::string> seen;
    for (const std::string& name : order) {
        if (!seen.insert(name).second)
            continue;
        // Running means a socket was found in /dev/shm for the name.
        bool up = std::find(running.begin(), running.end(), name) != running.end();
        drivers.push_back({name, "JACK server \"" + name + "\"" + (up ? "" : " (not running)")});
    }
    return drivers;
}

// Capture channels are the server's physical outputs, playback channels its physical inputs.
// Returns 1 without touching the vectors when no client can be opened, as when the server is not
// running.
int JackHost::DriverChannels(const std::string& driverName, std::vector<std::string>& inputs,
                             std::vector<std::string>& outputs) {
    RouteJackMessages();
    jack_client_t* jack = OpenClient(driverName);
    if (!jack)
        return 1;
    inputs = PhysicalPorts(jack, JackPortIsOutput);
    outputs = PhysicalPorts(jack, JackPortIsInput);
    jack_client_close(jack);
    return 0;
}

// The server's period in frames from a short-lived client; 0 when none can be opened.
int JackHost::ServerPeriod(const std::string& driverName) {
    RouteJackMessages();
    jack_client_t* jack = OpenClient(driverName);
    if (!jack)
        return 0;
    const int period = static_cast<int>(jack_get_buffer_size(jack));
    jack_client_close(jack);
    return period;
}

// A default thread id matches no thread, so this is false before a worker starts and after
// StopWorker joins it.
bool JackHost::OnWorkerThread() const {
    return std::this_thread::get_id() == workerId_.load(std::memory_order_acquire);
}

int JackHost::Start(const std::string& driverName, int inputPair, int outputPair, int sampleRate,
                    int frameLength, DriverHostClient& client) {
    // A second Start without Stop first tears the running client down.
    if (started_.load(std::memory_order_acquire))
        Stop();
    if (worker_.joinable() && !OnWorkerThread())
        worker_.join();  // left behind by a stop from inside a handler
    RouteJackMessages();

    // Kept even when the start fails below: the engine stays set as the client.
    frameLength_ = frameLength;
    client_ = &client;
    shutdown_.store(false, std::memory_order_relaxed);
    // An empty driver name means the default server.
    const std::string server = driverName.empty() ? std::string(kDefaultServer) : driverName;
    Log("Loading asio driver:%s", server.c_str());
    jack_ = OpenClient(server);
    // No server was found (none is launched); the error is shown and nothing else of the start has
    // happened.
    if (!jack_) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "Can not load ASIO-driver: \"%s\"\nPlease check your Tavo Vemo Setup.",
                      server.c_str());
        ShowError(text);
        return 1;
    }

    const char* version = jack_get_version_string();
    std::string name = server + " (JACK " + (version ? version : "?") + ")";
    Log("asioVersion:   %d\ndriverVersion: %d\nName:          %s\nErrorMessage:  %s\n", 2,
        VersionNumber(version), name.c_str(), "");

    // The server's physical ports are the driver's channels: capture ports are the server's
    // outputs, playback ports its inputs.
    const std::vector<std::string> physicalIn = PhysicalPorts(jack_, JackPortIsOutput);
    const std::vector<std::string> physicalOut = PhysicalPorts(jack_, JackPortIsInput);
    Log("ASIOGetChannels (inputs: %d, outputs: %d);\n", static_cast<int>(physicalIn.size()),
        static_cast<int>(physicalOut.size()));
    // A JACK period is fixed, so minimum, maximum and preferred size are the same.
    const int period = static_cast<int>(jack_get_buffer_size(jack_));
    Log("ASIOGetBufferSize (min: %d, max: %d, preferred: %d, granularity: %d);\n", period, period,
        period, period);
    const int serverRate = static_cast<int>(jack_get_sample_rate(jack_));
    Log("ASIOGetSampleRate:%d", serverRate);
    Log("ASIOOutputReady=%d", 0);

    // The callbacks are set before activation, when libjack accepts them; Reopen repeats them for
    // each new client.
    jack_set_process_callback(jack_, ProcessThunk, this);
    jack_set_buffer_size_callback(jack_, BufferSizeThunk, this);
    jack_on_shutdown(jack_, ShutdownThunk, this);
    // A server can not be asked for another rate: it keeps its own.
    if (sampleRate != serverRate)
        LogAt(2, "server rate %d kept, %d asked", serverRate, sampleRate);
    // The server's rate is used from here on, also as the limit of one report of missed frames.
    sampleRate_ = serverRate;

    Log("Creating buffers");
    // Negative pairs count as pair 0.
    inputPair = std::max(inputPair, 0);
    outputPair = std::max(outputPair, 0);
    const int inFirst = 2 * inputPair;
    const int outFirst = 2 * outputPair;
    serverName_ = server;
    inFirst_ = inFirst;
    outFirst_ = outFirst;
    // At most two channels from the first of the pair: with four physical captures pair 1 gives
    // channels 2 and 3, with three it gives channel 2 only (mono), and pair 2 gives none.
    inChannels_ = std::clamp(static_cast<int>(physicalIn.size()) - inFirst, 0, 2);
    outChannels_ = std::clamp(static_cast<int>(physicalOut.size()) - outFirst, 0, 2);
    // Fails when either side has no channel, so physicalIn[inFirst] and physicalOut[outFirst]
    // below exist.
    if (!RegisterPorts()) {
        Log("Can not create buffers on in:%d , out:%d", inputPair, outputPair);
        CloseClient(true);
        return 1;
    }
    bufferSize_.store(period, std::memory_order_relaxed);
    Log("ASIO buffer size in Tavo is:%d", period);
    for (int k = 0; k < inChannels_; ++k)
        Log("ch=%d,input=%d,input-format=%d", inFirst + k, 1, kFloat32SampleType);
    for (int k = 0; k < outChannels_; ++k)
        Log("ch=%d,input=%d,input-format=%d", outFirst + k, 0, kFloat32SampleType);
    inputLatency_ = LatencyOf(jack_, physicalIn[inFirst], JackCaptureLatency);
    outputLatency_ = LatencyOf(jack_, physicalOut[outFirst], JackPlaybackLatency);
    Log("ASIOGetLatencies (input: %d, output: %d);\n", inputLatency_, outputLatency_);

    // The callback state is reset before jack_activate because the first cycle may run as soon as
    // the client is active.
    paused_.store(false, std::memory_order_seq_cst);
    cycleClock_.Reset();
    captureDebt_ = playbackDebt_ = 0;
    playedAny_ = false;
    gapFrames_ = 0;
    // Counts from earlier runs are taken as already reported, so the worker logs only what this
    // run adds.
    reportedGaps_ = playoutGaps_.load(std::memory_order_relaxed);
    reportedSkipped_ = skippedFrames_.load(std::memory_order_relaxed);
    // Set before activation so the first cycle transfers; taken back if activation fails.
    active_.store(true, std::memory_order_seq_cst);
    if (jack_activate(jack_) != 0) {
        active_.store(false, std::memory_order_seq_cst);
        Log("asio exit");
        CloseClient(true);
        return 1;
    }
    Log("ASIO Driver started successfully.");
    // A failed connection is only logged: the start still succeeds.
    ConnectPhysicalPorts(physicalIn, physicalOut);
    // Set before the worker exists, so KeepClientOnServer sees the host as started from its first
    // pass.
    started_.store(true, std::memory_order_release);

    Log("Starting asiothread");
    reconnecting_ = false;
    reportedLost_ = lostFrames_.load(std::memory_order_relaxed);
    capturePostWaiting_ = false;
    wake_.store(false, std::memory_order_relaxed);
    workerRun_.store(true, std::memory_order_release);
    workerExited_.store(false, std::memory_order_release);
    // When the thread can not be created Start still returns 0, with workerRun_ down and no worker
    // id.
    try {
        worker_ = std::thread([this] { WorkerMain(); });
        workerId_.store(worker_.get_id(), std::memory_order_release);
    } catch (const std::system_error&) {
        workerRun_.store(false, std::memory_order_release);
        Log("no asio thread");
    }
    return 0;
}

// Ports are named in_1, in_2, out_1, out_2. On a failure the ports already registered stay;
// CloseClient(true) or DropClient removes them.
bool JackHost::RegisterPorts() {
    if (inChannels_ <= 0 || outChannels_ <= 0)
        return false;
    for (int k = 0; k < inChannels_; ++k) {
        const std::string port = "in_" + std::to_string(k + 1);
        inPorts_[k] =
            jack_port_register(jack_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!inPorts_[k])
            return false;
    }
    for (int k = 0; k < outChannels_; ++k) {
        const std::string port = "out_" + std::to_string(k + 1);
        outPorts_[k] =
            jack_port_register(jack_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!outPorts_[k])
            return false;
    }
    return true;
}

void JackHost::ConnectPhysicalPorts(const std::vector<std::string>& physicalIn,
                                    const std::vector<std::string>& physicalOut) {
    // The bound covers Reopen, where the returned server may offer fewer physical ports than at
    // the start; missing ones are skipped.
    for (int k = 0; k < inChannels_ && inFirst_ + k < static_cast<int>(physicalIn.size()); ++k) {
        const std::string& from = physicalIn[static_cast<size_t>(inFirst_ + k)];
        if (jack_connect(jack_, from.c_str(), jack_port_name(inPorts_[k])) != 0)
            Log("jack_connect %s failed", from.c_str());
    }
    for (int k = 0; k < outChannels_ && outFirst_ + k < static_cast<int>(physicalOut.size()); ++k) {
        const std::string& to = physicalOut[static_cast<size_t>(outFirst_ + k)];
        if (jack_connect(jack_, jack_port_name(outPorts_[k]), to.c_str()) != 0)
            Log("jack_connect %s failed", to.c_str());
    }
}

// Runs on the worker while the server is gone. The records the host holds stay where they
// are: the capture continues into them and the playout from them once the client is back.
void JackHost::KeepClientOnServer() {
    // The first pass after a shutdown drops the dead client and schedules an attempt at once;
    // later passes try every kReconnectInterval. clientMutex_ keeps Stop from deactivating a
    // client that is half reopened.
    const auto now = std::chrono::steady_clock::now();
    if (!reconnecting_) {
        Log("jack server shut down, joining \"%s\" again every %d ms", serverName_.c_str(),
            static_cast<int>(kReconnectInterval.count()));
        std::lock_guard<std::mutex> lock(clientMutex_);
        DropClient();
        reconnecting_ = true;
        nextReconnect_ = now;
    }
    // Between attempts the worker keeps returning records to the engine.
    if (now < nextReconnect_)
        return;
    nextReconnect_ = now + kReconnectInterval;
    std::lock_guard<std::mutex> lock(clientMutex_);
    // After Stop has lowered started_ no client is opened again.
    if (!started_.load(std::memory_order_acquire) || !Reopen())
        return;
    reconnecting_ = false;
    reconnections_.fetch_add(1, std::memory_order_relaxed);
    Log("JACK server \"%s\" back, client joined again (rate %d, period %d)", serverName_.c_str(),
        static_cast<int>(jack_get_sample_rate(jack_)), BufferSize());
}

// The client afresh on the server that came back, with the ports and connections of the start.
// The process callback does not run until the activation, so its state is reset here.
bool JackHost::Reopen() {
    // Uses the server name, channel numbers and pair offsets of the last Start; the sample rate
    // and latencies are not read again.
    jack_ = OpenClient(serverName_);
    if (!jack_)
        return false;
    jack_set_process_callback(jack_, ProcessThunk, this);
    jack_set_buffer_size_callback(jack_, BufferSizeThunk, this);
    jack_on_shutdown(jack_, ShutdownThunk, this);
    const std::vector<std::string> physicalIn = PhysicalPorts(jack_, JackPortIsOutput);
    const std::vector<std::string> physicalOut = PhysicalPorts(jack_, JackPortIsInput);
    // On a failure the client is dropped and shutdown_ stays set, so the worker tries again at the
    // next interval.
    if (!RegisterPorts()) {
        DropClient();
        return false;
    }
    // The returned server may run with another period; BufferSize reports it from here.
    bufferSize_.store(static_cast<int>(jack_get_buffer_size(jack_)), std::memory_order_relaxed);
    cycleClock_.Reset();
    captureDebt_ = playbackDebt_ = 0;
    // Cleared before activation so a shutdown during the first cycles is not lost, and set again
    // if activation fails.
    shutdown_.store(false, std::memory_order_release);
    active_.store(true, std::memory_order_seq_cst);
    if (jack_activate(jack_) != 0) {
        active_.store(false, std::memory_order_seq_cst);
        shutdown_.store(true, std::memory_order_release);
        DropClient();
        return false;
    }
    ConnectPhysicalPorts(physicalIn, physicalOut);
    return true;
}

void JackHost::Stop() {
    // Only the caller that finds started_ up goes on; a second Stop only logs.
    if (!started_.exchange(false, std::memory_order_acq_rel)) {
        Log("No ASIO Driver");
        return;
    }
    Log("Stop My ASIO");
    // From here the process callback plays silence and moves no records.
    active_.store(false, std::memory_order_seq_cst);
    {
        // A reconnection under way finishes first; none starts after started_ is down.
        std::lock_guard<std::mutex> lock(clientMutex_);
        // A client whose server has gone is not deactivated; CloseClient below only closes it.
        if (jack_ && !shutdown_.load(std::memory_order_acquire))
            jack_deactivate(jack_);
    }
    // A cycle that began before deactivation finishes before the state below is touched.
    while (callbackBusy_.load(std::memory_order_seq_cst)) std::this_thread::yield();
    Log("ASIOStop");
    // The worker goes before the client so no handler runs while the rings are cleared.
    StopWorker();
    CloseClient(true);
    {
        // The records belong to the engine, which queues them afresh at the next start.
        std::lock_guard<std::mutex> lock(addMutex_);
        pendingCapture_.Clear();
        pendingPlayback_.Clear();
        captureQueue_.Clear();
        playbackQueue_.Clear();
        currentCapture_ = nullptr;
        currentPlayback_ = nullptr;
        bsp_ = 0;
        playPos_ = 0;
        captureFullHeld_ = false;
        playbackDoneHeld_ = false;
        held_.store(false, std::memory_order_release);
        paused_.store(false, std::memory_order_seq_cst);
        wake_.store(false, std::memory_order_relaxed);
    }
    Log("Stopped My ASIO");
}

// Both callers pass true; the ports are unregistered before the client is closed.
void JackHost::CloseClient(bool unregister) {
    if (!jack_)
        return;
    if (unregister) {
        for (jack_port_t*& p : inPorts_) {
            if (p)
                jack_port_unregister(jack_, p);
            p = nullptr;
        }
        for (jack_port_t*& p : outPorts_) {
            if (p)
                jack_port_unregister(jack_, p);
            p = nullptr;
        }
    }
    Log("ASIODisposeBuffers");
    Log("Call ASIOExit");
    DropClient();
    // BufferSize reports 0 once no client exists.
    bufferSize_.store(0, std::memory_order_relaxed);
}

// Closes the client, also one whose server has gone (its ports went with it).
void JackHost::DropClient() {
    // Needs no ports to unregister: closing the client releases them.
    if (!jack_)
        return;
    jack_client_close(jack_);
    jack_ = nullptr;
    // The port pointers are cleared so RegisterPorts and CloseClient never use ports of the closed
    // client.
    inPorts_ = {};
    outPorts_ = {};
}

// Clears the run flag and joins the worker; the loop checks that flag after each handler, so a
// worker inside a handler stops once it returns.
void JackHost::StopWorker() {
    if (!worker_.joinable())
        return;
    Log("Stopping asiothread");
    workerRun_.store(false, std::memory_order_release);
    // Joining here would wait on itself: the thread is joined by the next Start or by the
    // destructor.
    if (OnWorkerThread())
        return;  // ends once the handler that called us returns; joined at the next start
    // Logs once per millisecond until the worker has left its loop.
    while (!workerExited_.load(std::memory_order_acquire)) {
        Log("ASIO_THREADSTILLACTIVE");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker_.join();
    // From here OnWorkerThread is false on every thread.
    workerId_.store(std::thread::id(), std::memory_order_release);
    Log("exitcode,%d", 0);
    Log("OK, Stopped asiothread");
}

// One pass per tick: wait, then hand out everything queued, then log the transfer faults the
// callback counted.
void JackHost::WorkerMain() {
    sched_param param{};
    param.sched_priority = kWorkerPriority;
    // SCHED_FIFO needs realtime rights; without them the worker runs at normal priority and only
    // logs the error.
    if (int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); err != 0)
        LogAt(2, "asiothread priority not raised, error %d", err);
    Log("asiothread running");
    while (workerRun_.load(std::memory_order_acquire)) {
        if (shutdown_.load(std::memory_order_acquire))
            KeepClientOnServer();
        // In the direct playout mode the callback posts tick_ after each period; the 1 ms timeout
        // keeps the worker going when no period comes.
        if (direct_.load(std::memory_order_acquire)) {
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_nsec += 1000000;
            if (until.tv_nsec >= 1000000000) {
                until.tv_nsec -= 1000000000;
                ++until.tv_sec;
            }
            // The deadline is one millisecond ahead on CLOCK_MONOTONIC, with the nanoseconds
            // carried into seconds above.
            sem_clockwait(&tick_, CLOCK_MONOTONIC, &until);
            // Posts that piled up while the worker was busy are drained, so they lead to one pass,
            // not one per post.
            while (sem_trywait(&tick_) == 0) {
            }
        } else {
            // Without the direct mode the worker polls every millisecond.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Marked busy before the holds are read; HoldHandlers does the opposite order, so either
        // the worker sees a hold or the holder sees the worker busy.
        workerBusy_.store(true, std::memory_order_seq_cst);
        // Everything queued goes out now: one tick may have to carry several short records.
        while (!paused_.load(std::memory_order_seq_cst) &&
               handlerHolds_.load(std::memory_order_seq_cst) == 0 &&
               workerRun_.load(std::memory_order_acquire)) {
            // Each round moves at most one capture record, one playback record and one wake-up,
            // until a round moves nothing or a pause, hold or stop comes.
            bool moved = false;
            if (WaveHeader* h = captureQueue_.Peek()) {
                // Capture records go through the message loop when captureOnLoop_ is set; a full
                // queue leaves the record at the head and moved false.
                if (loop_ && captureOnLoop_.load(std::memory_order_relaxed)) {
                    moved = PostCapture(h);
                } else {
                    captureQueue_.Pop();
                    moved = true;
                    client_->WimDataMsg(h);
                }
            }
            // A handler may have called Stop; the worker then must touch nothing else.
            if (!workerRun_.load(std::memory_order_acquire))
                break;  // stopped from inside the handler
            if (WaveHeader* h = playbackQueue_.Pop()) {
                moved = true;
                client_->WomDoneMsg(h);
            }
            if (!workerRun_.load(std::memory_order_acquire))
                break;
            // A wake-up from WakePlayout or the direct playout becomes WomDoneMsg(nullptr), on
            // this thread only.
            if (wake_.exchange(false, std::memory_order_acq_rel)) {
                moved = true;
                client_->WomDoneMsg(nullptr);
            }
            // Nothing moved this round: the tick ends.
            if (!moved)
                break;
        }
        workerBusy_.store(false, std::memory_order_seq_cst);
        // Runs after every tick, also a paused one.
        ReportTransferFaults();
    }
    Log("exiting thread func");
    workerExited_.store(true, std::memory_order_release);
}

// A full message queue (a stalled main loop) keeps the record at the head of the queue: it is
// posted at a later tick, never lost, and the callback counts what it could not capture
// meanwhile. The waiting is logged at most every few seconds.
bool JackHost::PostCapture(WaveHeader* header) {
    constexpr auto kNoteInterval = std::chrono::seconds(5);
    const auto now = std::chrono::steady_clock::now();
    // The record leaves the queue only once the post has succeeded, so the loop owns it from
    // there.
    if (loop_->Post(MM_WIM_DATA, 0, reinterpret_cast<intptr_t>(header))) {
        captureQueue_.Pop();
        if (capturePostWaiting_ && now - postNotedAt_ >= kNoteInterval) {
            postNotedAt_ = now;
            Log("asiothread: MM_WIM_DATA posted again");
        }
        capturePostWaiting_ = false;
        return true;
    }
    // The first failure after a success is logged, at most once every five seconds.
    if (!capturePostWaiting_ && now - postNotedAt_ >= kNoteInterval) {
        postNotedAt_ = now;
        Log("asiothread: message queue full, MM_WIM_DATA waits");
    }
    capturePostWaiting_ = true;
    return false;
}

// The callback only counts; the log lines are written here.
void JackHost::ReportTransferFaults() {
    // The counters grow in the callback; the worker logs the growth since its last report, e.g.
    // 4096 then 4352 logs a gap of 256 frames.
    const uint64_t gaps = playoutGaps_.load(std::memory_order_relaxed);
    if (gaps != reportedGaps_) {
        Log("playout gap of %d frames", static_cast<int>(gaps - reportedGaps_));
        reportedGaps_ = gaps;
    }
    const int64_t skipped = skippedFrames_.load(std::memory_order_relaxed);
    if (skipped != reportedSkipped_) {
        Log("server skipped %d frames, made up", static_cast<int>(skipped - reportedSkipped_));
        reportedSkipped_ = skipped;
    }
    const uint64_t lost = lostFrames_.load(std::memory_order_relaxed);
    if (lost == reportedLost_)
        return;
    Log("capture lost %d frames, no free record", static_cast<int>(lost - reportedLost_));
    reportedLost_ = lost;
}

// Blocks until neither the worker nor the callback is inside a transfer, then marks the rings
// held.
void JackHost::Pause() {
    Log("asio reset pause=%d", 1);
    paused_.store(true, std::memory_order_seq_cst);
    // On the worker the running pass can not be waited for; it stops at its next check of paused_.
    if (!OnWorkerThread()) {
        // Capture records may be on their way to the loop; they are dispatched while we wait.
        do {
            if (loop_)
                loop_->DispatchPending();
            if (!workerBusy_.load(std::memory_order_seq_cst))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (true);
    }
    while (callbackBusy_.load(std::memory_order_seq_cst)) std::this_thread::yield();
    // From here AddCaptureRecord may rearrange the capture rings: the callback stops at paused_
    // and the worker stops its pass there.
    held_.store(true, std::memory_order_release);
}

// Keeps the worker's handlers from starting until ReleaseHandlers; holds are counted, so they
// nest. A no-op on the worker, which would wait for itself.
void JackHost::HoldHandlers() {
    if (OnWorkerThread())
        return;
    // Added before the busy flag is read: the worker reads the holds after marking itself busy.
    handlerHolds_.fetch_add(1, std::memory_order_seq_cst);
    // The worker looks at the holds after it marks itself busy: once it is seen idle here it
    // starts no handler until the last release.
    while (workerBusy_.load(std::memory_order_seq_cst))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Must pair with a HoldHandlers on a thread other than the worker.
void JackHost::ReleaseHandlers() {
    if (OnWorkerThread())
        return;
    handlerHolds_.fetch_sub(1, std::memory_order_seq_cst);
}

// Reverses Pause; no records are handed over here, the next cycle and tick pick up where they
// stopped.
void JackHost::Restart() {
    Log("asio reset pause=%d", 0);
    // held_ goes down before paused_, so AddCaptureRecord stops moving records in the rings before
    // the callback and the worker use them again.
    held_.store(false, std::memory_order_release);
    paused_.store(false, std::memory_order_seq_cst);
}

// A null header is ignored. addMutex_ orders the calls against each other and against the clearing
// in Stop.
void JackHost::AddCaptureRecord(WaveHeader* header) {
    if (!header)
        return;
    std::lock_guard<std::mutex> lock(addMutex_);
    // Held means the callback and the worker keep out, so their records can be moved.
    if (held_.load(std::memory_order_acquire) && HoldsCaptureRecord(header)) {
        RequeueHeldCaptureRecord(header);
        return;
    }
    // A record handed in again starts empty and queued.
    header->bytesRecorded = 0;
    header->flags = (header->flags | WHDR_INQUEUE) & ~WHDR_DONE;
    // On a full ring the record is not queued; only the log line remains.
    if (!pendingCapture_.Push(header))
        Log("AddCaptureRecord: no free slot");
}

// Like AddCaptureRecord without the held case; bytesRecorded is left as the engine set it.
void JackHost::AddPlaybackRecord(WaveHeader* header) {
    if (!header)
        return;
    std::lock_guard<std::mutex> lock(addMutex_);
    // The record counts as queued until PlayFrames marks it done.
    header->flags = (header->flags | WHDR_INQUEUE) & ~WHDR_DONE;
    if (!pendingPlayback_.Push(header))
        Log("AddPlaybackRecord: no free slot");
}

// Valid only while held_ is set and addMutex_ is locked: the rings are rotated, not just read.
bool JackHost::HoldsCaptureRecord(const WaveHeader* header) {
    if (currentCapture_ == header)
        return true;
    // The rings are only read here while both of their other sides are held.
    auto holds = [header](auto& ring) {
        // Each record is popped and pushed back once, so after Count() steps the ring is in its
        // old order.
        bool found = false;
        const size_t n = ring.Count();
        for (size_t i = 0; i < n; ++i) {
            WaveHeader* h = ring.Pop();
            found = found || h == header;
            ring.Push(h);
        }
        return found;
    };
    return holds(captureQueue_) || holds(pendingCapture_);
}

// Takes a record out of wherever the host holds it and appends it to the pending ring: pending [A,
// B, C] with B given again becomes [A, C, B].
void JackHost::RequeueHeldCaptureRecord(WaveHeader* header) {
    // The current record loses what was captured into it so far.
    if (currentCapture_ == header) {
        currentCapture_ = nullptr;
        bsp_ = 0;
        captureFullHeld_ = false;
    }
    // Every other record goes back in its old order.
    auto drop = [header](auto& ring) {
        const size_t n = ring.Count();
        for (size_t i = 0; i < n; ++i) {
            WaveHeader* h = ring.Pop();
            if (h != header)
                ring.Push(h);
        }
    };
    drop(captureQueue_);
    drop(pendingCapture_);
    header->bytesRecorded = 0;
    header->flags = (header->flags | WHDR_INQUEUE) & ~WHDR_DONE;
    // There is room: the record was just taken out of one of the rings.
    pendingCapture_.Push(header);
}

// Index 0 or 1; empty when the port is not registered or no client exists.
std::string JackHost::InputPortName(int index) const {
    if (index < 0 || index >= 2 || !inPorts_[index])
        return {};
    return jack_port_name(inPorts_[index]);
}

std::string JackHost::OutputPortName(int index) const {
    if (index < 0 || index >= 2 || !outPorts_[index])
        return {};
    return jack_port_name(outPorts_[index]);
}

// The process callback entry; arg is the host passed at registration.
int JackHost::ProcessThunk(jack_nframes_t frames, void* arg) {
    static_cast<JackHost*>(arg)->Process(frames);
    return 0;
}

// Only the new period is stored; the transfer works in frames and follows any period by itself.
int JackHost::BufferSizeThunk(jack_nframes_t frames, void* arg) {
    static_cast<JackHost*>(arg)->bufferSize_.store(static_cast<int>(frames),
                                                   std::memory_order_relaxed);
    return 0;
}

// Only flags: the worker notices, writes the log and joins the server again.
void JackHost::ShutdownThunk(void* arg) {
    // Runs on a libjack thread: only atomics and a semaphore post, which wakes a worker waiting on
    // tick_ at once.
    auto* self = static_cast<JackHost*>(arg);
    self->active_.store(false, std::memory_order_seq_cst);
    self->shutdown_.store(true, std::memory_order_release);
    sem_post(&self->tick_);
}

void JackHost::Process(jack_nframes_t frames) {
    // Set for the whole cycle; Stop and Pause spin on it before touching the callback's state.
    callbackBusy_.store(true, std::memory_order_seq_cst);
    // Inactive or paused: silence out, nothing captured.
    if (!active_.load(std::memory_order_seq_cst) || paused_.load(std::memory_order_seq_cst)) {
        for (int k = 0; k < outChannels_; ++k) {
            auto* out = static_cast<float*>(jack_port_get_buffer(outPorts_[k], frames));
            std::memset(out, 0, frames * sizeof(float));
        }
        // A held transfer keeps no time: the cycles after it count from where it resumes.
        cycleClock_.Reset();
        // The clock was reset above, so cycles missed while held are not made up later.
        callbackBusy_.store(false, std::memory_order_seq_cst);
        return;
    }
    // Frames of cycles the server left us out of are made up (silence into the capture, as many
    // frames of the playout dropped): otherwise the link's latency would change by a period at
    // every such cycle.
    if (const int64_t missed =
            cycleClock_.Track(jack_last_frame_time(jack_), frames, std::max(sampleRate_, 1))) {
        // Both directions owe the same frames: positive for skipped cycles, negative for repeated
        // ones.
        captureDebt_ += missed;
        playbackDebt_ += missed;
        skippedFrames_.fetch_add(missed, std::memory_order_relaxed);
    }
    // Playout first, then capture.
    ProcessOutput(frames);
    ProcessInput(frames);
    // The period's capture and the refill go to the worker now (the direct playout only).
    if (direct_.load(std::memory_order_relaxed))
        sem_post(&tick_);
    // Cleared last, after every ring and counter update of this cycle.
    callbackBusy_.store(false, std::memory_order_seq_cst);
}

// Plays up to count frames from the pending playback records into out, or only consumes them when
// out is null; returns the frames taken, fewer when the records run out.
uint32_t JackHost::PlayFrames(float* const* out, uint32_t count) {
    // Records are interleaved at kPlaybackRecordChannels; with one output only the first sample of
    // each frame is played.
    constexpr uint32_t kFrameBytes = 4 * kPlaybackRecordChannels;
    // A finished record that did not fit the full playback queue waits here; until it fits,
    // nothing else plays.
    if (playbackDoneHeld_) {
        if (!playbackQueue_.Push(currentPlayback_))
            return 0;  // nothing moves until the worker makes room
        currentPlayback_ = nullptr;
        playbackDoneHeld_ = false;
    }
    uint32_t f = 0;
    while (f < count) {
        if (!currentPlayback_) {
            currentPlayback_ = pendingPlayback_.Pop();
            if (!currentPlayback_)
                break;
            playPos_ = 0;
            playedAny_ = true;
            // Silence since the last record ran out is reported as a gap only now, when playout
            // resumes.
            if (gapFrames_ > 0) {
                playoutGaps_.fetch_add(gapFrames_, std::memory_order_relaxed);
                gapFrames_ = 0;
            }
        }
        WaveHeader* h = currentPlayback_;
        // Rounded down to whole frames: with 8-byte frames a length of 1030 gives 1024 bytes, 128
        // frames.
        const uint32_t length = h->bufferLength / kFrameBytes * kFrameBytes;
        const uint32_t left = length > playPos_ ? (length - playPos_) / kFrameBytes : 0;
        const uint32_t n = std::min<uint32_t>(left, count - f);
        const auto* src = reinterpret_cast<const int32_t*>(h->data + playPos_);
        // The output pointers come from ChannelsFrom and are null beyond outChannels_.
        if (out && outChannels_ == 2) {
            for (uint32_t i = 0; i < n; ++i) {
                out[0][f + i] = FloatFromSample(src[2 * i]);
                out[1][f + i] = FloatFromSample(src[2 * i + 1]);
            }
        } else if (out) {
            for (uint32_t i = 0; i < n; ++i) out[0][f + i] = FloatFromSample(src[2 * i]);
        }
        f += n;
        playPos_ += n * kFrameBytes;
        // The record is done once its last whole frame has played.
        if (n == left) {
            h->flags = (h->flags & ~WHDR_INQUEUE) | WHDR_DONE;
            // When the worker has not emptied the queue the record is held and this cycle stops.
            if (!playbackQueue_.Push(h)) {
                playbackDoneHeld_ = true;
                break;
            }
            currentPlayback_ = nullptr;
        }
    }
    return f;
}

// Fetches the output buffers, then either hands them to the direct playout or plays the records
// with the debt applied.
void JackHost::ProcessOutput(jack_nframes_t frames) {
    std::array<float*, 2> out{};
    for (int k = 0; k < outChannels_; ++k)
        out[k] = static_cast<float*>(jack_port_get_buffer(outPorts_[k], frames));
    // The direct playout is set and cleared only while the host is stopped.
    if (DirectPlayout* direct = direct_.load(std::memory_order_acquire)) {
        ProcessDirectOutput(*direct, out.data(), frames);
        return;
    }
    if (LogConfig::Enabled(3))
        LogAt(3, "whwop=%d,whrop=%d", pendingPlayback_.WriteIndex(), pendingPlayback_.ReadIndex());

    uint32_t f = 0;
    // Frames of skipped cycles are taken from the records without sound.
    if (playbackDebt_ > 0) {
        // Frames whose time has passed while the server left us out.
        playbackDebt_ -= PlayFrames(nullptr, static_cast<uint32_t>(playbackDebt_));
        // A debt with nothing queued is dropped, so it does not eat records that come later.
        if (playbackDebt_ > 0 && pendingPlayback_.Count() == 0 && !currentPlayback_)
            playbackDebt_ = 0;  // nothing queued to catch up on
    } else if (playbackDebt_ < 0) {
        f = SilenceRepeatedCycle(out.data(), frames);
    }
    // A repeated cycle's silence is at the start; playout follows it.
    std::array<float*, 2> at = ChannelsFrom(out.data(), f);
    // With 256 frames and a debt of -100, 100 frames are silent and 156 played.
    f += PlayFrames(at.data(), frames - f);
    // Silence after a record ran out, until the next one comes: a gap in the playout.
    if (f < frames && !currentPlayback_ && playedAny_)
        gapFrames_ += frames - f;
    // Whatever was not played stays silent.
    for (int k = 0; k < outChannels_; ++k) std::fill(out[k] + f, out[k] + frames, 0.0f);
}

// Cycles run twice: the playout waits for the clock. The frames owed are silenced at the start
// of this cycle; returns how many.
uint32_t JackHost::SilenceRepeatedCycle(float* const* out, jack_nframes_t frames) {
    // Silences min(-debt, frames): a debt of -300 with 256 frames silences the whole cycle and
    // leaves -44 for the next.
    const auto f = static_cast<uint32_t>(std::min<int64_t>(-playbackDebt_, frames));
    playbackDebt_ += f;
    for (int k = 0; k < outChannels_; ++k) std::fill(out[k], out[k] + f, 0.0f);
    return f;
}

// Pointers offset frames into each output; unused channels stay null.
std::array<float*, 2> JackHost::ChannelsFrom(float* const* out, uint32_t offset) const {
    std::array<float*, 2> at{};
    for (int k = 0; k < outChannels_; ++k) at[k] = out[k] + offset;
    return at;
}

// The low-latency playout: frames of skipped cycles are dropped from its queue, cycles run
// twice play silence, and the worker refills the queue after every period.
void JackHost::ProcessDirectOutput(DirectPlayout& direct, float* const* out,
                                   jack_nframes_t frames) {
    // Positive debt is dropped from the direct playout all at once; negative debt is silenced like
    // the record playout.
    uint32_t f = 0;
    if (playbackDebt_ > 0) {
        // Positive debt is below a second of frames, from the clamp in Track.
        direct.Skip(static_cast<uint32_t>(playbackDebt_));
        playbackDebt_ = 0;
    } else if (playbackDebt_ < 0) {
        f = SilenceRepeatedCycle(out, frames);
    }
    std::array<float*, 2> at = ChannelsFrom(out, f);
    if (f < frames)
        direct.Pull(at.data(), outChannels_, frames - f);
    // Each period asks the worker for a refill, through WomDoneMsg(nullptr).
    wake_.store(true, std::memory_order_release);
}

// Outside the direct mode the worker finds the flag at its next millisecond poll.
void JackHost::WakePlayout() {
    wake_.store(true, std::memory_order_release);
    if (direct_.load(std::memory_order_acquire))
        sem_post(&tick_);
}

// Writes count frames into the capture records, silence when in is null; frames with no record to
// go to are counted as lost.
void JackHost::CaptureFrames(const float* const* in, uint32_t count) {
    const uint32_t frameBytes = 4 * static_cast<uint32_t>(inChannels_);
    // A full record that did not fit the queue waits; while it does, every frame of the cycle is
    // lost.
    if (captureFullHeld_) {
        if (!captureQueue_.Push(currentCapture_)) {
            lostFrames_.fetch_add(count, std::memory_order_relaxed);
            return;
        }
        currentCapture_ = nullptr;
        captureFullHeld_ = false;
    }
    uint32_t f = 0;
    while (f < count) {
        if (!currentCapture_) {
            // No free record: the rest of the cycle is lost, not stored.
            currentCapture_ = pendingCapture_.Pop();
            if (!currentCapture_) {
                lostFrames_.fetch_add(count - f, std::memory_order_relaxed);
                return;
            }
            bsp_ = 0;
        }
        WaveHeader* h = currentCapture_;
        // A record holds inChannels_ samples per frame: 4096 bytes in stereo are 512 frames, two
        // periods of 256.
        const uint32_t capacity = h->bufferLength / frameBytes * frameBytes;
        const uint32_t room = capacity > bsp_ ? (capacity - bsp_) / frameBytes : 0;
        const uint32_t n = std::min<uint32_t>(room, count - f);
        auto* dst = reinterpret_cast<int32_t*>(h->data + bsp_);
        // Made-up frames of skipped cycles are zeros.
        if (!in) {
            std::memset(dst, 0, static_cast<size_t>(n) * frameBytes);
        } else if (inChannels_ == 2) {
            for (uint32_t i = 0; i < n; ++i) {
                dst[2 * i] = SampleFromFloat(in[0][f + i]);
                dst[2 * i + 1] = SampleFromFloat(in[1][f + i]);
            }
        } else {
            // Mono input: one sample per frame.
            for (uint32_t i = 0; i < n; ++i) dst[i] = SampleFromFloat(in[0][f + i]);
        }
        f += n;
        bsp_ += n * frameBytes;
        // Full: the record goes to the worker with its byte count.
        if (n == room) {
            h->bytesRecorded = bsp_;
            h->flags = (h->flags & ~WHDR_INQUEUE) | WHDR_DONE;
            if (LogConfig::Enabled(3))
                LogAt(3, "datalen=%d", static_cast<int>(bsp_));
            // A full capture queue keeps the record and drops the rest of this cycle.
            if (!captureQueue_.Push(h)) {
                captureFullHeld_ = true;
                lostFrames_.fetch_add(count - f, std::memory_order_relaxed);
                return;
            }
            currentCapture_ = nullptr;
        }
    }
}

// Fetches the input buffers and applies the capture debt before the period is captured.
void JackHost::ProcessInput(jack_nframes_t frames) {
    std::array<const float*, 2> in{};
    for (int k = 0; k < inChannels_; ++k)
        in[k] = static_cast<const float*>(jack_port_get_buffer(inPorts_[k], frames));
    if (LogConfig::Enabled(3))
        LogAt(3, "bsp=%d,whwip=%d,whrip=%d", static_cast<int>(bsp_), pendingCapture_.WriteIndex(),
              pendingCapture_.ReadIndex());

    // Frames to leave out at the start of this cycle.
    uint32_t skip = 0;
    if (captureDebt_ > 0) {
        // Silence for the frames the server did not give us, so the stream keeps its length.
        CaptureFrames(nullptr, static_cast<uint32_t>(captureDebt_));
        captureDebt_ = 0;
    } else if (captureDebt_ < 0) {
        // Cycles run twice: as many frames are left out.
        skip = static_cast<uint32_t>(std::min<int64_t>(-captureDebt_, frames));
        // A debt of -256 with 128 frames skips the whole cycle and leaves -128.
        captureDebt_ += skip;
    }
    // Nothing of this cycle remains to capture.
    if (skip >= frames)
        return;
    std::array<const float*, 2> at{};
    for (int k = 0; k < inChannels_; ++k) at[k] = in[k] + skip;
    // Only the frames after the skipped ones are captured.
    CaptureFrames(at.data(), frames - skip);
}

}  // namespace tavo::audio
