// The verbs of the recorder and the file player: the Record and Play buttons and the project
// commands of a running codec.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "app/recording_requests.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

// The codec runs in a folder of its own: relative paths are made absolute here.
std::string Absolute(const std::string& path) {
    // An empty or absolute path is returned unchanged, as is a relative one when getcwd fails.
    // Example: in /home/u, "take.wav" becomes "/home/u/take.wav"; ".." parts are kept as they are.
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

// Sends one request and waits for the reply. It returns exit 1 when the codec is not reached, or
// when the reply's wParam is not 1, in which case the reply's data is printed as the reason.
int Ask(const Invocation& call, uint32_t msg, int64_t wParam, const std::string& data,
        const std::string& what) {
    platform::ControlMessage request;
    request.msg = msg;
    request.wParam = wParam;
    request.data = data;
    platform::ControlMessage reply;
    if (!AskCodec(call, request, reply))
        return 1;
    if (reply.wParam != 1) {
        call.err << "tavoctl: " << reply.data << "\n";
        return 1;
    }
    call.out << what << " sent to " << call.className << "\n";
    return 0;
}

int RunRecord(const Invocation& call) {
    return RunSwitchVerb(call, kMsgRecordSwitch, "record");
}

int RunProject(const Invocation& call) {
    const std::string& action = call.args[0];
    bool replace = false;
    std::string path;
    // The words after the action are scanned so that --replace may come before or after the path;
    // a second path sets path to the marker "\n", which the check below refuses.
    for (size_t i = 1; i < call.args.size(); ++i) {
        if (call.args[i] == "--replace")
            replace = true;
        else if (path.empty())
            path = call.args[i];
        else
            path = "\n";  // two paths
    }
    // Refused with exit 2: an unknown action, no path, two paths, or --replace with open. Example:
    // "project open a.tpr --replace" fails here.
    if ((action != "new" && action != "open") || path.empty() || path == "\n" ||
        (replace && action != "new")) {
        call.err << "tavoctl: project takes new PATH [--replace] or open PATH\n";
        return 2;
    }
    path = Absolute(path);
    // For new, wParam 1 asks the codec to replace an existing project and 0 to keep it.
    if (action == "new")
        return Ask(call, kMsgProjectNew, replace ? 1 : 0, path, "project new " + path);
    return Ask(call, kMsgProjectOpen, 0, path, "project open " + path);
}

int RunPlay(const Invocation& call) {
    const std::string& what = call.args[0];
    // Only the exact word stop turns the Play button off, so a file named stop must be given as
    // ./stop; anything else is sent as an absolute path with wParam 1.
    if (what == "stop")
        return Ask(call, kMsgPlay, 0, {}, "play stop");
    const std::string path = Absolute(what);
    return Ask(call, kMsgPlay, 1, path, "play " + path);
}

constexpr Verb kRecordingVerbs[] = {
    {"record", "on|off [--config NAME]",
     "the Record button of the running codec: takes go to the project of RecordBaseName\n"
     "(default \"./default\"), numbered default00, default01...\n",
     1, 1, RunRecord},
    {"project", "new|open PATH [--replace] [--config NAME]",
     "new: an empty project for recording at PATH (PATH.tpr); an existing project is only\n"
     "replaced with --replace. open: the project at PATH becomes the one recorded into\n",
     2, 3, RunProject},
    {"play", "FILE.wav|FILE.mp2|PROJECT.tpr|stop [--config NAME]",
     "load a file or a project's first take and play it (out of the output device, and into\n"
     "the stream while transmitting or recording); stop: the Play button off\n",
     1, 1, RunPlay},
};

}  // namespace

std::span<const Verb> RecordingVerbs() {
    return kRecordingVerbs;
}

}  // namespace tavo::ctl
