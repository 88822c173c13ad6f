/*
 * Parses the tavoctl command line into global options and positional words. It finds the verb that
 * the first words name, checks that verb's argument count, and runs it with an Invocation
 * addressed to the codec's window class.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tavoctl/verbs.h"

int main(int argc, char** argv) {
    const std::vector<tavo::ctl::Verb> verbs = tavo::ctl::AllVerbs();
    std::vector<std::string> args;
    bool showSecrets = false;
    bool json = false;
    std::string config;
    // Options may stand anywhere among the words; --help and --version end the program at once,
    // even after other options.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            tavo::ctl::PrintUsage(verbs, std::cout);
            return 0;
        }
        if (a == "--version") {
            std::cout << "tavoctl " << TAVO_VERSION_MAJOR << "." << TAVO_VERSION_MINOR << "."
                      << TAVO_VERSION_PATCH << "\n";
            return 0;
        }
        if (a == "--show-secrets") {
            showSecrets = true;
        } else if (a == "--json") {
            json = true;
        } else if (a == "--config" && i + 1 < argc) {
            config = argv[++i];
        } else if (a == "--watch" || a == "--replace" || a == "--prometheus") {
            args.push_back(a);  // options of `status`, read by the verb
        } else if ((a == "--count" || a == "--timeout") && i + 1 < argc) {
            args.push_back(a);
            args.push_back(argv[++i]);
        } else if (a.rfind("--", 0) == 0 && a != "--") {
            std::cerr << "tavoctl: unknown option " << a << "\n";
            tavo::ctl::PrintUsage(verbs, std::cerr);
            return 2;
        } else {
            args.push_back(a);
        }
    }
    // FindVerb reports in used how many leading words form the verb's name; only the words after
    // them count as its arguments and are checked against minArgs and maxArgs.
    size_t used = 0;
    const tavo::ctl::Verb* verb = tavo::ctl::FindVerb(verbs, args, used);
    const size_t count = args.size() - used;
    if (!verb || count < verb->minArgs || count > verb->maxArgs) {
        tavo::ctl::PrintUsage(verbs, std::cerr);
        return 2;
    }
    // The class name is "TavoStudio" with the config name appended directly: --config live gives
    // "TavoStudiolive", and without --config it is plain "TavoStudio".
    tavo::ctl::Invocation call{{args.begin() + static_cast<std::ptrdiff_t>(used), args.end()},
                               "TavoStudio" + config,
                               showSecrets,
                               std::cout,
                               std::cerr};
    call.json = json;
    return verb->run(call);
}
