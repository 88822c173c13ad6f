// The streaming requests: the live event's title.
#include "app/streaming_requests.h"

#include "app/control_requests.h"
#include "app/streaming_feature.h"
#include "core/log.h"

namespace tavo {
namespace {

platform::ControlMessage AnswerEventTitle(AppContext& ctx, const platform::ControlMessage& m) {
    if (m.data.find('\0') != std::string::npos)
        return ControlRefused(m, "a title can not hold a NUL byte");
    if (!ctx.loop.PostData(m.msg, 0, 0, m.data))
        return ControlRefused(m, "the codec is closing or busy");
    return ControlAccepted(m);
}

void ActEventTitle(AppContext& ctx, const platform::Message& m) {
    // As the title dialog's "Ok": the new name, then the stream's title.
    ctx.active.eventName = EventNameFromDialog(m.data);
    LogText("control: event name " + ctx.active.eventName);
    ctx.features.streaming->TitleChanged();
}

constexpr ControlRequest kStreamingRequests[] = {
    {kMsgEventTitle, AnswerEventTitle, ActEventTitle},
};

}  // namespace

std::span<const ControlRequest> StreamingControlRequests() {
    return kStreamingRequests;
}

}  // namespace tavo
