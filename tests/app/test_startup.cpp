/*
 * Tests startup helpers: the window geometry read from a size file and pulled onto the screen, the
 * fallback ring's repeat hours, and installing every subsystem with no window. It also tests the
 * Go to set-up command, which starts a separate program with the settings file and closes the
 * codec.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/commands.h"
#include "app/startup.h"
#include "app/window_proc.h"
#include "core/key_file.h"
#include "support/captured_log.h"
#include "support/stand_in_features.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using test::TempDir;

// Width is always 240. For example, x=5000 on a 1920-wide screen gives 1920-240=1680, and y=3000
// with height 200 on a 1080-high screen gives 1080-200=880. A height of 20 is raised to 80, a
// height of 900 falls back to 270 as with no entry, and the server view gives 80.
TEST(WindowGeometryTest, PositionIsPulledOntoTheScreenAndHeightBounded) {
    struct Case {
        std::string file;  // size file contents; empty: no file
        bool serverView;
        int screenW, screenH;
        int x, y, height;
        bool resizable;
    };
    const Case cases[] = {
        {"", false, 1920, 1080, 0, 0, 270, false},  // missing entries read as INT_MIN, clamped to 0
        {"[Size]\nSizeable=1\nHeight=200\n[Pos]\nx=100\ny=50\n", false, 1920, 1080, 100, 50, 200,
         true},
        {"[Size]\nHeight=200\n[Pos]\nx=5000\ny=3000\n", false, 1920, 1080, 1680, 880, 200, false},
        {"[Size]\nHeight=20\n[Pos]\nx=-40\ny=-1\n", false, 1920, 1080, 0, 0, 80, false},
        {"[Size]\nHeight=900\n", false, 1920, 1080, 0, 0, 270, false},
        {"[Size]\nHeight=200\n", true, 1920, 1080, 0, 0, 80, false},
        // Headless: the screen is unknown, only negative coordinates are corrected.
        {"[Pos]\nx=5000\ny=3000\n", false, 0, 0, 5000, 3000, 270, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case gets its own folder, so an empty file string really means no file.
        TempDir tmp;
        std::string path = tmp / "size.txt";
        if (!c.file.empty())
            test::WriteFileBytes(path, c.file);
        WindowGeometry g = LoadWindowGeometry(path, c.serverView, c.screenW, c.screenH);
        EXPECT_EQ(g.x, c.x);
        EXPECT_EQ(g.y, c.y);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.width, 240);
        EXPECT_EQ(g.resizable, c.resizable);
        // "Landscape" and "Big" are always written as 0.
        EXPECT_EQ(ReadKeyInt("Size", "Landscape", -1, path), 0);
        EXPECT_EQ(ReadKeyInt("Size", "Big", -1, path), 0);
    }
}

// Stored values 1 to 48 pass through unchanged. 0, 49, 59 and 60 all come out as 1, and 120 comes
// out as 2.
TEST(FallbackRingTest, RepeatHours) {
    const std::pair<int, int> cases[] = {{0, 1},   {1, 1},  {48, 48}, {49, 1},
                                         {120, 2}, {59, 1}, {60, 1}};
    for (const auto& [stored, hours] : cases)
        EXPECT_EQ(FallbackRepeatHours(stored), hours) << stored;
}

class InstallBuiltSubsystemsTest : public test::CapturedLogTest {};

// A fresh context has no window here, so every call that would open a dialog or press Play is
// expected to log a "no window" line instead.
TEST_F(InstallBuiltSubsystemsTest, EverySubsystemIsSetAndWithoutAWindowTheDialogsSaySo) {
    auto ctx = std::make_unique<AppContext>();
    InstallBuiltSubsystems(*ctx);
    const Features& f = ctx->features;
    EXPECT_TRUE(f.live && f.codecs && f.network && f.audio && f.monitor && f.recording &&
                f.streaming && f.stationList && f.screens);

    // Headless, the screens draw nothing; what would open a dialog or press Play logs why not.
    EXPECT_EQ(f.screens->ChooseStation(), -1);
    f.screens->InputOptions();
    f.screens->AudioIoChooser();
    WindowProc(*ctx, {WM_APP_PLAY_LOADED_FILE, 0, 0, {}});
    const std::string log = LogContents();
    for (const char* line : {"station chooser: no window", "input options: no window",
                             "audio I/O chooser: no window", "play loaded file: no window"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(GoToSetUpTest, StartsTheConfigurationProgramWithTheSettingsFileAndCloses) {
    TempDir tmp;
    std::string marker = tmp / "args.txt";
    std::string script = tmp / "tavo-studio-setup";
    // The script writes all its arguments, joined by spaces, into the marker file.
    test::WriteFileBytes(script, "#!/bin/sh\nprintf '%s' \"$*\" > '" + marker + "'\n");
    ::chmod(script.c_str(), 0700);

    // The first pass finds the script in the program folder; the second points at a folder that
    // does not exist.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present);
        auto ctx = std::make_unique<AppContext>();
        ctx->features = test::StandInFeatures();
        ctx->paths.programFolder = present ? tmp.path() : tmp / "nowhere/";
        ctx->paths.settingsFile = tmp / "my settings.sup";
        ctx->paths.runStateFile = tmp / "vemo2set.dat";
        ctx->paths.sizeFile = tmp / "size.txt";
        bool closed = false;
        ctx->loop.SetHandler([&](const platform::Message& m) {
            if (m.msg == WM_CLOSE)
                closed = true;
            WindowProc(*ctx, m);
        });
        ctx->loop.Post(WM_COMMAND, kCmdGoToSetUp);
        // The posted command must end the loop with a WM_CLOSE, and Run is then expected to return
        // 0.
        EXPECT_EQ(ctx->loop.Run(), 0);
        EXPECT_TRUE(closed);  // the codec closes whether or not the other program started
    }
    // The parameter is the settings file path as one argument.
    for (int i = 0; i < 100 && test::ReadFileBytes(marker).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(test::ReadFileBytes(marker), tmp / "my settings.sup");
}

}  // namespace
}  // namespace tavo
