// Two and three real codec processes on one machine: the instance rule over the control
// socket, tavoctl send and the clean close on SIGTERM.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/settings.h"
#include "core/settings_file.h"
#include "integration/process.h"
#include "integration/studio_fixture.h"
#include "platform/control_socket.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;

class InstancesTest : public test::StudioTest {
  protected:
    // A settings file with logging on and the given instance rule.
    void WriteSettings(const std::string& path, bool allowMultiple) {
        auto s = std::make_unique<Settings>();
        InstallDefaultStations(*s, 1, 2);
        s->SelectedStation = 0;
        s->LogLevel = 1;
        s->AllowMultipleInstances = allowMultiple ? 1 : 0;
        s->Stations[0].Password = "secret";
        ASSERT_TRUE(SaveSettings(*s, path));
    }
};

TEST_F(InstancesTest, SecondStartDefersToFirstAndAnArgumentTakesOver) {
    std::string folder = tmp / "config/Tavo Vemo2/";
    ::mkdir(folder.c_str(), 0700);
    WriteSettings(folder + "Vemo2Ini.sup", false);
    std::string log = folder + "TavoLog.txt";

    auto first = Start({}, "first");
    ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoStudio"); }));
    ASSERT_TRUE(WaitFor([&] { return LogHas(log, "AudioDevice="); }));
    // The applied station (AAC-LC, mono, 48 kHz) sized the audio path.
    EXPECT_TRUE(LogHas(log, "iEncoder=2,Convert_WSIZE=1024,WAVEDATABUFFERSIZE=4096"));

    // No argument: the running codec is asked to come forward and this start ends.
    auto second = Start({}, "second");
    EXPECT_EQ(second->WaitExit(10s), std::optional<int>(0));
    EXPECT_FALSE(first->WaitExit(100ms).has_value());
    EXPECT_TRUE(WaitFor([&] { return LogHas(log, "Another start asked for this window"); }));

    // External commands reach the running codec.
    auto [code1, out1] = Tavoctl({"send", "1"});
    EXPECT_EQ(code1, 0) << out1;
    EXPECT_TRUE(WaitFor([&] { return LogHas(log, "External ember command:1"); }));
    auto [code2, out2] = Tavoctl({"send", "2", "host=192.0.2.7,codec=0"});
    EXPECT_EQ(code2, 0) << out2;
    EXPECT_TRUE(WaitFor([&] { return LogHas(log, "Connect to:host=192.0.2.7,codec=0"); }));
    auto [codeBad, outBad] = Tavoctl({"send", "one"});
    EXPECT_EQ(codeBad, 2) << outBad;

    // An argument: the first codec closes (saving its run state) and the new one runs.
    std::string other = tmp / "other";
    auto third = Start({other}, "third");
    EXPECT_EQ(first->WaitExit(10s), std::optional<int>(0));
    struct stat st {};
    EXPECT_EQ(::stat((folder + "vemo2set.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(WaitFor([&] {
        return LogHas(other + "/TavoLog.txt", "AudioDevice=") ||
               ::access((other + "/Vemo2Ini.sup").c_str(), F_OK) == 0;
    }));
    ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoStudio"); }));

    // SIGTERM closes through the same path as the window: run state written, exit 0.
    third->Signal(SIGTERM);
    EXPECT_EQ(third->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(::stat((other + "/vemo2set.dat").c_str(), &st), 0);
    EXPECT_FALSE(platform::ControlEndpointExists("TavoStudio"));
    auto [codeGone, outGone] = Tavoctl({"send", "0"});
    EXPECT_EQ(codeGone, 1) << outGone;
}

TEST_F(InstancesTest, MultipleInstancesRunPerConfigurationAndTheSameOneIsReplaced) {
    ::mkdir((tmp / "cfg").c_str(), 0700);
    std::string a = tmp / "cfg/studioa.sup";
    std::string b = tmp / "cfg/studiob.sup";
    WriteSettings(a, true);
    WriteSettings(b, true);
    std::string logA = tmp / "cfg/settings/studioa/TavoLog.txt";

    auto first = Start({a}, "a1");
    auto second = Start({b}, "b1");
    ASSERT_TRUE(WaitFor([] {
        return platform::ControlEndpointExists("TavoStudiostudioa") &&
               platform::ControlEndpointExists("TavoStudiostudiob");
    }));
    EXPECT_FALSE(first->WaitExit(200ms).has_value());
    EXPECT_FALSE(second->WaitExit(10ms).has_value());

    // A third start with the first file closes the first copy only.
    auto third = Start({a}, "a2");
    EXPECT_EQ(first->WaitExit(10s), std::optional<int>(0));
    EXPECT_TRUE(WaitFor([&] { return LogHas(logA, "found window to destroy"); }));
    EXPECT_FALSE(second->WaitExit(10ms).has_value());
    ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoStudiostudioa"); }));

    auto [code, out] = Tavoctl({"send", "0", "--config", "studiob"});
    EXPECT_EQ(code, 0) << out;

    second->Signal(SIGINT);
    third->Signal(SIGTERM);
    EXPECT_EQ(second->WaitExit(10s), std::optional<int>(0));
    EXPECT_EQ(third->WaitExit(10s), std::optional<int>(0));
}

TEST_F(InstancesTest, TransmitCapturesFromAVirtualDeviceAndShowsItsLevels) {
    auto codec = Start({"--input-device", "tone:1000", "--output-device", "null"}, "tone");
    ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoStudio"); }));
    auto [code, out] = Tavoctl({"send", "1"});
    ASSERT_EQ(code, 0) << out;
    // The tone is captured at -6 dBFS; the status line shows it once a second.
    std::string stderrFile = tmp / "tone.stderr";
    EXPECT_TRUE(WaitFor([&] {
        return LogHas(stderrFile, "[transmitting]") &&
               LogHas(stderrFile, "capture L -6.0 R -6.0 dB");
    }));
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
}

TEST_F(InstancesTest, SettingsShowPrintsTheRecordWithMaskedPasswords) {
    std::string file = tmp / "show.sup";
    WriteSettings(file, false);
    auto [code, out] = Tavoctl({"settings", "show", file});
    ASSERT_EQ(code, 0) << out;
    nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << out;
    EXPECT_EQ(j["Version"], 86);
    EXPECT_EQ(j["LogLevel"], 1);
    ASSERT_EQ(j["Stations"].size(), 6u);
    EXPECT_EQ(j["Stations"][0]["Password"], "********");
    EXPECT_EQ(out.find("secret"), std::string::npos);

    auto [codeSecret, outSecret] = Tavoctl({"settings", "show", file, "--show-secrets"});
    EXPECT_EQ(codeSecret, 0);
    EXPECT_NE(outSecret.find("secret"), std::string::npos);

    test::WriteFileBytes(tmp / "bad.sup", "NOPE....");
    auto [codeBad, outBad] = Tavoctl({"settings", "show", tmp / "bad.sup"});
    EXPECT_NE(codeBad, 0);
    EXPECT_NE(outBad.find("wrong magic"), std::string::npos) << outBad;

    auto [codeMissing, outMissing] = Tavoctl({"settings", "show", tmp / "missing.sup"});
    EXPECT_NE(codeMissing, 0);
    EXPECT_NE(::access((tmp / "missing.sup").c_str(), F_OK), 0);  // nothing was created
}

}  // namespace
}  // namespace tavo
