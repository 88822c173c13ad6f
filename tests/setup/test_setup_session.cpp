// Loading and saving of the configuration program: a failed save says why and leaves the old
// files byte for byte; a foreign or cut-short settings file is never written over.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "core/settings_file.h"
#include "core/studio_ini.h"
#include "setup/model/setup_session.h"
#include "support/canned_http_server.h"
#include "support/temp_dir.h"

namespace tavo::setup {
namespace {

// Each test gets its own temporary folder, with the settings file, run-state file and program path
// inside it, and a fresh record and run state.
class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        paths.settingsFile = dir / "Vemo2Ini.sup";
        paths.runStateFile = dir / "vemo2set.dat";
        paths.programFile = dir / "tavo-studio-setup";
    }
    test::TempDir dir;
    SettingsPaths paths;
    std::unique_ptr<Settings> s = std::make_unique<Settings>();
    RunState r;
};

// With no settings file, loading fills default stations, reports `kCreated` without a message, and
// has already written the file: a second load reads it back as `kLoaded`. The file is readable and
// writable by its owner only.
TEST_F(Session, MissingFileGetsDefaultStationsSavedAtOnce) {
    std::string message;
    EXPECT_EQ(LoadSetup(*s, r, paths, message), LoadOutcome::kCreated);
    EXPECT_TRUE(message.empty()) << message;
    EXPECT_GT(s->StationCount, 0);
    auto again = std::make_unique<Settings>();
    EXPECT_EQ(LoadSetup(*again, r, paths, message), LoadOutcome::kLoaded);
    EXPECT_EQ(again->StationCount, s->StationCount);
    EXPECT_EQ(
        std::filesystem::status(paths.settingsFile).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A file of other bytes is refused as incompatible with a message naming its path. A valid file
// cut to half its length is refused as unusable. In both cases the file keeps its bytes.
TEST_F(Session, ForeignAndCutShortFilesAreRefusedAndKept) {
    std::string message;
    test::WriteFileBytes(paths.settingsFile, "PK\x03\x04 not a settings file");
    EXPECT_EQ(LoadSetup(*s, r, paths, message), LoadOutcome::kIncompatible);
    EXPECT_EQ(message, "Sorry, this setup file is incompatible:\n" + paths.settingsFile);
    EXPECT_EQ(test::ReadFileBytes(paths.settingsFile), "PK\x03\x04 not a settings file");

    InstallDefaultStations(*s, 1, 2);
    ASSERT_TRUE(SaveSettings(*s, paths.settingsFile));
    const std::string whole = test::ReadFileBytes(paths.settingsFile);
    // Half of a file that `SaveSettings` itself wrote, so only the missing tail makes it unusable.
    const std::string cut = whole.substr(0, whole.size() / 2);
    test::WriteFileBytes(paths.settingsFile, cut);
    message.clear();
    EXPECT_EQ(LoadSetup(*s, r, paths, message), LoadOutcome::kUnusable);
    EXPECT_NE(message.find(paths.settingsFile), std::string::npos) << message;
    EXPECT_EQ(test::ReadFileBytes(paths.settingsFile), cut);
}

// A save that fails partway reports the path and the system's reason, and the old file still holds
// the bytes of the last good save.
TEST_F(Session, FailedWriteSaysWhyAndKeepsTheOldFile) {
    InstallDefaultStations(*s, 1, 2);
    std::string message;
    ASSERT_TRUE(
        SaveSetup(*s, r, paths.settingsFile, paths.runStateFile, paths.programFile, message));
    const std::string before = test::ReadFileBytes(paths.settingsFile);
    s->Stations[0].Name = "edited";

    // A full disk: writes beyond a small size fail as they would on a full file system.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // With `SIGXFSZ` ignored, a write past the size limit fails with an error instead of ending
    // the test process. The old handler is put back afterwards.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 512 bytes is below what a save writes here, as the expected failure shows.
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved =
        SaveSetup(*s, r, paths.settingsFile, paths.runStateFile, paths.programFile, message);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    // `rfind` from position 0 returns 0 only when the message starts with this prefix.
    EXPECT_EQ(message.rfind("Can not save the settings to " + paths.settingsFile + ":\n", 0), 0u)
        << message;
    // "too large" comes from the system text for a write past the file-size limit.
    EXPECT_NE(message.find("too large"), std::string::npos) << message;
    EXPECT_EQ(test::ReadFileBytes(paths.settingsFile), before);

    // A folder that does not exist.
    const std::string gone = dir / "gone/Vemo2Ini.sup";
    // An empty run-state path saves the settings file alone; the missing folder is reported with
    // the system text.
    EXPECT_FALSE(SaveSetup(*s, r, gone, "", paths.programFile, message));
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

// Root ignores file modes, so the refusals below could not happen.
TEST_F(Session, ReadOnlyFileOrFolderIsNotReplaced) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "file modes do not hold root back";
    InstallDefaultStations(*s, 1, 2);
    std::string message;
    ASSERT_TRUE(SaveSetup(*s, r, paths.settingsFile, "", paths.programFile, message));
    const std::string before = test::ReadFileBytes(paths.settingsFile);
    s->Stations[0].Name = "edited";
    ::chmod(paths.settingsFile.c_str(), 0400);
    // A read-only settings file is not replaced, and the old bytes stay.
    EXPECT_FALSE(SaveSetup(*s, r, paths.settingsFile, "", paths.programFile, message));
    EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
    EXPECT_EQ(test::ReadFileBytes(paths.settingsFile), before);
    ::chmod(paths.settingsFile.c_str(), 0600);
    ::chmod(dir.path().c_str(), 0500);
    // A writable file in a folder without write permission also fails. The folder mode is restored
    // right after, so the checks and the removal of the temporary folder can still reach it.
    EXPECT_FALSE(SaveSetup(*s, r, paths.settingsFile, "", paths.programFile, message));
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
    EXPECT_EQ(test::ReadFileBytes(paths.settingsFile), before);
}

// Protocol 32 with result 0 gets the title "Sorry". For a streaming station, `kTestOk` gives
// "Server Ok." under "Success!", and any other number n gives "Error=n" under "Error!".
TEST_F(Session, TestMessagesOfTheStationKinds) {
    Station st;
    st.Protocol = 32;
    EXPECT_EQ(TestResultMessage(st, 0).title, "Sorry");
    st.Protocol = 0;
    EXPECT_EQ(TestResultMessage(st, kTestOk).text, "Server Ok.");
    EXPECT_EQ(TestResultMessage(st, kTestOk).title, "Success!");
    EXPECT_EQ(TestResultMessage(st, -2).text, "Error=-2");
    EXPECT_EQ(TestResultMessage(st, -2).title, "Error!");
}

// "Test" logs in as a source would: an accepting server is "Server Ok.", a refusing one and a
// closed port give the number of the failed step.
TEST(StationTest, LogsInToTheStreamingServerOfTheStation) {
    // An Icecast station is tested against local canned servers: one that accepts, one that
    // answers 401, and a port whose server is gone.
    Station st;
    st.Protocol = 0;  // Icecast
    st.Codec = 0;
    st.BitrateIndex = 7;
    st.SampleRate = 48000;
    st.Channels = 2;
    st.Password = "hackme";
    st.Mount = "live";
    test::CannedServer ok("HTTP/1.0 200 OK\r\n\r\n");
    st.Server = "127.0.0.1:" + std::to_string(ok.port());
    EXPECT_EQ(TestStreamingServer(st, 3000), kTestOk);
    ASSERT_FALSE(ok.Requests().empty());
    // The login request carries the station's mount.
    EXPECT_NE(ok.Requests()[0].find("/live"), std::string::npos) << ok.Requests()[0];

    test::CannedServer refused("HTTP/1.0 401 Unauthorized\r\n\r\n");
    st.Server = "127.0.0.1:" + std::to_string(refused.port());
    const int loginRefused = TestStreamingServer(st, 3000);
    EXPECT_NE(loginRefused, kTestOk);
    // The refused login's message shows the number that `TestStreamingServer` returned.
    EXPECT_EQ(TestResultMessage(st, loginRefused).text, "Error=" + std::to_string(loginRefused));

    int closedPort = 0;
    {
        // The canned server lives only inside the braces; its port is dialled after the block to
        // stand for a closed port.
        test::CannedServer gone("");
        closedPort = gone.port();
    }
    st.Server = "127.0.0.1:" + std::to_string(closedPort);
    EXPECT_NE(TestStreamingServer(st, 3000), kTestOk);
}

// The low-latency box lives in studio.ini beside the run state. Saving writes its key and keeps
// every other line (the web and SNMP sections share the file); a missing file is created
// private, and only when an option has left its default.
TEST_F(Session, StudioOptionsGoToStudioIniKeepingItsOtherLines) {
    InstallDefaultStations(*s, 1, 2);
    // The studio.ini path comes from the run-state path.
    const std::string ini = StudioIniPath(paths.runStateFile);
    std::string message;
    StudioOptions options;
    ASSERT_TRUE(SaveSetup(*s, r, paths.settingsFile, paths.runStateFile, paths.programFile, message,
                          &options))
        << message;
    // Default options write no studio.ini.
    EXPECT_FALSE(std::filesystem::exists(ini)) << "a save that changed nothing made a file";
    EXPECT_FALSE(LoadStudioOptions(paths.runStateFile).lowLatency);

    options.lowLatency = true;
    ASSERT_TRUE(SaveSetup(*s, r, paths.settingsFile, paths.runStateFile, paths.programFile, message,
                          &options))
        << message;
    // The whole file after the first save with the option set: one section, one key.
    EXPECT_EQ(test::ReadFileBytes(ini), "[Audio]\nLowLatency=1\n");
    EXPECT_EQ(std::filesystem::status(ini).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(LoadStudioOptions(paths.runStateFile).lowLatency);

    // Other programs' sections, comments and the mode's neighbours stay byte for byte.
    const std::string others =
        "; written by hand\n[Web]\nPort=8080\nPasswordHash=$argon2id$x\n[Audio]\n"
        "LowLatency=1\nOther=7\n[Snmp]\nEnabled=1\n";
    // Replaces the file with other sections, a comment and a neighbouring key, all of which must
    // survive the next save.
    test::WriteFileBytes(ini, others);
    options.lowLatency = false;
    ASSERT_TRUE(SaveSetup(*s, r, paths.settingsFile, paths.runStateFile, paths.programFile, message,
                          &options))
        << message;
    std::string expected = others;
    // 12 is the length of "LowLatency=1", so only that key's value changes in the expected text.
    expected.replace(expected.find("LowLatency=1"), 12, "LowLatency=0");
    EXPECT_EQ(test::ReadFileBytes(ini), expected);
    EXPECT_FALSE(LoadStudioOptions(paths.runStateFile).lowLatency);
    // "Save as" has no run state, and writes no studio.ini.
    options.lowLatency = true;
    // An empty run-state path means no studio.ini is written, so the file keeps its bytes even
    // though the option changed.
    ASSERT_TRUE(SaveSetup(*s, r, paths.settingsFile, "", paths.programFile, message, &options));
    EXPECT_EQ(test::ReadFileBytes(ini), expected);
}

}  // namespace
}  // namespace tavo::setup
