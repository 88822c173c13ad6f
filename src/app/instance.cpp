/*
 * Decides at start-up whether this codec runs, taking the existence of a named control endpoint as
 * the sign of an earlier instance, and answers the messages that reach that endpoint.
 * ApplyInstanceRule must run first, because it sets ctx.className. ListenAsInstance then listens
 * under that name and passes each incoming message to HandleControlMessage. That handler posts the
 * accepted commands to the loop, answers the status queries itself and refuses the rest. SendTo
 * closes another instance or brings it forward, waiting at most kControlTimeoutMs.
 */
#include "app/instance.h"

#include <chrono>
#include <thread>

#include "app/commands.h"
#include "app/control_requests.h"
#include "core/log.h"
#include "monitor/status_report.h"

namespace tavo {
namespace {

constexpr int kControlTimeoutMs = 1000;

bool SendTo(const std::string& className, uint32_t msg) {
    platform::ControlMessage m;
    m.msg = msg;
    return platform::SendControlMessage(className, m, kControlTimeoutMs);
}

}  // namespace

// The result is ignored: if the setup program does not answer, this start goes on regardless.
void CloseSetupProgram() {
    if (platform::ControlEndpointExists(kSetupClassName))
        SendTo(kSetupClassName, WM_CLOSE);
}

bool ApplyInstanceRule(AppContext& ctx) {
    ctx.className = kClassName;
    // With multiple instances allowed, only a start given a sup file checks for an earlier
    // instance. Its class name gets the configuration name appended, so an earlier run of the same
    // configuration is closed and runs of other configurations are left alone.
    if (ctx.settings.AllowMultipleInstances) {
        if (ctx.paths.supFileGiven) {
            ctx.className += ctx.paths.configName;
            if (platform::ControlEndpointExists(ctx.className)) {
                Log("found window to destroy");
                SendTo(ctx.className, WM_CLOSE);
                // Gives the instance that was asked to close 100 ms before this start goes on.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return true;
    }
    if (platform::ControlEndpointExists(ctx.className)) {
        // An empty command line, or one starting with a space, is a plain start: the earlier
        // instance is brought forward and this one ends. Any other command line closes the earlier
        // instance and this one runs.
        if (ctx.commandLine.empty() || ctx.commandLine.front() == ' ') {
            SendTo(ctx.className, kMsgBringToFront);
            return false;
        }
        SendTo(ctx.className, WM_CLOSE);
    }
    return true;
}

platform::ControlMessage HandleControlMessage(AppContext& ctx, const platform::ControlMessage& m) {
    platform::ControlMessage reply;
    reply.msg = m.msg;
    switch (m.msg) {
        case WM_CLOSE:
            // A close request also ends a wait the codec is in (a call, a registration).
            ctx.loop.RequestClose();
            reply.wParam = 1;
            break;
        case kMsgBringToFront:
            // wParam 1 tells the sender that the loop accepted the post; 0 means it did not.
            reply.wParam = ctx.loop.Post(m.msg) ? 1 : 0;
            break;
        case WM_APP_EXTERNAL_COMMAND:
        case WM_COPYDATA:
            // WM_COPYDATA is posted as WM_APP_EXTERNAL_COMMAND, so the loop handles one message
            // kind for both ways of sending a command.
            reply.wParam = ctx.loop.PostData(WM_APP_EXTERNAL_COMMAND,
                                             static_cast<uintptr_t>(m.wParam), 0, m.data)
                               ? 1
                               : 0;
            break;
        case monitor::kMsgStatusRequest:
            // Read-only: the answer is the status; nothing is posted.
            reply.data = ctx.features.monitor->StatusJson();
            break;
        case monitor::kMsgLevelsRequest:
            reply.data = ctx.features.monitor->LevelsText();
            break;
        default:
            // A message in the private request table gets the reply built by that request's answer
            // function, returned as is.
            if (const ControlRequest* request = FindControlRequest(m.msg))
                return request->answer(ctx, m);
            // Internal messages carry pointers and states that no other program may forge.
            Log("control socket: message %u refused", m.msg);
            // A reply with msg 0 marks the refusal for the sender.
            reply.msg = 0;
            break;
    }
    return reply;
}

bool ListenAsInstance(AppContext& ctx) {
    return ctx.control.Listen(ctx.className, ctx.loop, [&ctx](const platform::ControlMessage& m) {
        return HandleControlMessage(ctx, m);
    });
}

}  // namespace tavo
