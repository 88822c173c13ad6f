#pragma once
// Private control requests of this user's tools (tavoctl). Each subsystem lists its requests in
// a file of its own, numbered inside its block of platform/messages.h, and adds one line to
// the table in control_requests.cpp. A request is answered on the control socket at once; one
// that acts on the codec checks its arguments there and posts its own number to the loop, where
// the window procedure runs the action through the same handlers as the window's switches and
// choosers. Only the same user reaches the control socket at all.
#include <span>
#include <string>

#include "app/app_context.h"

namespace tavo {

struct ControlRequest {
    uint32_t msg = 0;
    // Answers the request; a refusal answers wParam 0 with the reason as its text.
    platform::ControlMessage (*answer)(AppContext& ctx,
                                       const platform::ControlMessage& m) = nullptr;
    // Runs a posted request in the window procedure; null when answering does everything.
    void (*act)(AppContext& ctx, const platform::Message& m) = nullptr;
};

// The entry of a request number, or null.
const ControlRequest* FindControlRequest(uint32_t msg);

// Replies: accepted (wParam 1) with an optional text, refused (wParam 0) with its reason.
platform::ControlMessage ControlAccepted(const platform::ControlMessage& m, std::string text = {});
platform::ControlMessage ControlRefused(const platform::ControlMessage& m, std::string reason);

// The requests of each subsystem.
std::span<const ControlRequest> LiveControlRequests();       // live_requests.cpp
std::span<const ControlRequest> StreamingControlRequests();  // streaming_requests.cpp
std::span<const ControlRequest> RecordingControlRequests();  // recording_requests.cpp

}  // namespace tavo
