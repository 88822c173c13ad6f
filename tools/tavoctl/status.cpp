/*
 * Implements the status verb in two modes. The first is a single request and reply with a running
 * codec over the control channel, printed as raw JSON or as Prometheus text. The second is a watch
 * mode that listens under the collector's name and prints each incoming status record as one JSON
 * line. RunStatus parses the options and calls either Status or StatusWatch. StatusWatch passes
 * every received message to RecordJsonLine, which checks and decodes it, and runs a message loop
 * until the record count, the timeout, or SIGINT, SIGTERM or SIGHUP ends it; it then closes the
 * server before removing the signal descriptor.
 */
#include "tavoctl/status.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "monitor/metrics.h"
#include "monitor/status_report.h"
#include "platform/messages.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

// Timer id of the watch timeout, the only timer this file sets.
constexpr uint32_t kTimerWatchEnd = 1;

}  // namespace

// Exit 0 when the codec answered with usable data, 1 otherwise. The reply must repeat the
// request's message id and carry data.
int Status(const std::string& className, std::ostream& out, std::ostream& err, bool prometheus) {
    // A codec that does not answer is still news for a scraper: "tavo_up 0" under the
    // configuration's name.
    auto down = [&] {
        if (prometheus) {
            constexpr std::string_view kPrefix = "TavoStudio";
            // A prefix test: "TavoStudioNews" gives "News", and a class name without the prefix is
            // used whole.
            const std::string name =
                className.rfind(kPrefix, 0) == 0 ? className.substr(kPrefix.size()) : className;
            out << monitor::PrometheusDownText(name);
        }
        return 1;
    };
    platform::ControlMessage m;
    m.msg = monitor::kMsgStatusRequest;
    platform::ControlMessage reply;
    // The request is sent with a limit of 2000 passed to SendControlMessage.
    if (!platform::SendControlMessage(className, m, 2000, &reply)) {
        err << "tavoctl: no running codec answers as " << className << "\n";
        return down();
    }
    if (reply.msg != monitor::kMsgStatusRequest || reply.data.empty()) {
        err << "tavoctl: the codec did not answer the status request\n";
        return down();
    }
    if (prometheus) {
        // In Prometheus mode the reply must parse as a fleet snapshot before it is converted;
        // otherwise it counts as down, so a scraper gets "tavo_up 0" and the exit is 1.
        if (!monitor::ParseFleetSnapshot(reply.data)) {
            err << "tavoctl: the codec's status has no instance block (an older codec?)\n";
            return down();
        }
        out << monitor::PrometheusText(reply.data);
        return 0;
    }
    // Plain mode prints the reply exactly as received, without parsing it.
    out << reply.data << "\n";
    return 0;
}

// Applies three checks in order: the message id is WM_COPYDATA, lParam equals kCopyDataId, and the
// data decodes. The first failing check writes *why and returns an empty string, which callers
// treat as the failure sign.
std::string RecordJsonLine(const platform::ControlMessage& m, std::string* why) {
    if (m.msg != WM_COPYDATA) {
        *why = "message " + std::to_string(m.msg) + " is not a status record";
        return {};
    }
    if (m.lParam != monitor::kCopyDataId) {
        *why = "copy-data identifier " + std::to_string(m.lParam) + " instead of 1";
        return {};
    }
    std::string reason;
    const std::optional<monitor::StatusRecord> r = monitor::DecodeStatusRecord(
        reinterpret_cast<const uint8_t*>(m.data.data()), m.data.size(), &reason);
    if (!r) {
        *why = reason + " (" + std::to_string(m.data.size()) + " bytes)";
        return {};
    }
    // ordered_json keeps insertion order, so every line lists its fields in the order below
    // instead of sorted by key.
    nlohmann::ordered_json j;
    // The Ssrc comes from the message's wParam, not from the decoded record.
    j["Ssrc"] = static_cast<uint32_t>(m.wParam);
    j["Status"] = r->status;
    j["ConfigName"] = r->configName;
    j["ProcessId"] = r->processId;
    j["ReceivedCodec"] = r->receivedCodec;
    j["ReceivedBitrate"] = r->receivedBitrateKbps;
    j["ReceivedChannels"] = r->receivedChannels;
    j["ReceivedSampleRate"] = r->receivedNetworkRate;
    j["OutputDevice"] = r->outputDevice;
    j["InputDevice"] = r->inputDevice;
    j["LastConnectionIp"] = r->lastConnectionIp;
    j["Codec"] = r->codec;
    j["SampleRate"] = r->networkRate;
    j["Bitrate"] = r->bitrate;
    j["Channels"] = r->channels;
    j["OutputDeviceName"] = r->outputDeviceName;
    j["InputDeviceName"] = r->inputDeviceName;
    j["Station"] = r->stationName;
    j["SipUser"] = r->sipUser;
    j["Server"] = r->server;
    j["CallState"] = r->callState;
    // The version is written as a three-element array.
    j["Version"] = {r->version[0], r->version[1], r->version[2]};
    j["PeakJitter"] = r->peakJitterMs;
    j["Peers"] = r->peers;
    j["AudioDriver"] = r->audioDriver;
    // Texts come from another program: bytes that are not UTF-8 are replaced, not fatal.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Exit 2 on a negative count or timeout. Unless `replace` is set, exit 1 when an endpoint with the
// collector name already exists. Otherwise the exit is 0 when at least one record was printed and
// 1 when none was.
int StatusWatch(const WatchOptions& options, std::ostream& out, std::ostream& err) {
    if (options.count < 0 || options.timeoutSec < 0) {
        err << "tavoctl: --count and --timeout take positive numbers\n";
        return 2;
    }
    if (!options.replace && platform::ControlEndpointExists(monitor::kCollectorClassName)) {
        err << "tavoctl: a collector already listens as " << monitor::kCollectorClassName
            << " (--replace takes its place)\n";
        return 1;
    }
    platform::MessageLoop loop;
    // A handler that drops every message the loop delivers itself; records arrive only through the
    // server callback below.
    loop.SetHandler([](const platform::Message&) {});
    long received = 0;
    platform::ControlServer server;
    const bool listening =
        server.Listen(monitor::kCollectorClassName, loop, [&](const platform::ControlMessage& m) {
            std::string why;
            const std::string line = RecordJsonLine(m, &why);
            if (line.empty()) {
                err << "tavoctl: " << why << "\n" << std::flush;
            } else {
                out << line << std::endl;
                if (++received == options.count)
                    loop.Quit(0);
            }
            return platform::ControlMessage{};
        });
    if (!listening) {
        err << "tavoctl: cannot listen as " << monitor::kCollectorClassName << "\n";
        return 1;
    }
    // Ended by a signal: the socket goes with us, so codecs do not meet a stale one.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // The signals are blocked so that they arrive through the signalfd and end the loop, instead
    // of ending the process before the server closes.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const int sfd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sfd >= 0)
        loop.WatchFd(sfd, POLLIN, [&loop](int, short) { loop.Quit(0); });
    if (options.timeoutSec > 0) {
        const double ms = options.timeoutSec * 1000.0;
        // Converts seconds to milliseconds and clamps the result to 4000000000 so it fits in
        // uint32_t; 2.5 s gives 2500. RunStatus caps --timeout at 1e6 s (1e9 ms), so the clamp
        // matters only for other callers.
        loop.SetTimer(kTimerWatchEnd, ms > 4e9 ? 4000000000u : static_cast<uint32_t>(ms),
                      [&loop](uint32_t) { loop.Quit(0); });
    }
    // Returns once Quit is called by the record count, the timer or a signal.
    loop.Run();
    server.Close();
    if (sfd >= 0) {
        loop.UnwatchFd(sfd);
        close(sfd);
    }
    return received > 0 ? 0 : 1;
}

namespace {

// Each word must be a known flag. --count and --timeout take the next word as their value; when
// either is the last word, it falls through to "unexpected" and gives exit 2.
int RunStatus(const Invocation& call) {
    WatchOptions options;
    bool watch = false;
    bool prometheus = false;
    for (size_t i = 0; i < call.args.size(); ++i) {
        const std::string& a = call.args[i];
        const bool hasValue = i + 1 < call.args.size();
        char* end = nullptr;
        if (a == "--watch") {
            watch = true;
        } else if (a == "--prometheus") {
            prometheus = true;
        } else if (a == "--replace") {
            options.replace = true;
        } else if (a == "--count" && hasValue) {
            const std::string& v = call.args[++i];
            // The whole word must parse, so "5x" is rejected because end stops at 'x'.
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1) {
                call.err << "tavoctl: --count takes a whole number above 0\n";
                return 2;
            }
            options.count = n;
        } else if (a == "--timeout" && hasValue) {
            const std::string& v = call.args[++i];
            const double s = std::strtod(v.c_str(), &end);
            // !(s > 0) also rejects NaN; the upper limit is 1e6 seconds.
            if (v.empty() || *end || !(s > 0) || s > 1e6) {
                call.err << "tavoctl: --timeout takes seconds above 0\n";
                return 2;
            }
            options.timeoutSec = s;
        } else {
            call.err << "tavoctl: status: unexpected \"" << a << "\"\n";
            return 2;
        }
    }
    // The watch-only options are refused without --watch; a nonzero count counts as given.
    if (!watch && (options.replace || options.count || options.timeoutSec > 0)) {
        call.err << "tavoctl: --replace, --count and --timeout go with --watch\n";
        return 2;
    }
    if (watch && prometheus) {
        call.err << "tavoctl: --prometheus prints one codec's status, not the collector's\n";
        return 2;
    }
    return watch ? StatusWatch(options, call.out, call.err)
                 : Status(call.className, call.out, call.err, prometheus);
}

// Six arguments fit the longest form: --watch --replace --count N --timeout SEC.
constexpr Verb kStatusVerbs[] = {
    {"status", "[--config NAME] [--prometheus] | --watch [--replace] [--count N] [--timeout SEC]",
     "print the status list, alarm state and indicators of a running codec as JSON;\n"
     "--prometheus prints them as Prometheus metrics (\"tavo_up 0\" and exit 1 when no codec\n"
     "answers), for node-exporter's textfile collector;\n"
     "--watch listens as the status collector and prints every status record as a JSON\n"
     "line (exit 1 when none came, or another collector listens unless --replace)\n",
     0, 6, RunStatus},
};

}  // namespace

std::span<const Verb> StatusVerbs() {
    return kStatusVerbs;
}

}  // namespace tavo::ctl
