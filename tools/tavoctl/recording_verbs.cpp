// The verbs of the recorder: the Record button of a running codec.
#include "app/recording_requests.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

int RunRecord(const Invocation& call) {
    const std::string& state = call.args[0];
    if (state != "on" && state != "off") {
        call.err << "tavoctl: record takes on or off, not \"" << state << "\"\n";
        return 2;
    }
    platform::ControlMessage request;
    request.msg = kMsgRecordSwitch;
    request.wParam = state == "on" ? 1 : 0;
    platform::ControlMessage reply;
    if (!AskCodec(call, request, reply))
        return 1;
    if (reply.wParam != 1) {
        call.err << "tavoctl: " << reply.data << "\n";
        return 1;
    }
    call.out << "record " << state << " sent to " << call.className << "\n";
    return 0;
}

constexpr Verb kRecordingVerbs[] = {
    {"record", "on|off [--config NAME]",
     "the Record button of the running codec: takes go to the project of RecordBaseName\n"
     "(default \"./default\"), numbered default00, default01...\n",
     1, 1, RunRecord},
};

}  // namespace

std::span<const Verb> RecordingVerbs() {
    return kRecordingVerbs;
}

}  // namespace tavo::ctl
