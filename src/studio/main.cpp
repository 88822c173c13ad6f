/*
 * Parses the command line into StartOptions and hands them to RunCodec, together with the codec
 * SNMP service and whether a window may be used. Help and version print their text and exit 0. An
 * unknown option or a refused settings argument exits 2, and every other argument joins the
 * settings path.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/startup.h"
#include "core/settings_paths.h"
#include "snmp/codec_snmp.h"
#include "ui/window/codec_main.h"

namespace {

void PrintUsage() {
    std::printf(
        "Usage: tavo-studio [--headless] [FOLDER | FILE.sup]\n"
        "  FOLDER      settings folder to use instead of ~/.config/Tavo Vemo2/\n"
        "  FILE.sup    settings file; its run state and log go to settings/<name>/ beside it\n"
        "  --headless  run without a window (the default when there is no display)\n"
        "  --status-each-second\n"
        "              headless: print the status line each second also when stderr is not a\n"
        "              terminal (else it is printed when it changes, and once a minute)\n"
        "  --input-device NAME, --output-device NAME\n"
        "              audio devices for this run: an ALSA device (\"default\", \"hw:1\", ...),\n"
        "              \"null\", \"tone:FREQ\" (capture a sine) or \"file:PATH.wav\"\n"
        "  --help      this text\n"
        "  --version   the program version\n");
}

}  // namespace

int main(int argc, char** argv) {
    tavo::StartOptions options;
    bool forceHeadless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tavo-studio %d.%d.%d\n", TAVO_VERSION_MAJOR, TAVO_VERSION_MINOR,
                        TAVO_VERSION_PATCH);
            return 0;
        }
        // Without a following value the option falls through to the unknown-option branch and
        // exits 2. The third character, 'i' or 'o', tells the two options apart.
        if ((std::strcmp(argv[i], "--input-device") == 0 ||
             std::strcmp(argv[i], "--output-device") == 0) &&
            i + 1 < argc) {
            (argv[i][2] == 'i' ? options.inputDevice : options.outputDevice) = argv[i + 1];
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--headless") == 0) {
            forceHeadless = true;
            continue;
        }
        if (std::strcmp(argv[i], "--status-each-second") == 0) {
            options.statusEachSecond = true;
            continue;
        }
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "tavo-studio: unknown option %s\n", argv[i]);
            PrintUsage();
            return 2;
        }
        // Each word is checked on its own before it is appended to the path.
        if (const std::string problem = tavo::SettingsArgumentProblem(argv[i]); !problem.empty()) {
            std::fprintf(stderr, "tavo-studio: %s\n", problem.c_str());
            return 2;
        }
        // The settings argument is one path even when the shell split it at spaces.
        if (!options.commandLine.empty())
            options.commandLine += ' ';
        // For example, the words My and Studio.sup become the path My Studio.sup.
        options.commandLine += argv[i];
    }
    options.services.push_back(tavo::snmp::StartCodecSnmp);
    // forceHeadless turns the window off; without it, a window is allowed.
    return tavo::ui::RunCodec(argv[0], options, !forceHeadless);
}
