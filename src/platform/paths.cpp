/*
 * Collects the program's path, configuration home, working folder, the mount point of the
 * program's folder and whether its block device is flagged removable in sysfs; MountPointOf and
 * IsOnRemovableDrive both start from the device number that stat reports.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace tavo::platform {
namespace {

std::string Slash(std::string s) {
    // An empty string becomes "/", so a home folder that can't be found yields "/.config/" below.
    if (s.empty() || s.back() != '/')
        s.push_back('/');
    return s;
}

bool ReadFlag(const std::string& file) {
    std::ifstream in(file);
    int v = 0;
    return (in >> v) && v == 1;
}

}  // namespace

std::string MountPointOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "/";
    std::string current = path;
    // Climbs one folder at a time until the parent lies on another device: for "/home/u/bin/" with
    // only "/" on another device, it passes "/home/u" and "/home", stops at "/" and returns
    // "/home/".
    while (current.size() > 1) {
        if (current.back() == '/')
            current.pop_back();
        size_t slash = current.rfind('/');
        std::string parent = slash == 0 ? "/" : current.substr(0, slash);
        struct stat pst {};
        if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev)
            break;
        current = parent;
    }
    return Slash(current);
}

bool IsOnRemovableDrive(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                      std::to_string(minor(st.st_dev));
    // A partition has no flag of its own; its disk (the parent folder) has.
    return ReadFlag(dev + "/removable") || ReadFlag(dev + "/../removable");
}

PathEnvironment DetectPathEnvironment() {
    PathEnvironment env;
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    env.programFile = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        env.userConfigHome = Slash(xdg);
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && *home ? home : "";
        if (h.empty()) {
            if (passwd* pw = ::getpwuid(::getuid()))
                h = pw->pw_dir;
        }
        env.userConfigHome = Slash(h) + ".config/";
    }
    if (::getcwd(buf, sizeof buf))
        env.currentFolder = Slash(buf);
    // Without any '/', as for an empty programFile, rfind gives npos and npos + 1 wraps to 0, so
    // folder is empty: driveRoot then comes from "/" and the removable flag stays false.
    std::string folder = env.programFile.substr(0, env.programFile.rfind('/') + 1);
    env.driveRoot = MountPointOf(folder.empty() ? "/" : folder);
    env.programOnRemovableDrive = !folder.empty() && IsOnRemovableDrive(folder);
    return env;
}

}  // namespace tavo::platform
