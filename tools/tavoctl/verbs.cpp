/*
 * Joins the areas' verb spans into one table, finds the verb whose words begin the command line
 * and prints the usage text from that table. Also provides helpers the verbs share: the check of a
 * settings FILE argument, a single request to a running codec with its reply checked, and on/off
 * switches built on that request.
 */
#include "tavoctl/verbs.h"

#include <sstream>

#include "core/settings_paths.h"

namespace tavo::ctl {
namespace {

// Splits on whitespace, so repeated spaces in a verb's words do not affect matching.
std::vector<std::string> Words(const char* text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

bool SettingsFileArgumentUsable(const Invocation& call, size_t index) {
    // An index past the arguments means the FILE was not given, which counts as usable.
    if (index >= call.args.size())
        return true;
    const std::string problem = SettingsArgumentProblem(call.args[index]);
    if (problem.empty())
        return true;
    call.err << "tavoctl: " << problem << "\n";
    return false;
}

std::vector<Verb> AllVerbs() {
    // One line per area.
    const std::span<const Verb> areas[] = {
        SettingsVerbs(),
        LiveVerbs(),
        StreamingVerbs(),
        SetupVerbs(),
        RecordingVerbs(),
        StatusVerbs(),
        WebVerbs(),
    };
    std::vector<Verb> verbs;
    // The order of the areas array is the order of AllVerbs and so of the usage text.
    for (std::span<const Verb> area : areas) verbs.insert(verbs.end(), area.begin(), area.end());
    return verbs;
}

// The longest match wins. A verb is tried only when it has more words than the best match so far
// and no more than args; on equal length the earlier verb stays. For "stations export a.csv",
// "stations export" matches with used = 2.
const Verb* FindVerb(const std::vector<Verb>& verbs, const std::vector<std::string>& args,
                     size_t& used) {
    const Verb* best = nullptr;
    used = 0;
    for (const Verb& v : verbs) {
        std::vector<std::string> words = Words(v.words);
        if (words.size() > args.size() || words.size() <= used)
            continue;
        if (std::equal(words.begin(), words.end(), args.begin())) {
            best = &v;
            used = words.size();
        }
    }
    return best;
}

void PrintUsage(const std::vector<Verb>& verbs, std::ostream& out) {
    out << "Usage:\n";
    for (const Verb& v : verbs) {
        // An empty synopsis adds no space after the words.
        out << "  tavoctl " << v.words << (v.synopsis[0] ? " " : "") << v.synopsis << "\n";
        std::istringstream help(v.help);
        // Each help line is indented six spaces under its verb.
        for (std::string line; std::getline(help, line);) out << "      " << line << "\n";
    }
    out << "  tavoctl --help | --version\n";
}

bool AskCodec(const Invocation& call, const platform::ControlMessage& request,
              platform::ControlMessage& reply) {
    if (!platform::SendControlMessage(call.className, request, 2000, &reply)) {
        call.err << "tavoctl: no running codec answers as " << call.className << "\n";
        return false;
    }
    // A reply under another message id is taken to mean the codec does not know the request.
    if (reply.msg != request.msg) {
        call.err << "tavoctl: the codec does not know this request\n";
        return false;
    }
    return true;
}

int RunSwitchVerb(const Invocation& call, uint32_t msg, const char* name) {
    const std::string& state = call.args[0];
    if (state != "on" && state != "off") {
        call.err << "tavoctl: " << name << " takes on or off, not \"" << state << "\"\n";
        return 2;
    }
    platform::ControlMessage request;
    request.msg = msg;
    // The switch goes as wParam, 1 for on and 0 for off; a reply wParam other than 1 means
    // refusal, with reply.data as the reason.
    request.wParam = state == "on" ? 1 : 0;
    platform::ControlMessage reply;
    if (!AskCodec(call, request, reply))
        return 1;
    if (reply.wParam != 1) {
        call.err << "tavoctl: " << reply.data << "\n";
        return 1;
    }
    call.out << name << " " << state << " sent to " << call.className << "\n";
    return 0;
}

}  // namespace tavo::ctl
