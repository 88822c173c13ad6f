#pragma once
// The verb table of tavoctl. Each area lists its verbs in a file of its own and adds one line
// to the table in verbs.cpp; main finds the verb, checks the number of arguments and prints the
// usage from the table.
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/control_socket.h"

namespace tavo::ctl {

struct Invocation {
    std::vector<std::string> args;  // the words after the verb
    std::string className;          // "TavoStudio" + the --config NAME
    bool showSecrets = false;
    std::ostream& out;
    std::ostream& err;
    bool json = false;  // --json: machine-readable output where a verb offers it
};

struct Verb {
    const char* words;     // "stations list"
    const char* synopsis;  // arguments and options after the words
    const char* help;      // one or more lines, each ending in '\n'
    size_t minArgs = 0;
    size_t maxArgs = 0;
    int (*run)(const Invocation& call) = nullptr;  // the exit code
};

// Every verb, in the order of the usage text.
std::vector<Verb> AllVerbs();
// The verb whose words begin args; `used` gets the number of words. Null when none.
const Verb* FindVerb(const std::vector<Verb>& verbs, const std::vector<std::string>& args,
                     size_t& used);
void PrintUsage(const std::vector<Verb>& verbs, std::ostream& out);

// Sends one request to the running codec and takes its reply. False, with a message on err,
// when no codec answers or the codec does not know the request.
bool AskCodec(const Invocation& call, const platform::ControlMessage& request,
              platform::ControlMessage& reply);
// An on|off switch of the running codec (wParam 1 for on): exit 0 when the codec took it, 1
// when it refused or did not answer, 2 for another word than on or off.
int RunSwitchVerb(const Invocation& call, uint32_t msg, const char* name);

// False, with a message on err, when the settings FILE argument at index is empty (it would
// name "/"); true when it is usable or not given.
bool SettingsFileArgumentUsable(const Invocation& call, size_t index);

// The verbs of each area.
std::span<const Verb> SettingsVerbs();   // settings show, stations fetch, send
std::span<const Verb> LiveVerbs();       // stations list, station select, connect, transmit
std::span<const Verb> StreamingVerbs();  // title
std::span<const Verb> SetupVerbs();      // log analyse, stations export, stations import
std::span<const Verb> RecordingVerbs();  // record, project, play
std::span<const Verb> StatusVerbs();     // status, status --watch
std::span<const Verb> WebVerbs();        // web password

}  // namespace tavo::ctl
