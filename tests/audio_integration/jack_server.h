#pragma once
// A private jackd with the dummy driver for the tests that need a real JACK server, and the
// small polling and log helpers those tests share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "support/skip.h"

extern char** environ;

namespace tavo::audio::test {

namespace fs = std::filesystem;

constexpr int kPeriod = 256;

// Polls until cond holds; a bound so that a broken host fails instead of hanging.
inline bool WaitUntil(const std::function<bool()>& cond, int boundMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Every text appears, each after the one before it.
inline void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t pos = 0;
    for (const std::string& t : texts) {
        size_t at = log.find(t, pos);
        ASSERT_NE(at, std::string::npos) << "missing (in order): \"" << t << "\"\nlog:\n" << log;
        pos = at + t.size();
    }
}

// A private jackd with the dummy driver. Servers of parallel test processes take turns: jackd2
// servers that start side by side share one registry and now and then refuse each other's
// clients. The servers of one test (two clocks) share their process's turn.
// libjack joins one server per process: a test with two servers lets neither probe join here
// (`joinHere` false) and reaches them through the JACK tools and processes of their own.
class JackServer {
  public:
    JackServer(int rate, int channels, int period = kPeriod, bool joinHere = true)
        : rate_(rate), channels_(channels), period_(period), joinHere_(joinHere) {
        TakeTurn();
        static std::atomic<int> counter{0};
        name_ = "tavo-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        outPath_ = (fs::temp_directory_path() / (name_ + ".out")).string();
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        Launch();
    }
    ~JackServer() {
        Shut();
        std::error_code ec;
        fs::remove(outPath_, ec);
        GiveTurn();
    }
    // Ends the server while clients are still on it. The probe leaves first: libjack frees the
    // shared memory of a dead server when another client of the process fails to join, and a
    // probe closed after that would touch freed memory.
    void Terminate() { Shut(); }
    // Ends the server while clients are on it and starts it again under the same name; true
    // when it is up again.
    bool Restart() {
        Terminate();
        Launch();
        return ready_;
    }
    bool Missing() const { return missing_; }
    bool Ready() const { return ready_; }
    std::string Output() const { return ReadFile(outPath_); }
    const std::string& Name() const { return name_; }
    // A client of the test's own, to wire and inspect ports.
    jack_client_t* Probe() const { return probe_; }

    // Waits until the server has run `periods` more process cycles.
    bool WaitCycles(int periods) const {
        jack_nframes_t start = jack_frame_time(probe_);
        return WaitUntil([&] {
            return static_cast<jack_nframes_t>(jack_frame_time(probe_) - start) >=
                   static_cast<jack_nframes_t>(periods * period_);
        });
    }
    std::vector<std::string> Connections(const std::string& port) const {
        std::vector<std::string> out;
        jack_port_t* p = jack_port_by_name(probe_, port.c_str());
        if (!p)
            return out;
        if (const char** c = jack_port_get_all_connections(probe_, p)) {
            for (const char** i = c; *i; ++i) out.emplace_back(*i);
            jack_free(c);
        }
        return out;
    }

  private:
    void Launch() {
        std::vector<std::string> args = {"jackd",
                                         "-n",
                                         name_,
                                         "-d",
                                         "dummy",
                                         "-r",
                                         std::to_string(rate_),
                                         "-p",
                                         std::to_string(period_),
                                         "-C",
                                         std::to_string(channels_),
                                         "-P",
                                         std::to_string(channels_)};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int err = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) {
            pid_ = -1;
            missing_ = true;
            ready_ = false;
            return;
        }
        if (!joinHere_) {
            const std::string wait = "jack_wait -s '" + name_ + "' -w -t 20 >/dev/null 2>&1";
            ready_ = std::system(wait.c_str()) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
            return;
        }
        // Up when a client can join; a server that died says why in its output.
        ready_ = WaitUntil(
                     [this] {
                         int status = 0;
                         if (waitpid(pid_, &status, WNOHANG) == pid_) {
                             pid_ = -1;
                             return true;
                         }
                         jack_status_t st{};
                         jack_client_t* c = jack_client_open(
                             "tavo-probe",
                             static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st,
                             name_.c_str());
                         if (!c)
                             return false;
                         probe_ = c;
                         return true;
                     },
                     20000) &&
                 probe_ != nullptr;
    }
    // The server ends, killed when it does not within its bound.
    void Shut() {
        if (probe_)
            jack_client_close(probe_);
        probe_ = nullptr;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!WaitUntil([this] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5000)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
    }
    // The turn among test processes, counted within this one (flock would wait for itself).
    static int& Turns() {
        static int turns = 0;
        return turns;
    }
    static int& TurnFd() {
        static int fd = -1;
        return fd;
    }
    static void TakeTurn() {
        if (Turns()++ > 0)
            return;
        TurnFd() = open((fs::temp_directory_path() / "tavo-jackd-tests.lock").c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (TurnFd() >= 0)
            flock(TurnFd(), LOCK_EX);
    }
    static void GiveTurn() {
        if (--Turns() > 0 || TurnFd() < 0)
            return;
        close(TurnFd());  // releases the turn
        TurnFd() = -1;
    }

    int rate_;
    int channels_;
    int period_;
    bool joinHere_;
    std::string name_;
    std::string outPath_;
    pid_t pid_ = -1;
    bool missing_ = false;
    bool ready_ = false;
    jack_client_t* probe_ = nullptr;
};

#define START_JACKD(server)                                                               \
    do {                                                                                  \
        if ((server).Missing())                                                           \
            TAVO_SKIP_WITHOUT_PEER("jackd (package jackd2)");                             \
        ASSERT_TRUE((server).Ready()) << "jackd did not come up:\n" << (server).Output(); \
    } while (0)

// The log of one test at level 2 (the host's per-cycle lines stay out), in a temporary file
// named after the running test.
class TestLog {
  public:
    TestLog() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        path_ =
            (fs::temp_directory_path() / ("tavo_" + std::to_string(getpid()) + "_" + name + ".txt"))
                .string();
        std::error_code ec;
        fs::remove(path_, ec);
        LogConfig::SetPath(path_);
        LogConfig::SetLevel(2);
    }
    ~TestLog() {
        LogConfig::SetLevel(0);
        std::error_code ec;
        fs::remove(path_, ec);
    }
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;
    std::string Text() const { return ReadFile(path_); }

  private:
    std::string path_;
};

}  // namespace tavo::audio::test
