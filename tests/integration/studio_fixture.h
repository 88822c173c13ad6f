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

#include "core/settings.h"
#include "core/settings_file.h"
#include "integration/process.h"
#include "platform/wav_file.h"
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
        // The status line each second: tests wait for its figures and take it as a sign of
        // life of the codec's loop.
        std::vector<std::string> argv = {TAVO_STUDIO_BIN, "--headless", "--status-each-second"};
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

    // A settings file with one station that goes live at start: an RTP-based kind with the
    // given server text and codec (254: follow the caller's format). `adjust` may change more.
    static void WriteStation(const std::string& path, const std::string& server, int protocol,
                             int codec, int bitrateIndex, int channels,
                             const std::function<void(Settings&)>& adjust = {}) {
        auto s = std::make_unique<Settings>();
        InstallDefaultStations(*s, 1, 2);
        Station& st = s->Stations[0];
        st.Name = "link";
        st.Server = server;
        st.Protocol = protocol;
        st.Codec = static_cast<uint8_t>(codec);
        st.BitrateIndex = static_cast<uint8_t>(bitrateIndex);
        st.Channels = static_cast<uint8_t>(channels);
        st.SampleRate = 48000;
        st.Jitter10ms = 10;
        st.UseGlobalRtp = 0;
        st.Compatibility = 0;
        s->StationCount = 1;
        s->SelectedStation = 0;
        s->LogLevel = 1;
        s->AllowMultipleInstances = 1;
        s->GoLiveAtStart = 1;
        if (adjust)
            adjust(*s);
        ASSERT_TRUE(SaveSettings(*s, path));
    }

    // Interleaved samples (as 32-bit, 16-bit audio in the upper half) of a WAV file; the last
    // `seconds` only when positive.
    static std::vector<int32_t> ReadWav(const std::string& path, int& channels, int& rate,
                                        double seconds = 0) {
        platform::WavReader reader;
        std::string reason;
        std::vector<int32_t> samples;
        channels = rate = 0;
        if (reader.Open(path, &reason) != platform::WavError::kNone) {
            ADD_FAILURE() << path << ": " << reason;
            return samples;
        }
        channels = reader.Info().channels;
        rate = reader.Info().sampleRate;
        std::vector<int16_t> all(reader.Info().dataBytes / 2);
        reader.Read(reinterpret_cast<uint8_t*>(all.data()), all.size() * 2);
        size_t from = 0;
        if (seconds > 0) {
            const auto keep = static_cast<size_t>(seconds * rate * channels);
            from = all.size() > keep ? all.size() - keep : 0;
        }
        for (size_t i = from; i < all.size(); ++i) samples.push_back(all[i] * 65536);
        return samples;
    }

    TempDir tmp;
    std::map<std::string, std::string> env;
};

}  // namespace tavo::test
