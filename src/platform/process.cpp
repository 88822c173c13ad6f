#include "platform/process.h"

#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/log.h"

extern char** environ;

namespace tavo::platform {

std::string ProgramFilePath() {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return "";
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        if (buf.size() >= 65536)
            return "";
        buf.resize(buf.size() * 2);
    }
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SpawnProgram(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return false;
    // The child starts clean: no signals blocked by our threads, default handling of the ones
    // we ignore, and its own session so it outlives us and our terminal's Ctrl+C.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // glibc reports a failed exec (missing file, no permission) as the result of posix_spawn.
    int err = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        LogAt(2, "SpawnProgram %s failed %d", path.c_str(), err);
        return false;
    }
    // Reap without a SIGCHLD handler (which would steal other parts' children): one detached
    // thread waits for exactly this child.
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        Log("SpawnProgram: no reaper thread; child %d stays a zombie until exit",
            static_cast<int>(pid));
    }
    return true;
}

int MachineClass() {
    // The classes only tell older systems apart; every kernel this runs on is a current one.
    utsname u{};
    if (uname(&u) == 0 && std::strcmp(u.sysname, "Linux") != 0) {
        LogAt(2, "MachineClass: system %s", u.sysname);
    }
    return 2;
}

}  // namespace tavo::platform
