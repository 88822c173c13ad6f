#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/settings_paths.h"
#include "platform/paths.h"
#include "tavoctl/commands.h"

namespace {

void Usage(std::ostream& out) {
    out << "Usage:\n"
           "  tavoctl settings show [FILE] [--show-secrets]\n"
           "      print the settings record, its stations and the run state beside it as JSON\n"
           "      (default FILE: ~/.config/Tavo Vemo2/Vemo2Ini.sup; passwords masked)\n"
           "  tavoctl stations fetch [FILE]\n"
           "      fetch the station list file (servers.txt) from the settings' StationFileUrl;\n"
           "      the codec reads it at its next start\n"
           "  tavoctl send CMD [TEXT] [--config NAME]\n"
           "      send an external command to a running codec: 0 transmit off, 1 transmit on,\n"
           "      2 connect with TEXT (comma-separated parameters), -1 report the status;\n"
           "      --config NAME addresses the codec started with NAME.sup and multiple instances\n"
           "  tavoctl --help | --version\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool showSecrets = false;
    std::string config;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            Usage(std::cout);
            return 0;
        }
        if (a == "--version") {
            std::cout << "tavoctl " << TAVO_VERSION_MAJOR << "." << TAVO_VERSION_MINOR << "."
                      << TAVO_VERSION_PATCH << "\n";
            return 0;
        }
        if (a == "--show-secrets") {
            showSecrets = true;
        } else if (a == "--config" && i + 1 < argc) {
            config = argv[++i];
        } else if (a.rfind("--", 0) == 0 && a != "--") {
            std::cerr << "tavoctl: unknown option " << a << "\n";
            Usage(std::cerr);
            return 2;
        } else {
            args.push_back(a);
        }
    }
    if (args.size() >= 2 && args[0] == "settings" && args[1] == "show" && args.size() <= 3) {
        std::string file = args.size() == 3
                               ? args[2]
                               : tavo::platform::DetectPathEnvironment().userConfigHome +
                                     "Tavo Vemo2/" + tavo::kSettingsFileName;
        return tavo::ctl::SettingsShow(file, showSecrets, std::cout, std::cerr);
    }
    if (args.size() >= 2 && args[0] == "stations" && args[1] == "fetch" && args.size() <= 3) {
        const bool defaultFile = args.size() == 2;
        std::string file = !defaultFile ? args[2]
                                        : tavo::platform::DetectPathEnvironment().userConfigHome +
                                              "Tavo Vemo2/" + tavo::kSettingsFileName;
        return tavo::ctl::StationsFetch(file, defaultFile, std::cout, std::cerr);
    }
    if (args.size() >= 2 && args[0] == "send" && args.size() <= 3) {
        return tavo::ctl::Send("TavoStudio" + config, args[1], args.size() == 3 ? args[2] : "",
                               std::cout, std::cerr);
    }
    Usage(std::cerr);
    return 2;
}
