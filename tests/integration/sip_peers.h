#pragma once
// Real SIP and STUN peers for the SIP agent's integration tests: a baresip user agent driven
// over its TCP control channel, sipp running a scenario from tests/data/sipp, and stund on
// two loopback addresses. Each runs as a child process on 127.0.0.1 with ports the test gives,
// keeps its files in the test's folder, and every wait on it is bounded.
//
// Command lines that work (baresip 1.0.0, SIPp 3.6.1, stund 0.97):
//
//   /bin/sh -c 'exec stdbuf -oL baresip -f DIR 1>&2' sh      (stdout is baresip's log; line
//       buffered and sent to stderr so that it reaches the log file of the child)
//   with DIR/config (see WriteBaresipConfig) and DIR/accounts holding one line:
//     <sip:USER@127.0.0.1>;regint=0;answermode=auto;audio_codecs=G722/16000/1
//     <sip:USER@127.0.0.1:REGPORT>;auth_pass=PASS;regint=600;answermode=manual
//
//   sipp -sf tests/data/sipp/callee_status.xml -i 127.0.0.1 -p PORT -cp PORT+1
//        -mi 127.0.0.1 -mp PORT+2 -m 1 -nostdin -timeout 20 -timeout_error
//        -trace_msg -message_file DIR/NAME.trace -trace_err -error_file DIR/NAME.errors
//        -key status_line "SIP/2.0 486 Busy Here"
//   sipp 127.0.0.1:CALLEE -sf tests/data/sipp/caller_probe.xml ... -s USER -m 2
//        (two calls, see the scenario)
//   sipp -sf .../registrar_digest.xml ... -key user alice -key password secret
//        (the un-REGISTER must say expires 0; its credentials are not checked again)
//   sipp -sf .../callee_answer.xml ... -key pt 9 -key rtpmap G722/8000
//
//   stund -h 127.0.0.1 -a 127.0.0.2 -p PORT -o PORT2           (foreground without -b)
//
// Surprises:
// - baresip needs the account module to read DIR/accounts, the menu module for the dial,
//   hangup, accept and quit commands of the control channel, and "net_interface 127.0.0.1"
//   (an address, not "lo": the interface name is not found) or it offers the host's first
//   address in SDP.
// - baresip also listens on TCP at the SIP port and at the SIP port + 1: keep that port free
//   too (a control port there fails with "Address already in use").
// - This baresip's aufile module is a source only. What it receives is recorded by the sndfile
//   filter (DIR/snd/dump-TIME-dec.wav, at the codec's rate, mono for G.711/G.722) while the
//   player is ALSA's null device. libsndfile completes the WAV header when the call ends, so
//   read RecordedWav() after a hang-up. Two calls in the same second share a file name.
// - ausine only runs at 48000 Hz, 2 channels (ausrc_srate/ausrc_channels); the device name is
//   the tone's frequency ("ausine,1000"). Its level after the mono down-mix of a narrow-band
//   call depends on the frequency: check the frequency, not the level.
// - An account's audio_codecs entry without rate means 8000 Hz: "G722" is not found, it must be
//   "G722/16000/1"; likewise "opus/48000/2", "PCMU/8000/1", "L16/48000/2".
// - The control channel only carries events from the moment it is connected: a registration
//   may be over by then, so wait for it in the log ("200 OK () [1 binding]", "403 Forbidden").
// - After SIGTERM baresip lingers for a while with its account gone, answering INVITEs with
//   404, and a new baresip on the same port fails to bind. Quit() (the control channel's quit)
//   ends it cleanly; the destructor uses it.
// - baresip also binds a few UDP sockets on ephemeral ports (DNS client and the like).
// - baresip answers 486 "Max Calls" to a second INVITE only with call_max_calls 1.
// - sipp checks the code of a literal status line when it loads a scenario, so a status taken
//   from -key must be the whole line ("SIP/2.0 [status] ..." fails to load).
// - sipp maps every answer to a call by its Call-ID; an INVITE with a literal other Call-ID in
//   the same call never sees its answers. caller_probe.xml runs two calls (-m 2) that take
//   turns through a global variable instead.
// - sipp binds its remote-control port (8888 on all addresses unless -cp) and the media port
//   and the one two above it, whether the scenario uses media or not.
// - sipp refuses to load a scenario that sets a variable it never reads ("Variable $x is
//   referenced 1 times!"), so a check-only ereg needs a dummy test of its variable.
// - [next_url] is empty unless the recv of the 200 has rrs="true".
// - sipp exits 0 when every call passed, 1 when one failed, 255 on the global timeout with
//   -timeout_error.
// - stund 0.97 answers with MAPPED-ADDRESS, SOURCE-ADDRESS, CHANGED-ADDRESS and an
//   XOR-MAPPED-ADDRESS that is right only when the transaction id starts with the magic cookie.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/process.h"
#include "net/connect_text.h"
#include "support/temp_dir.h"

namespace tavo::test {

// The place of a case in its table, by name (gtest hands the test a copy of the case).
template <class Case, size_t N>
int IndexOf(const Case (&table)[N], const Case& c) {
    for (size_t i = 0; i < N; ++i)
        if (std::string(table[i].name) == c.name)
            return static_cast<int>(i);
    return -1;
}

inline constexpr const char* kBaresipBin = "/usr/bin/baresip";
inline constexpr const char* kBaresipModules = "/usr/lib/baresip/modules";
inline constexpr const char* kSippBin = "/usr/bin/sipp";
inline constexpr const char* kStundBin = "/usr/sbin/stund";

// Polls `condition` every 20 ms until it holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A UDP socket bound to a loopback address, closed on destruction.
class LoopbackUdp {
  public:
    explicit LoopbackUdp(const std::string& ip = "127.0.0.1", uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = MakeAddress(ip, port);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LoopbackUdp() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LoopbackUdp(const LoopbackUdp&) = delete;
    LoopbackUdp& operator=(const LoopbackUdp&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint16_t LocalPort() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    bool SendTo(const std::string& ip, uint16_t port, const std::vector<uint8_t>& data) {
        sockaddr_in a = MakeAddress(ip, port);
        return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a),
                        sizeof a) == static_cast<ssize_t>(data.size());
    }
    // One datagram (cut at maxSize), or nothing after the timeout.
    std::optional<std::vector<uint8_t>> Receive(std::chrono::milliseconds timeout,
                                                size_t maxSize = 2048) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return std::nullopt;
        std::vector<uint8_t> buf(maxSize);
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0)
            return std::nullopt;
        buf.resize(static_cast<size_t>(n));
        return buf;
    }

    static sockaddr_in MakeAddress(const std::string& ip, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        return a;
    }

  private:
    int fd_ = -1;
};

// ---------------------------------------------------------------------------------------------
// baresip

struct BaresipOptions {
    std::string user = "peer";
    int sipPort = 0;  // UDP and TCP; sipPort + 1 is taken for TLS
    int controlPort = 0;
    int rtpFirst = 0, rtpLast = 0;  // RTP/RTCP port range
    int toneHz = 1000;
    bool autoAnswer = true;
    // Codecs offered and accepted, in order, as "name/rate/channels"; empty: all of g711,
    // g722, l16 and opus.
    std::vector<std::string> codecs;
    // Registration: "127.0.0.1:PORT" of the registrar, empty for none.
    std::string registrar;
    std::string password;
    int maxCalls = 1;  // a further INVITE gets 486
    // The address baresip's SIP and media use (IPv4 or IPv6); its control channel stays on
    // 127.0.0.1.
    std::string address = "127.0.0.1";
};

// A baresip on ports from `base`: SIP base (and base + 1), control base + 2, RTP base + 3 to
// base + 12.
inline BaresipOptions BaresipOnPorts(const std::string& user, int base, int toneHz) {
    BaresipOptions o;
    o.user = user;
    o.sipPort = base;
    o.controlPort = base + 2;
    o.rtpFirst = base + 3;
    o.rtpLast = base + 12;
    o.toneHz = toneHz;
    return o;
}

// The private configuration folder of one baresip: config, accounts and the recordings.
inline void WriteBaresipConfig(const std::string& dir, const BaresipOptions& o) {
    ::mkdir((dir + "/snd").c_str(), 0700);
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"poll_method", "epoll"},
        {"sip_listen",
         (o.address.find(':') != std::string::npos ? "[" + o.address + "]" : o.address) + ":" +
             std::to_string(o.sipPort)},
        // An address: the name "lo" is not found, and without it SDP names another address.
        {"net_interface", o.address},
        {"call_max_calls", std::to_string(o.maxCalls)},
        {"call_local_timeout", "120"},
        {"audio_player", "alsa,null"},
        {"audio_alert", "alsa,null"},
        {"audio_source", "ausine," + std::to_string(o.toneHz)},
        {"ausrc_srate", "48000"},  // the only format ausine has
        {"ausrc_channels", "2"},
        {"audio_path", "/usr/share/baresip"},
        {"rtp_ports", std::to_string(o.rtpFirst) + "-" + std::to_string(o.rtpLast)},
        {"rtp_timeout", "0"},
        {"module_path", kBaresipModules},
        {"module", "g711.so"},
        {"module", "g722.so"},
        {"module", "l16.so"},
        {"module", "opus.so"},
        {"module", "ausine.so"},
        {"module", "alsa.so"},
        {"module", "sndfile.so"},  // records what is received
        {"module_app", "account.so"},
        {"module_app", "menu.so"},  // the dial, hangup, accept and quit commands
        {"module_app", "ctrl_tcp.so"},
        {"ctrl_tcp_listen", "127.0.0.1:" + std::to_string(o.controlPort)},
        {"snd_path", dir + "/snd"},
    };
    std::string config;
    for (const auto& [key, value] : lines) config += key + "\t\t" + value + "\n";
    WriteFileBytes(dir + "/config", config);

    std::string account = "<sip:" + o.user + "@127.0.0.1";
    if (!o.registrar.empty())
        account += ":" + o.registrar.substr(o.registrar.rfind(':') + 1) +
                   ">;auth_pass=" + o.password + ";regint=600";
    else
        account += ">;regint=0";
    account += o.autoAnswer ? ";answermode=auto" : ";answermode=manual";
    if (!o.codecs.empty()) {
        account += ";audio_codecs=";
        for (size_t i = 0; i < o.codecs.size(); ++i) account += (i ? "," : "") + o.codecs[i];
    }
    WriteFileBytes(dir + "/accounts", account + "\n");
}

class BaresipPeer {
  public:
    // Writes the configuration into `dir` (an existing folder of the test) and starts baresip.
    BaresipPeer(const std::string& dir, const BaresipOptions& options)
        : dir_(dir), options_(options) {
        WriteBaresipConfig(dir_, options_);
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec stdbuf -oL \"$0\" -f \"$1\" 1>&2",
                                     kBaresipBin, dir_},
            std::map<std::string, std::string>{{"HOME", dir_}}, dir_ + "/baresip.log");
    }
    ~BaresipPeer() {
        if (control_ >= 0) {
            if (process_->started() && !process_->WaitExit(std::chrono::milliseconds(0)))
                Quit();
            ::close(control_);
        }
    }
    BaresipPeer(const BaresipPeer&) = delete;
    BaresipPeer& operator=(const BaresipPeer&) = delete;

    // Until baresip is ready and its control channel is connected.
    bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!process_->started())
            return false;
        return WaitUntil(
                   [&] {
                       if (process_->WaitExit(std::chrono::milliseconds(0)))
                           return true;  // ended early: fails below
                       return Log().find("baresip is ready.") != std::string::npos && Connect();
                   },
                   timeout) &&
               control_ >= 0;
    }

    bool Dial(const std::string& uri) { return Command("dial", uri); }
    bool Hangup() { return Command("hangup", ""); }
    bool Accept() { return Command("accept", ""); }
    // Ends baresip cleanly (unregistering, closing its recordings); true when it exited.
    bool Quit(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        Command("quit", "");
        return process_->WaitExit(timeout).has_value();
    }

    // Sends a control command and waits (bounded) for its answer; true when baresip says ok.
    // The answer's data text goes to `data`.
    bool Command(const std::string& command, const std::string& params,
                 std::string* data = nullptr) {
        if (control_ < 0 && !Connect())
            return false;
        const std::string token = "t" + std::to_string(++tokens_);
        const std::string body =
            nlohmann::json{{"command", command}, {"params", params}, {"token", token}}.dump();
        const std::string frame = std::to_string(body.size()) + ":" + body + ",";
        if (::send(control_, frame.data(), frame.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(frame.size()))
            return false;
        std::optional<nlohmann::json> answer;
        WaitUntil(
            [&] {
                Pump([&](const nlohmann::json& j) {
                    if (Flag(j, "response") && Text(j, "token") == token)
                        answer = j;
                });
                return answer.has_value();
            },
            std::chrono::seconds(5));
        if (!answer)
            return false;
        if (data)
            *data = Text(*answer, "data");
        return Flag(*answer, "ok");
    }

    // Until `text` appears in baresip's log or in an event of the control channel (events are
    // kept as one JSON line each, e.g. "\"type\":\"CALL_ESTABLISHED\"").
    bool WaitForOutput(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitUntil(
            [&] {
                Pump({});
                return Output().find(text) != std::string::npos;
            },
            timeout);
    }
    // Until an event of this type ("CALL_ESTABLISHED", "CALL_CLOSED", "REGISTER_OK", ...).
    bool WaitForEvent(const std::string& type,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitForOutput("\"type\":\"" + type + "\"", timeout);
    }

    std::string Log() const { return ReadFileBytes(dir_ + "/baresip.log"); }
    std::string Events() const { return events_; }
    std::string Output() const { return Log() + "\n--- events:\n" + events_; }

    // The newest recording of received audio; empty when there is none. Complete only once
    // the call has ended.
    std::string RecordedWav() const {
        std::string best;
        std::filesystem::file_time_type bestTime{};
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_ + "/snd", ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() < 8 || name.compare(name.size() - 8, 8, "-dec.wav") != 0)
                continue;
            const auto t = e.last_write_time(ec);
            if (best.empty() || t > bestTime) {
                best = e.path().string();
                bestTime = t;
            }
        }
        return best;
    }

    ChildProcess& process() { return *process_; }
    const BaresipOptions& options() const { return options_; }

  private:
    // Members of a control message, false or empty when absent or of another type.
    static bool Flag(const nlohmann::json& j, const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_boolean() && it->get<bool>();
    }
    static std::string Text(const nlohmann::json& j, const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    bool Connect() {
        if (control_ >= 0)
            return true;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a =
            LoopbackUdp::MakeAddress("127.0.0.1", static_cast<uint16_t>(options_.controlPort));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            control_ = fd;
            return true;
        }
        if (fd >= 0)
            ::close(fd);
        return false;
    }

    // Reads what the control channel has, without waiting; keeps events and hands every
    // message to `each`.
    void Pump(const std::function<void(const nlohmann::json&)>& each) {
        if (control_ < 0)
            return;
        char buf[4096];
        for (;;) {
            pollfd p{control_, POLLIN, 0};
            if (::poll(&p, 1, 0) != 1)
                break;
            const ssize_t n = ::recv(control_, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(control_);
                control_ = -1;
                break;
            }
            input_.append(buf, static_cast<size_t>(n));
        }
        // Netstrings: "<length>:<json>,". Anything else drops what came so far.
        for (;;) {
            const size_t colon = input_.find_first_not_of("0123456789");
            if (colon == std::string::npos) {
                if (input_.size() > 9)
                    input_.clear();
                break;
            }
            if (colon == 0 || colon > 9 || input_[colon] != ':') {
                input_.clear();
                break;
            }
            const size_t len = std::stoul(input_.substr(0, colon));
            if (input_.size() < colon + 1 + len + 1)
                break;
            if (input_[colon + 1 + len] != ',') {
                input_.clear();
                break;
            }
            const std::string body = input_.substr(colon + 1, len);
            input_.erase(0, colon + 1 + len + 1);
            const auto j = nlohmann::json::parse(body, nullptr, false);
            if (!j.is_object())
                continue;
            if (Flag(j, "event"))
                events_ += body + "\n";
            if (each)
                each(j);
        }
    }

    std::string dir_;
    BaresipOptions options_;
    std::unique_ptr<ChildProcess> process_;
    int control_ = -1;
    int tokens_ = 0;
    std::string input_;
    std::string events_;
};

// ---------------------------------------------------------------------------------------------
// sipp

// sipp takes these UDP ports: localPort (SIP), controlPort (its remote control, on all
// addresses), mediaPort and mediaPort + 2 (audio and video media, bound though unused).
struct SippOptions {
    std::string scenario;     // file name in tests/data/sipp, or an absolute path
    int localPort = 0;        // SIP over UDP on 127.0.0.1
    int controlPort = 0;      // 0: localPort + 1 (sipp's own default is 8888)
    int mediaPort = 0;        // the media port written in SDP; 0: localPort + 2
    std::string remote;       // "127.0.0.1:PORT" for a caller scenario, empty for a callee
    std::string service;      // -s: the user part of the request URI
    int calls = 1;            // -m
    int timeoutSeconds = 20;  // global; reaching it fails the run
    std::vector<std::pair<std::string, std::string>> keys;  // -key name value
    std::vector<std::string> extraArgs;                     // given as they are (-r 1000 ...)
};

// tests/data/sipp/: from the build's tests folder, else from this header's own place (which
// the compiler may give relative to the build folder, not to where ctest runs the test).
inline std::string SippScenarioDir() {
#ifdef TAVO_TESTS_DIR
    return std::string(TAVO_TESTS_DIR) + "/data/sipp/";
#else
    const std::filesystem::path here(__FILE__);
    return (here.parent_path().parent_path() / "data" / "sipp").string() + "/";
#endif
}

// One SIP message of sipp's trace.
struct SippMessage {
    bool sent = false;
    std::string startLine;  // "INVITE sip:... SIP/2.0" or "SIP/2.0 200 OK"
    std::string text;
};

// The whole status line of a final answer, as callee_status.xml takes it.
inline std::string SipStatusLine(int status) {
    static const std::map<int, const char*> kReasons = {{400, "Bad Request"},
                                                        {403, "Forbidden"},
                                                        {404, "Not Found"},
                                                        {406, "Not Acceptable"},
                                                        {408, "Request Timeout"},
                                                        {480, "Temporarily Unavailable"},
                                                        {486, "Busy Here"},
                                                        {487, "Request Terminated"},
                                                        {488, "Not Acceptable Here"},
                                                        {500, "Server Error"},
                                                        {603, "Decline"},
                                                        {606, "Not Acceptable"}};
    const auto it = kReasons.find(status);
    return "SIP/2.0 " + std::to_string(status) + " " +
           (it != kReasons.end() ? it->second : "Refused");
}

class SippPeer {
  public:
    // Starts sipp with the scenario; its message trace goes to DIR/NAME.trace, unexpected
    // messages to DIR/NAME.errors and its own errors to DIR/NAME.stderr, where NAME is the
    // scenario's name.
    SippPeer(const std::string& dir, const SippOptions& o) {
        const std::string file = std::filesystem::path(o.scenario).filename().string();
        const std::string name = file.substr(0, file.rfind('.'));
        trace_ = dir + "/" + name + ".trace";
        errors_ = dir + "/" + name + ".errors";
        std::vector<std::string> argv = {kSippBin};
        if (!o.remote.empty())
            argv.push_back(o.remote);
        const std::vector<std::string> common = {
            "-sf",
            o.scenario[0] == '/' ? o.scenario : SippScenarioDir() + o.scenario,
            "-i",
            "127.0.0.1",
            "-p",
            std::to_string(o.localPort),
            "-m",
            std::to_string(o.calls),
            "-timeout",
            std::to_string(o.timeoutSeconds),
            "-timeout_error",
            "-nostdin",
            "-trace_msg",
            "-message_file",
            trace_,
            "-trace_err",
            "-error_file",
            errors_};
        argv.insert(argv.end(), common.begin(), common.end());
        argv.insert(
            argv.end(),
            {"-cp", std::to_string(o.controlPort ? o.controlPort : o.localPort + 1), "-mi",
             "127.0.0.1", "-mp", std::to_string(o.mediaPort ? o.mediaPort : o.localPort + 2)});
        if (!o.service.empty())
            argv.insert(argv.end(), {"-s", o.service});
        for (const auto& [k, v] : o.keys) argv.insert(argv.end(), {"-key", k, v});
        argv.insert(argv.end(), o.extraArgs.begin(), o.extraArgs.end());
        port_ = o.localPort;
        stderr_ = dir + "/" + name + ".stderr";
        process_ =
            std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{}, stderr_);
    }
    SippPeer(const SippPeer&) = delete;
    SippPeer& operator=(const SippPeer&) = delete;

    // Exit code: 0 every call passed, 1 a call failed, 255 the global timeout; nullopt while
    // still running after `timeout`.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
        return process_->WaitExit(timeout);
    }
    // Until sipp listens on its UDP port (a callee must before the caller starts).
    bool WaitListening(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Read from the system's socket table: a probing bind could take the port from sipp.
        return WaitUntil(
            [&] {
                return !process_->WaitExit(std::chrono::milliseconds(0)) &&
                       net::SystemUdpListenerPorts().count(port_) != 0;
            },
            timeout);
    }

    std::string Trace() const { return ReadFileBytes(trace_); }
    std::string Errors() const { return ReadFileBytes(errors_) + ReadFileBytes(stderr_); }

    // The messages of the trace in order. Each entry of the trace starts with a line of dashes
    // and a line that says whether it was sent or received.
    std::vector<SippMessage> Messages() const {
        std::vector<SippMessage> out;
        const std::string text = Trace();
        size_t at = 0;
        while ((at = text.find("-----------------------------------------------", at)) !=
               std::string::npos) {
            size_t next = text.find("\n-----------------------------------------------", at);
            const std::string entry =
                text.substr(at, next == std::string::npos ? std::string::npos : next - at);
            at = next == std::string::npos ? text.size() : next + 1;
            const size_t dir = entry.find("message ");
            if (dir == std::string::npos)
                continue;
            SippMessage m;
            m.sent = entry.compare(dir + 8, 4, "sent") == 0;
            size_t body = entry.find('\n', dir);
            while (body != std::string::npos && body + 1 < entry.size() && entry[body + 1] == '\n')
                ++body;
            if (body == std::string::npos)
                continue;
            m.text = entry.substr(body + 1);
            m.startLine = m.text.substr(0, m.text.find_first_of("\r\n"));
            out.push_back(std::move(m));
        }
        return out;
    }
    // The start lines, each prefixed with "> " when sent and "< " when received, in order.
    std::vector<std::string> Flow() const {
        std::vector<std::string> out;
        for (const auto& m : Messages()) out.push_back((m.sent ? "> " : "< ") + m.startLine);
        return out;
    }

    ChildProcess& process() { return *process_; }

  private:
    int port_ = 0;
    std::string trace_, errors_, stderr_;
    std::unique_ptr<ChildProcess> process_;
};

// ---------------------------------------------------------------------------------------------
// STUN server

// A classic STUN Binding Request (RFC 3489 layout with the RFC 5389 magic cookie) and the
// addresses of its answer.
struct RawStunAnswer {
    bool ok = false;
    std::string mapped, source, changed;  // "a.b.c.d:port", empty when absent
};

inline RawStunAnswer RawStunBinding(const std::string& ip, uint16_t port,
                                    std::chrono::milliseconds timeout) {
    RawStunAnswer answer;
    LoopbackUdp sock;
    if (!sock.ok())
        return answer;
    std::vector<uint8_t> req = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    std::mt19937 rng(std::random_device{}());
    for (int i = 0; i < 12; ++i) req.push_back(static_cast<uint8_t>(rng()));
    if (!sock.SendTo(ip, port, req))
        return answer;
    const auto reply = sock.Receive(timeout);
    if (!reply || reply->size() < 20 || (*reply)[0] != 0x01 || (*reply)[1] != 0x01 ||
        !std::equal(req.begin() + 4, req.end(), reply->begin() + 4))
        return answer;
    const std::vector<uint8_t>& d = *reply;
    for (size_t i = 20; i + 4 <= d.size();) {
        const int type = d[i] << 8 | d[i + 1];
        const size_t len = static_cast<size_t>(d[i + 2] << 8 | d[i + 3]);
        if (i + 4 + len > d.size())
            break;
        if (len == 8 && d[i + 5] == 0x01) {
            const std::string text = std::to_string(d[i + 8]) + "." + std::to_string(d[i + 9]) +
                                     "." + std::to_string(d[i + 10]) + "." +
                                     std::to_string(d[i + 11]) + ":" +
                                     std::to_string(d[i + 6] << 8 | d[i + 7]);
            if (type == 0x0001)
                answer.mapped = text;
            else if (type == 0x0004)
                answer.source = text;
            else if (type == 0x0005)
                answer.changed = text;
        }
        i += 4 + len;
    }
    answer.ok = true;
    return answer;
}

class StunServer {
  public:
    // stund answering on primaryIp and secondaryIp (both on lo), each on both ports.
    StunServer(const std::string& dir, int primaryPort, int secondaryPort,
               std::string primaryIp = "127.0.0.1", std::string secondaryIp = "127.0.0.2")
        : primaryIp_(std::move(primaryIp)), primaryPort_(primaryPort) {
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kStundBin, "-h", primaryIp_, "-a", secondaryIp, "-p",
                                     std::to_string(primaryPort), "-o",
                                     std::to_string(secondaryPort)},
            std::map<std::string, std::string>{}, dir + "/stund.stderr");
    }

    // Until a Binding Request to the primary address is answered.
    bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (!process_->started())
            return false;
        return WaitUntil(
            [&] {
                return !process_->WaitExit(std::chrono::milliseconds(0)) &&
                       RawStunBinding(primaryIp_, static_cast<uint16_t>(primaryPort_),
                                      std::chrono::milliseconds(200))
                           .ok;
            },
            timeout);
    }

    ChildProcess& process() { return *process_; }

  private:
    std::string primaryIp_;
    int primaryPort_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tavo::test
