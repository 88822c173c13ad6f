/*
 * Checks that ResolveSettingsPaths turns a command line and a PathEnvironment into the full set of
 * settings, state, log and station-list paths. The fixture builds program, home and current
 * folders under a temporary directory and points the environment at them. It also sends level-1
 * logging to a file, so tests can search the log for copy and folder-creation lines. The cases
 * cover an empty command line, which gives the per-user folder with one-time copies from the
 * current folder, a quoted .sup file, folder and relative arguments, and a program on a removable
 * drive. SettingsArgumentProblem and ConfigNameOf are checked on their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/log.h"
#include "core/settings_paths.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using test::TempDir;

class SettingsPathsTest : public ::testing::Test {
  protected:
    // The folders are made before env is filled in, so every path the resolver starts from already
    // exists; home and cwd end in a slash and the expected paths are built by appending to them.
    void SetUp() override {
        ::mkdir((tmp / "prog").c_str(), 0700);
        ::mkdir((tmp / "home").c_str(), 0700);
        ::mkdir((tmp / "cwd").c_str(), 0700);
        env.programFile = tmp / "prog/tavo-studio";
        env.userConfigHome = tmp / "home/";
        env.currentFolder = tmp / "cwd/";
        env.driveRoot = "/";
        // Logging goes to a file in tmp so LogText can find lines such as "first time copy";
        // TearDown sets the level back to 0 so later tests write no log here.
        LogConfig::SetLevel(1);
        LogConfig::SetPath(tmp / "log.txt");
    }
    void TearDown() override { LogConfig::SetLevel(0); }
    std::string LogText() { return test::ReadFileBytes(tmp / "log.txt"); }

    TempDir tmp;
    PathEnvironment env;
};

// An argument that is empty inside its quotes would name "/" as the settings folder.
TEST(SettingsArgument, EmptyOrBlankArgumentsAreRefused) {
    // Refused are an empty argument, quotes around nothing, and blanks or a tab inside or outside
    // quotes; a leading blank before a name (" b") and the bare folders "/" and "." are accepted.
    for (const char* bad : {"", "\"\"", " ", "\" \"", "\t"})
        EXPECT_NE(SettingsArgumentProblem(bad), "") << "[" << bad << "]";
    for (const char* good : {"a", "\"x.sup\"", " b", "/", "."})
        EXPECT_EQ(SettingsArgumentProblem(good), "") << "[" << good << "]";
}

TEST_F(SettingsPathsTest, EmptyCommandLineUsesPerUserFolderAndCopiesFirstTimeFiles) {
    // The source is spelled "VEMO2INI.SUP" but the copy lands as "Vemo2Ini.sup", so the resolver
    // must find the first-time file without regard to case.
    test::WriteFileBytes(tmp / "cwd/VEMO2INI.SUP", "TSUP");
    test::WriteFileBytes(tmp / "cwd/servers.txt", "list");
    SettingsPaths p = ResolveSettingsPaths("", env);
    std::string folder = tmp / "home/Tavo Vemo2/";
    EXPECT_EQ(p.settingsFolder, folder);
    EXPECT_EQ(p.settingsFile, folder + "Vemo2Ini.sup");
    EXPECT_EQ(p.runStateFile, folder + "vemo2set.dat");
    EXPECT_EQ(p.logFile, folder + "TavoLog.txt");
    EXPECT_EQ(p.eqPresetFile, folder + "Vemo2Ini.DARUR.ini");
    EXPECT_EQ(p.videoSdpFile, folder + "tavovideo.sdp");
    // The config name is the settings file's base name without ".sup", and the equalizer preset
    // file is built from it.
    EXPECT_EQ(p.configName, "Vemo2Ini");
    EXPECT_TRUE(p.settingsFolderIsCurrent);
    EXPECT_EQ(test::ReadFileBytes(p.settingsFile), "TSUP");
    EXPECT_EQ(test::ReadFileBytes(p.stationListFile), "list");
    EXPECT_NE(LogText().find("first time copy"), std::string::npos);
}

// Files already in the per-user folder are kept as they are, and no copy line is logged, even
// though the current folder holds different files of the same names.
TEST_F(SettingsPathsTest, FirstTimeCopyNeverOverwrites) {
    ::mkdir((tmp / "home/Tavo Vemo2").c_str(), 0700);
    test::WriteFileBytes(tmp / "home/Tavo Vemo2/Vemo2Ini.sup", "mine");
    test::WriteFileBytes(tmp / "home/Tavo Vemo2/servers.txt", "my list");
    test::WriteFileBytes(tmp / "cwd/vemo2ini.sup", "theirs");
    test::WriteFileBytes(tmp / "cwd/servers.txt", "their list");
    SettingsPaths p = ResolveSettingsPaths("", env);
    EXPECT_EQ(test::ReadFileBytes(p.settingsFile), "mine");
    EXPECT_EQ(test::ReadFileBytes(p.stationListFile), "my list");
    EXPECT_EQ(LogText().find("first time copy"), std::string::npos);
}

// For a quoted .sup path the settings file is that path itself. Run state, size, station list, log
// and video SDP go under <dir>/settings/<name>/, which the resolver creates and logs; the
// equalizer preset stays beside the .sup.
TEST_F(SettingsPathsTest, QuotedSupFileGetsPerFileFolder) {
    ::mkdir((tmp / "cfg").c_str(), 0700);
    std::string sup = tmp / "cfg/studio.sup";
    SettingsPaths p = ResolveSettingsPaths("\"" + sup + "\"", env);
    std::string perFile = tmp / "cfg/settings/studio/";
    EXPECT_TRUE(p.supFileGiven);
    EXPECT_EQ(p.settingsFile, sup);
    EXPECT_EQ(p.runStateFile, perFile + "vemo2set.dat");
    EXPECT_EQ(p.sizeFile, perFile + "size.txt");
    EXPECT_EQ(p.stationListFile, perFile + "servers.txt");
    EXPECT_EQ(p.logFile, perFile + "TavoLog.txt");
    EXPECT_EQ(p.configFolder, perFile);
    EXPECT_EQ(p.configName, "studio");
    EXPECT_EQ(p.eqPresetFile, tmp / "cfg/studio.DARUR.ini");
    EXPECT_EQ(p.videoSdpFile, perFile + "tavovideo.sdp");
    struct stat st {};
    EXPECT_EQ(::stat(perFile.c_str(), &st), 0);
    EXPECT_NE(LogText().find("CreateDirectory=" + perFile), std::string::npos);
}

TEST_F(SettingsPathsTest, CommandLineCases) {
    struct Case {
        std::string commandLine;
        std::string settingsFolder;  // relative to tmp
        std::string settingsFile;
    };
    // With cwd at tmp/cwd, "../h" resolves to tmp/h/. A .sup argument changes only the settings
    // file, so the settings folder stays the per-user one.
    const Case cases[] = {
        // A folder without trailing slash: the slash is added.
        {tmp / "folder", tmp / "folder/", tmp / "folder/Vemo2Ini.sup"},
        {"\"" + (tmp / "folder2") + "\"", tmp / "folder2/", tmp / "folder2/Vemo2Ini.sup"},
        // The ".sup" ending is matched without regard to case. Relative paths are taken from
        // the folder the program was started in, "." and ".." by name.
        {"alt.SUP", tmp / "home/Tavo Vemo2/", tmp / "cwd/alt.SUP"},
        {"\"sub/../alt.sup\"", tmp / "home/Tavo Vemo2/", tmp / "cwd/alt.sup"},
        {"f", tmp / "cwd/f/", tmp / "cwd/f/Vemo2Ini.sup"},
        {"./g/", tmp / "cwd/g/", tmp / "cwd/g/Vemo2Ini.sup"},
        {"../h", tmp / "h/", tmp / "h/Vemo2Ini.sup"},
    };
    // All cases share one env; SCOPED_TRACE tags each failure with its command line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        SettingsPaths p = ResolveSettingsPaths(c.commandLine, env);
        EXPECT_EQ(p.settingsFolder, c.settingsFolder);
        EXPECT_EQ(p.settingsFile, c.settingsFile);
    }
}

// On a removable drive with no command line, everything sits in the program file's folder,
// tmp/prog/ after dropping "tavo-studio", and the folder is not marked as current.
TEST_F(SettingsPathsTest, RemovableDriveWithoutCommandLineKeepsEverythingBesideTheProgram) {
    env.programOnRemovableDrive = true;
    SettingsPaths p = ResolveSettingsPaths("", env);
    std::string prog = tmp / "prog/";
    EXPECT_EQ(p.settingsFolder, prog);
    EXPECT_EQ(p.settingsFile, prog + "Vemo2Ini.sup");
    EXPECT_EQ(p.logFile, prog + "TavoLog.txt");
    EXPECT_FALSE(p.settingsFolderIsCurrent);

    // With a command line the per-user rules apply even on a removable drive.
    SettingsPaths q = ResolveSettingsPaths(tmp / "other", env);
    EXPECT_EQ(q.settingsFolder, tmp / "other/");
}

TEST(ConfigNameTest, BaseNameBetweenLastSlashAndLastDot) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b/studio.sup", "studio"},
        {"/a/b.c/studio", "studio"},
        {"/x/my.file.sup", "my.file"},
        {"a.s", ""},
        {"/ab", ""},
        {"", ""},
    };
    // "/a/b.c/studio" gives "studio" because the dot lies before the last slash; "a.s" has no
    // slash and "/ab" has no dot, so both give "".
    for (const auto& [path, name] : cases) EXPECT_EQ(ConfigNameOf(path), name) << path;
}

}  // namespace
}  // namespace tavo
