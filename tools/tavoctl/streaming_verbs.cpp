// The verbs of the streaming source: the live event's title.
#include "app/streaming_requests.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

// Sends args[0] as the request data under kMsgEventTitle. A reply wParam of 1 means the codec took
// the title; any other value means reply.data holds the codec's reason, which is printed with exit
// 1.
int RunTitle(const Invocation& call) {
    platform::ControlMessage request;
    request.msg = kMsgEventTitle;
    request.data = call.args[0];
    platform::ControlMessage reply;
    if (!AskCodec(call, request, reply))
        return 1;
    if (reply.wParam != 1) {
        call.err << "tavoctl: " << reply.data << "\n";
        return 1;
    }
    call.out << "title sent to " << call.className << "\n";
    return 0;
}

// Takes exactly one argument, the title text.
constexpr Verb kStreamingVerbs[] = {
    {"title", "TEXT [--config NAME]",
     "set the live event's title of the running codec as the title dialog would; live on\n"
     "an Icecast or Shoutcast station it becomes the stream's title\n",
     1, 1, RunTitle},
};

}  // namespace

std::span<const Verb> StreamingVerbs() {
    return kStreamingVerbs;
}

}  // namespace tavo::ctl
