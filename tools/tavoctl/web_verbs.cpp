// The verb of the web server: its password, kept only as a hash in studio.ini.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "core/settings_paths.h"
#include "core/studio_ini.h"
#include "core/text.h"
#include "platform/paths.h"
#include "tavoctl/verbs.h"
#include "web/auth.h"
#include "web/web_settings.h"

namespace tavo::ctl {
namespace {

// A case-insensitive test of the last four characters: "NEWS.SUP" and a bare ".sup" both match.
bool EndsWithSup(const std::string& path) {
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".sup";
}

// The folder of the run state the codec would use with this argument: the settings folder,
// or settings/<name>/ beside a FILE.sup.
std::string RunStateFolderFor(const Invocation& call) {
    // With no argument the run state lives in the default settings folder.
    if (call.args.empty())
        return platform::DetectPathEnvironment().userConfigHome + "Tavo Vemo2/";
    const std::string arg =
        PathFromStartFolder(call.args[0], platform::DetectPathEnvironment().currentFolder);
    // A path not ending in .sup is taken as a folder and gets a trailing slash if it lacks one.
    if (!EndsWithSup(arg))
        return arg.back() == '/' ? arg : arg + "/";
    const size_t slash = arg.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : arg.substr(0, slash + 1);
    // For "/srv/news.sup" the folder is "/srv/settings/" + ConfigNameOf(arg) + "/"; a name without
    // a slash puts "settings/" under the current start folder result as given.
    return folder + "settings/" + ConfigNameOf(arg) + "/";
}

bool MakeFolders(const std::string& folder) {
    // Calls mkdir on each prefix that ends before a slash, then on the whole string, with mode
    // 0700; starting at 1 skips a lone "/". For "/a/b" that is "/a", then "/a/b". Folders that
    // already exist are accepted, and their modes are left as they are.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// One line of standard input without its end; echo off while a terminal types it.
bool ReadSecretLine(bool terminal, const char* prompt, std::ostream& err, std::string& line) {
    // The terminal state is saved so echo can be restored after the line is read.
    termios old{};
    if (terminal) {
        err << prompt << std::flush;
        ::tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        err << "\n";
    }
    // Drops a carriage return left by CRLF input.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Returns false only when getline failed and nothing was read.
    return ok || !line.empty();
}

void Wipe(std::string& s) {
    // The bytes are cleared through a volatile pointer so the writes are not dropped as dead
    // stores.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// An optional FILE selects the run-state folder. The password is read, confirmed only on a
// terminal, hashed and wiped at once; then the folders are created and the hash is stored in the
// studio ini.
int RunWebPassword(const Invocation& call) {
    if (!SettingsFileArgumentUsable(call, 0))
        return 2;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    std::string password, again;
    if (!ReadSecretLine(terminal, "New web password: ", call.err, password) || password.empty()) {
        call.err << "tavoctl: no password given; nothing changed\n";
        return 1;
    }
    // Piped input is read only once and never asked for again.
    if (terminal) {
        ReadSecretLine(terminal, "Again: ", call.err, again);
        const bool same = again == password;
        Wipe(again);
        if (!same) {
            Wipe(password);
            call.err << "tavoctl: the two passwords differ; nothing changed\n";
            return 1;
        }
    }
    const std::string hash = web::HashPassword(password);
    Wipe(password);
    // An empty hash marks a failed HashPassword.
    if (hash.empty()) {
        call.err << "tavoctl: the password could not be hashed\n";
        return 1;
    }
    const std::string folder = RunStateFolderFor(call);
    const std::string path = folder + kStudioIniName;
    if (!MakeFolders(folder)) {
        call.err << "tavoctl: can not create " << folder << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // The existing ini is loaded so its other entries survive; only the web password hash key is
    // set.
    StudioIni ini = StudioIni::Load(path);
    ini.Set(web::kWebSection, web::kPasswordHashKey, hash);
    if (!ini.Save(path)) {
        call.err << "tavoctl: can not write " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    call.out << "web password set in " << path << "\n";
    return 0;
}

// Takes zero or one argument, the optional FILE.
constexpr Verb kWebVerbs[] = {
    {"web password", "[FILE]",
     "read a password for the web page and API from standard input (twice on a terminal)\n"
     "and store its Argon2id hash in studio.ini beside the run state of FILE (default: the\n"
     "settings folder); a running codec takes it at once\n",
     0, 1, RunWebPassword},
};

}  // namespace

std::span<const Verb> WebVerbs() {
    return kWebVerbs;
}

}  // namespace tavo::ctl
