#pragma once
// Fixture for tests that run real codec processes: private settings and runtime folders, the
// codec and tavoctl started with them, bounded waits on log files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/process.h"
#include "support/temp_dir.h"

namespace tavo::test {

class StudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::mkdir((tmp / "config").c_str(), 0700);
        ::mkdir((tmp / "run").c_str(), 0700);
        env = {{"XDG_CONFIG_HOME", tmp / "config"},
               {"XDG_RUNTIME_DIR", tmp / "run"},
               {"HOME", tmp.path()}};
        // The test process looks for the codecs' sockets in the same place.
        ::setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
    }

    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args,
                                        const std::string& name) {
        std::vector<std::string> argv = {TAVO_STUDIO_BIN, "--headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, env, tmp / (name + ".stderr"));
    }

    static bool WaitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

    static bool LogHas(const std::string& path, const std::string& text) {
        return ReadFileBytes(path).find(text) != std::string::npos;
    }

    std::pair<int, std::string> Tavoctl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {TAVOCTL_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv, env);
    }

    TempDir tmp;
    std::map<std::string, std::string> env;
};

}  // namespace tavo::test
