// The recording requests: the Record and Play buttons and the project commands.
#include "app/recording_requests.h"

#include <sys/stat.h>

#include "app/control_requests.h"
#include "core/log.h"
#include "recording/project_session.h"

namespace tavo {
namespace {

// True only for a regular file; a folder or a missing path gives false.
bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path of the request: absolute (the codec runs in another folder than the tool).
const char* PathProblem(const std::string& path) {
    // Null means the path is usable. The checks run in this order: empty, then an embedded NUL,
    // which would cut the path short at c_str, then a leading '/'.
    if (path.empty())
        return "a path is needed";
    if (path.find('\0') != std::string::npos)
        return "a path can not hold a NUL byte";
    if (path[0] != '/')
        return "the path must be absolute";
    return nullptr;
}

// Answers only check a request and queue it; the matching Act function runs later on the loop with
// the same message, wParam and data. A failed post refuses the request.
platform::ControlMessage Post(AppContext& ctx, const platform::ControlMessage& m,
                              std::string text = {}) {
    if (!ctx.loop.PostData(m.msg, static_cast<uintptr_t>(m.wParam), 0, m.data))
        return ControlRefused(m, "the codec is closing or busy");
    return ControlAccepted(m, std::move(text));
}

platform::ControlMessage AnswerRecordSwitch(AppContext& ctx, const platform::ControlMessage& m) {
    if (m.wParam != 0 && m.wParam != 1)
        return ControlRefused(m, "record takes on (1) or off (0)");
    return Post(ctx, m);
}

void ActRecordSwitch(AppContext& ctx, const platform::Message& m) {
    ctx.features.recording->RecordSwitch(m.wParam != 0);
}

platform::ControlMessage AnswerProjectNew(AppContext& ctx, const platform::ControlMessage& m) {
    if (const char* problem = PathProblem(m.data))
        return ControlRefused(m, problem);
    // The check applies to the project path derived from data, not to data itself; wParam 1 lets
    // an existing file be replaced. The accepted answer carries that project path.
    const std::string project = recording::SplitProjectPath(m.data).ProjectPath();
    if (m.wParam != 1 && IsFile(project))
        return ControlRefused(m, project + " exists (--replace replaces it)");
    return Post(ctx, m, project);
}

void ActProjectNew(AppContext& ctx, const platform::Message& m) {
    LogText("control: new project " + m.data);
    ctx.features.recording->NewProject(m.data);
}

platform::ControlMessage AnswerProjectOpen(AppContext& ctx, const platform::ControlMessage& m) {
    if (const char* problem = PathProblem(m.data))
        return ControlRefused(m, problem);
    if (!IsFile(m.data))
        return ControlRefused(m, m.data + " is not a file");
    return Post(ctx, m);
}

void ActProjectOpen(AppContext& ctx, const platform::Message& m) {
    LogText("control: open project " + m.data);
    ctx.features.recording->OpenProject(m.data);
}

platform::ControlMessage AnswerPlay(AppContext& ctx, const platform::ControlMessage& m) {
    // Empty data is the Play button and skips every path check.
    if (!m.data.empty()) {
        if (const char* problem = PathProblem(m.data))
            return ControlRefused(m, problem);
        if (!IsFile(m.data))
            return ControlRefused(m, m.data + " is not a file");
    }
    return Post(ctx, m);
}

void ActPlay(AppContext& ctx, const platform::Message& m) {
    if (m.data.empty()) {
        // The Play button: on plays the file already loaded.
        ctx.features.recording->PlaySwitch(m.wParam != 0);
        return;
    }
    LogText("control: play " + m.data);
    ctx.features.recording->PlayPath(m.data);
}

// kMsgFifoAdvanced is posted only from the playout, so a tool sending it is refused.
platform::ControlMessage AnswerInternal(AppContext&, const platform::ControlMessage& m) {
    return ControlRefused(m, "not a request of the tools");
}

void ActFifoAdvanced(AppContext& ctx, const platform::Message&) {
    ctx.features.recording->FifoAdvanced();
}

// Each entry pairs a message with the check that answers the sender and the action run on the
// loop.
const ControlRequest kRequests[] = {
    {kMsgRecordSwitch, AnswerRecordSwitch, ActRecordSwitch},
    {kMsgProjectNew, AnswerProjectNew, ActProjectNew},
    {kMsgProjectOpen, AnswerProjectOpen, ActProjectOpen},
    {kMsgPlay, AnswerPlay, ActPlay},
    {kMsgFifoAdvanced, AnswerInternal, ActFifoAdvanced},
};

}  // namespace

std::span<const ControlRequest> RecordingControlRequests() {
    return kRequests;
}

}  // namespace tavo
