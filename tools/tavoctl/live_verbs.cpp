// The verbs that steer a running codec as its window would: the station table, the station
// choice and the Connect and Transmit switches.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/live_requests.h"
#include "core/settings.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

// The running codec's table, not the settings file: stations of the station list file are
// there too, and the selection is the one in use, which the files learn only at close.
int RunStationsList(const Invocation& call) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (int64_t total = 1; static_cast<int64_t>(all.size()) < total;) {
        platform::ControlMessage request;
        request.msg = kMsgStationsList;
        request.wParam = static_cast<int64_t>(all.size());
        platform::ControlMessage reply;
        if (!AskCodec(call, request, reply))
            return 1;
        nlohmann::ordered_json page = nlohmann::ordered_json::parse(reply.data, nullptr, false);
        if (reply.wParam != 1 || !page.is_array()) {
            call.err << "tavoctl: the codec's station list is unreadable\n";
            return 1;
        }
        total = std::min<int64_t>(reply.lParam, kMaxStations);
        if (page.empty())
            break;  // the table shrank meanwhile
        for (auto& station : page) all.push_back(std::move(station));
    }
    call.out << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
}

int RunStationSelect(const Invocation& call) {
    const std::string& which = call.args[0];
    platform::ControlMessage request;
    request.msg = kMsgStationSelect;
    errno = 0;
    char* end = nullptr;
    const long index = std::strtol(which.c_str(), &end, 10);
    const bool number =
        !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
        request.lParam = kSelectByIndex;
        // Out of range for a number: an index that no table has, refused by the codec.
        request.wParam = errno == 0 && *end == '\0' && index <= INT_MAX ? index : INT64_MAX;
    } else {
        request.lParam = kSelectByName;
        request.data = which;
    }
    platform::ControlMessage reply;
    if (!AskCodec(call, request, reply))
        return 1;
    if (reply.wParam != 1) {
        call.err << "tavoctl: " << reply.data << "; nothing changed\n";
        return 1;
    }
    call.out << "station " << reply.lParam << " \"" << reply.data << "\" selected\n";
    return 0;
}

int RunConnect(const Invocation& call) {
    return RunSwitchVerb(call, kMsgConnect, "connect");
}

int RunTransmit(const Invocation& call) {
    return RunSwitchVerb(call, kMsgTransmit, "transmit");
}

constexpr Verb kLiveVerbs[] = {
    {"stations list", "[--config NAME]",
     "print the running codec's stations as JSON (index, name, kind, server, codec,\n"
     "selected)\n",
     0, 0, RunStationsList},
    {"station select", "INDEX|NAME [--config NAME]",
     "choose a station as the window's chooser does (connect and transmit go off first);\n"
     "a number is an index of stations list\n",
     1, 1, RunStationSelect},
    {"connect", "on|off [--config NAME]", "the Connect switch of the running codec\n", 1, 1,
     RunConnect},
    {"transmit", "on|off [--config NAME]", "the Transmit switch of the running codec\n", 1, 1,
     RunTransmit},
};

}  // namespace

std::span<const Verb> LiveVerbs() {
    return kLiveVerbs;
}

}  // namespace tavo::ctl
