/*
 * Starts helper programs for tests with posix_spawn and ends them. ChildProcess merges the test's
 * variables into the inherited environment, sends stderr to a named file and stdout to /dev/null,
 * and its destructor kills and reaps the child unless WaitExit has already collected its status.
 * WaitExit polls without blocking and caches the exit code, so later calls return it at once.
 * RunCommand instead runs a shell line under timeout and captures its merged output.
 */
#pragma once
// Child processes for integration tests: started with their own environment, stderr to a file,
// always ended within a time bound.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavo::test {

class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::string& stderrFile) {
        std::vector<std::string> envStrings;
        // Inherited variables are kept unless env overrides them; a key is the text before the
        // first '='.
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string key = entry.substr(0, entry.find('='));
            if (!env.count(key))
                envStrings.push_back(entry);
        }
        for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        // These pointers point into argv and envStrings, which outlive the spawn. posix_spawn does
        // not search PATH, so argv[0] must be a full path.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // On failure pid_ stays -1, so started() is false and the destructor does nothing.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        // Only a child not yet reaped by WaitExit is killed and waited for, so no zombie is left.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void Signal(int sig) { ::kill(pid_, sig); }

    // Exit code, or nullopt when the process is still running after the timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
        if (exited_)
            return code_;
        auto end = std::chrono::steady_clock::now() + timeout;
        // The do-while polls at least once, so a zero timeout still reports a child that has
        // already ended.
        do {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                // A child ended by a signal reports 128 plus the signal number, e.g. SIGKILL (9)
                // gives 137.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return code_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

// Runs a command to its end (bounded) and returns its exit code and standard output.
inline std::pair<int, std::string> RunCommand(const std::vector<std::string>& argv,
                                              const std::map<std::string, std::string>& env) {
    std::string cmd;
    // Variables go in front as shell assignments, and 2>&1 merges stderr into the returned output;
    // an abnormal end of the shell gives -1.
    for (const auto& [k, v] : env) cmd += k + "='" + v + "' ";
    cmd += "timeout 20";
    for (const auto& a : argv) cmd += " '" + a + "'";
    cmd += " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return {-1, out};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace tavo::test
