// The recording requests: the Record button.
#include "app/recording_requests.h"

#include "app/control_requests.h"

namespace tavo {
namespace {

platform::ControlMessage AnswerRecordSwitch(AppContext& ctx, const platform::ControlMessage& m) {
    if (m.wParam != 0 && m.wParam != 1)
        return ControlRefused(m, "record takes on (1) or off (0)");
    if (!ctx.loop.Post(m.msg, static_cast<uintptr_t>(m.wParam)))
        return ControlRefused(m, "the codec is closing or busy");
    return ControlAccepted(m);
}

void ActRecordSwitch(AppContext& ctx, const platform::Message& m) {
    ctx.features.recording->RecordSwitch(m.wParam != 0);
}

const ControlRequest kRequests[] = {
    {kMsgRecordSwitch, AnswerRecordSwitch, ActRecordSwitch},
};

}  // namespace

std::span<const ControlRequest> RecordingControlRequests() {
    return kRequests;
}

}  // namespace tavo
