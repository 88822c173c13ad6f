// The verbs on settings files and the external commands.
#include "core/settings_paths.h"
#include "platform/paths.h"
#include "tavoctl/commands.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

// The default file lives in a "Tavo Vemo2" folder under the user's configuration home;
// userConfigHome is joined without a separator, so it is expected to end in one.
std::string DefaultSettingsFile() {
    return platform::DetectPathEnvironment().userConfigHome + "Tavo Vemo2/" + kSettingsFileName;
}

// A file named on the command line, relative ones taken from the folder tavoctl started in.
std::string FileArgument(const std::string& arg) {
    return PathFromStartFolder(arg, platform::DetectPathEnvironment().currentFolder);
}

int RunSettingsShow(const Invocation& call) {
    // A false answer from SettingsFileArgumentUsable ends the verb with exit code 2, the usage
    // code.
    if (!SettingsFileArgumentUsable(call, 0))
        return 2;
    const std::string file = call.args.empty() ? DefaultSettingsFile() : FileArgument(call.args[0]);
    return SettingsShow(file, call.showSecrets, call.out, call.err);
}

int RunStationsFetch(const Invocation& call) {
    if (!SettingsFileArgumentUsable(call, 0))
        return 2;
    // Whether the default file is used decides where StationListFileFor puts servers.txt: directly
    // in that file's folder, or in the settings/<name>/ folder beside a named file.
    const bool defaultFile = call.args.empty();
    const std::string file = defaultFile ? DefaultSettingsFile() : FileArgument(call.args[0]);
    return StationsFetch(file, defaultFile, call.out, call.err);
}

int RunSend(const Invocation& call) {
    // TEXT is optional because the verb takes one or two arguments; without it an empty text is
    // sent.
    return Send(call.className, call.args[0], call.args.size() == 2 ? call.args[1] : "", call.out,
                call.err);
}

// Each entry gives the verb's name, its usage, its help text, the minimum and maximum argument
// counts that main checks, and the function to run.
constexpr Verb kSettingsVerbs[] = {
    {"settings show", "[FILE] [--show-secrets]",
     "print the settings record, its stations and the run state beside it as JSON\n"
     "(default FILE: ~/.config/Tavo Vemo2/Vemo2Ini.sup; passwords masked)\n",
     0, 1, RunSettingsShow},
    {"stations fetch", "[FILE]",
     "fetch the station list file (servers.txt) from the settings' StationFileUrl;\n"
     "the codec reads it at its next start\n",
     0, 1, RunStationsFetch},
    {"send", "CMD [TEXT] [--config NAME]",
     "send an external command to a running codec: 0 transmit off, 1 transmit on,\n"
     "2 connect with TEXT (comma-separated parameters), -1 report the status;\n"
     "--config NAME addresses the codec started with NAME.sup and multiple instances\n",
     1, 2, RunSend},
};

}  // namespace

std::span<const Verb> SettingsVerbs() {
    return kSettingsVerbs;
}

}  // namespace tavo::ctl
