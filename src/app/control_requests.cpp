/*
 * Finds a control request's entry and builds its two kinds of reply.
 */
#include "app/control_requests.h"

namespace tavo {

const ControlRequest* FindControlRequest(uint32_t msg) {
    // One line per subsystem.
    const std::span<const ControlRequest> tables[] = {
        LiveControlRequests(),
        StreamingControlRequests(),
        RecordingControlRequests(),
    };
    // The tables are searched in order, so a number listed twice answers from the earlier table.
    for (std::span<const ControlRequest> table : tables) {
        for (const ControlRequest& r : table) {
            if (r.msg == msg)
                return &r;
        }
    }
    return nullptr;
}

// Both replies carry the request's own number, so the reply answers that request.
platform::ControlMessage ControlAccepted(const platform::ControlMessage& m, std::string text) {
    platform::ControlMessage reply;
    reply.msg = m.msg;
    reply.wParam = 1;
    reply.data = std::move(text);
    return reply;
}

platform::ControlMessage ControlRefused(const platform::ControlMessage& m, std::string reason) {
    platform::ControlMessage reply;
    reply.msg = m.msg;
    reply.wParam = 0;
    reply.data = std::move(reason);
    return reply;
}

}  // namespace tavo
