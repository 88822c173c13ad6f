// The verbs of the recorder: the Record button of a running codec.
#include "app/recording_requests.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

int RunRecord(const Invocation& call) {
    return RunSwitchVerb(call, kMsgRecordSwitch, "record");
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
