/*
 * Works out where the settings file and its side files live. ResolveSettingsPaths first puts every
 * file in the program's folder. Unless the program runs from a removable drive with no command
 * line, it then moves them to one of three places: a per-user folder, a folder named on the
 * command line, or beside a named ".sup" file, whose side files go in "settings/<name>/". The
 * helpers create folders, find files by name regardless of case, and make first-time copies that
 * never overwrite an existing file.
 */
#include "core/settings_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/file_ops.h"
#include "core/log.h"
#include "core/text.h"

namespace tavo {
namespace {

// An empty folder becomes "/", the root.
std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    return folder;
}

// mkdir -p; failures are ignored, the later open fails instead.
void CreateFolders(const std::string& folder) {
    // Builds the path one character at a time and creates each prefix that ends in '/', e.g.
    // "/a/b/" creates "/a/" and then "/a/b/"; the lone leading "/" is skipped.
    std::string partial;
    for (size_t i = 0; i < folder.size(); ++i) {
        partial.push_back(folder[i]);
        if (folder[i] == '/' && partial.size() > 1)
            ::mkdir(partial.c_str(), 0700);
    }
    // A last part with no trailing slash, as in "/a/b", is created here.
    if (!partial.empty() && partial.back() != '/')
        ::mkdir(partial.c_str(), 0700);
}

void SetFilesIn(SettingsPaths& p, const std::string& folder) {
    p.settingsFolder = folder;
    p.settingsFile = folder + kSettingsFileName;
    p.runStateFile = folder + kRunStateFileName;
    p.sizeFile = folder + kSizeFileName;
    p.stationListFile = folder + kStationListFileName;
    p.logFile = folder + kLogFileName;
    p.configFolder = folder;
}

// File names on Linux are case-sensitive; the first-time files are matched without regard to
// case so that a hand-made "VEMO2INI.SUP" is found as well.
std::string FindNoCase(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return {};
    std::string found;
    // Stops at the first match in directory order, so when several names differ only by case,
    // whichever readdir returns first is used.
    while (dirent* e = ::readdir(dir)) {
        if (EqualsNoCase(e->d_name, name)) {
            found = folder + e->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Copies source to target unless the target exists; true when the copy was made.
bool CopyIfMissing(const std::string& source, const std::string& target) {
    // An empty source means FindNoCase found nothing.
    if (source.empty() || PathExists(target))
        return false;
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL makes the open fail if the target appeared after the PathExists check, so an existing
    // file is never replaced.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buf(65536);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 is end of file and counts as success; a negative read that is not EINTR is a
        // failure.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // Loops over short writes until the whole chunk is written.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // Close can report write errors that were held back, so its result counts too.
    if (::close(out) != 0)
        ok = false;
    // A partial copy is removed, so that a later run finds the target missing and copies again.
    if (!ok)
        ::unlink(target.c_str());
    return ok;
}

}  // namespace

std::string FolderPart(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string SettingsArgumentProblem(const std::string& argument) {
    // Any character other than a quote, space or tab makes the argument usable; "\"\"" or "  "
    // gets the message.
    if (argument.find_first_not_of("\" \t") != std::string::npos)
        return {};
    return "the settings argument is empty; name a settings folder or a .sup file, or give none "
           "for the default folder";
}

std::string PathFromStartFolder(const std::string& path, const std::string& startFolder) {
    if (path.empty() || path.front() == '/' || startFolder.empty())
        return path;
    // e.g. start "/home/u/" and path "../x" give "/home/x".
    return std::filesystem::path(WithSlash(startFolder) + path).lexically_normal().string();
}

std::string ConfigNameOf(const std::string& settingsFile) {
    if (settingsFile.size() <= 3)
        return {};
    size_t slash = settingsFile.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = settingsFile.rfind('.');
    // A dot before the last '/' belongs to a folder name: "/a.b/cfg" gives "cfg".
    if (dot == std::string::npos || dot < start)
        dot = settingsFile.size();
    return settingsFile.substr(start, dot - start);
}

SettingsPaths ResolveSettingsPaths(const std::string& commandLine, const PathEnvironment& env) {
    SettingsPaths p;
    p.commandLineEmpty = commandLine.empty();
    p.programFile = env.programFile;
    p.programFolder = FolderPart(env.programFile);
    Log("modulename: %s", p.programFolder.c_str());
    SetFilesIn(p, p.programFolder);
    Log("dirpath: %s", env.driveRoot.c_str());

    // On a removable drive with no command line, the files stay in the program folder.
    if (!env.programOnRemovableDrive || !commandLine.empty()) {
        SetFilesIn(p, WithSlash(env.userConfigHome) + "Tavo Vemo2/");
        p.settingsFolderIsCurrent = true;
        if (!commandLine.empty()) {
            std::string arg = commandLine;
            if (arg.front() == '"')
                arg = arg.size() >= 2 ? arg.substr(1, arg.size() - 2) : "";
            // The current folder becomes the settings folder below: a relative argument means
            // the folder the program was started in.
            arg = PathFromStartFolder(arg, env.currentFolder);
            if (!EndsWithNoCase(arg, ".sup")) {
                std::string folder = WithSlash(arg);
                CreateFolders(folder);
                SetFilesIn(p, folder);
            } else {
                p.supFileGiven = true;
                if (arg.front() != '/')  // only when the start folder is unknown
                    arg = p.programFolder + arg;
                Log("Setupfilename=%s", arg.c_str());
                p.settingsFile = arg;
                std::string settingsSub = FolderPart(arg) + "settings/";
                std::string perFile = settingsSub + ConfigNameOf(arg) + "/";
                // Each folder is made with a single mkdir, so only these two levels are created;
                // the folder of the ".sup" file itself must already exist.
                for (const std::string& folder : {settingsSub, perFile}) {
                    if (!PathExists(folder)) {
                        ::mkdir(folder.c_str(), 0700);
                        Log("CreateDirectory=%s", folder.c_str());
                    }
                }
                p.configFolder = perFile;
                p.sizeFile = perFile + kSizeFileName;
                p.stationListFile = perFile + kStationListFileName;
                p.runStateFile = perFile + kRunStateFileName;
                p.logFile = perFile + kLogFileName;
            }
        } else {
            CreateFolders(p.settingsFolder);
            Log("inipath: %s", p.settingsFolder.c_str());
            std::string target = p.settingsFile;
            Log("CopyPath: %s", target.c_str());
            // The other first-time files are copied only when the settings file itself was just
            // copied.
            if (CopyIfMissing(FindNoCase(env.currentFolder, "vemo2ini.sup"), target)) {
                Log("first time copy");
                CopyIfMissing(FindNoCase(env.currentFolder, kRunStateFileName), p.runStateFile);
                CopyIfMissing(FindNoCase(env.currentFolder, kSizeFileName), p.sizeFile);
                CopyIfMissing(FindNoCase(env.currentFolder, kStationListFileName),
                              p.stationListFile);
            }
        }
    }

    const std::string& sf = p.settingsFile;
    std::string base = sf;
    // Drops a four-character extension, e.g. "x/Vemo2Ini.sup" gives "x/Vemo2Ini.DARUR.ini".
    if (sf.size() >= 4 && sf[sf.size() - 4] == '.')
        base = sf.substr(0, sf.size() - 4);
    p.eqPresetFile = base + ".DARUR.ini";
    // With a ".sup" argument this lands in the per-file subfolder, because the run-state file was
    // moved there.
    p.videoSdpFile = FolderPart(p.runStateFile) + "tavovideo.sdp";
    p.configName = ConfigNameOf(p.settingsFile);
    return p;
}

}  // namespace tavo
