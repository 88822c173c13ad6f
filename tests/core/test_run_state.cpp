/*
 * Checks saving and loading of the run-state file against files written byte by byte by
 * RunStateFileSpec, which shares no code with the loader. Loading fills two things: the RunState
 * and parts of the Settings passed in. Some fields are taken only under conditions the tests
 * probe: last-use times are matched to stations by server text, the audio device choice depends on
 * the audio path and AllowAudioIoChange, and the equaliser profile needs AllowEqProfileSelection.
 * The fixture, from CapturedLogTest, gives each test a folder for Path, a captured log and a box
 * sink. The log lines the loader writes serve as evidence of which branch ran.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/notice.h"
#include "core/settings_file.h"
#include "core/text.h"
#include "support/captured_log.h"

namespace tavo {
namespace {

// Writes run-state files byte by byte, independently of the code under test.
struct RunStateFileSpec {
    // One last-use record: the server text followed by five 16-bit time parts, written in the
    // order of the array.
    struct Entry {
        std::string server;
        std::array<uint16_t, 5> when;  // year, month, day, hour, minute
    };
    int32_t version = 16;
    std::string magic = "TSUS";
    int32_t selectedStation = 2;
    std::string eqProfile = "voice";
    std::string currentFile = "show.tsp";
    std::vector<Entry> entries;
    bool overrideCount = false;
    int32_t count = 0;
    int32_t chooserFlags = 7;
    std::string publicAddress = "192.0.2.99";
    int32_t asioFlag = 0;
    std::string driverName;
    int32_t inputDevice = 3;
    std::string inputName = "in";
    int32_t outputDevice = 4;
    std::string outputName = "out";
    std::string lastRecordBaseName = "/rec/base";
    bool stopAfterEntries = false;  // the file ends inside the last-use list

    // Starts with the four magic bytes and a 32-bit version, then adds each field only when the
    // version reaches that field's threshold, so a low version gives a file that lacks the later
    // fields. Numbers are little-endian. A text is a 32-bit count of UTF-16 units, the units, and
    // a 2-byte zero only when the count is nonzero: "in" gives 02 00 00 00 69 00 6E 00 00 00. A
    // rect is four 32-bit values base, base+1, base+2 and base+3.
    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> out(magic.begin(), magic.end());
        auto put = [&](int64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        auto text = [&](const std::string& t) {
            std::u16string w = Utf8ToUtf16(t);
            put(static_cast<int64_t>(w.size()), 4);
            if (w.empty())
                return;
            for (char16_t c : w) put(c, 2);
            put(0, 2);
        };
        auto rect = [&](int base) {
            for (int i = 0; i < 4; ++i) put(base + i, 4);
        };
        put(version, 4);
        if (version >= 1)
            put(11, 1), put(12, 1);
        if (version >= 2)
            put(selectedStation, 4);
        if (version >= 3)
            text(eqProfile);
        if (version >= 4)
            put(30, 4);
        if (version >= 5)
            put(15, 4);
        if (version >= 6)
            put(0x5A, 1);
        if (version >= 7)
            text(currentFile);
        if (version >= 8)
            put(0, 1);
        if (version >= 9)
            rect(100);
        if (version >= 10) {
            // overrideCount writes a count that differs from the entries that actually follow, so
            // the tests can give the loader a huge or negative count.
            put(overrideCount ? count : static_cast<int32_t>(entries.size()), 4);
            for (const Entry& e : entries) {
                text(e.server);
                for (uint16_t v : e.when) put(v, 2);
            }
            // Returning here ends the file where the loader still expects entries or the chooser
            // flags.
            if (stopAfterEntries)
                return out;
            put(chooserFlags, 4);
        }
        if (version >= 11)
            rect(200);
        if (version >= 12) {
            if (publicAddress.empty()) {
                put(0, 4);
            } else {
                put(static_cast<int64_t>(publicAddress.size() + 1), 4);
                out.insert(out.end(), publicAddress.begin(), publicAddress.end());
                out.push_back(0);
            }
        }
        if (version >= 15) {
            put(asioFlag, 4);
            // The driver name is present only when the flag is exactly 1, so the loader must read
            // the flag before it knows what follows.
            if (asioFlag == 1)
                text(driverName);
            put(inputDevice, 4);
            text(inputName);
            put(outputDevice, 4);
            text(outputName);
            rect(300);
        }
        if (version >= 16)
            text(lastRecordBaseName);
        return out;
    }
};

// Stations 0 and 1 differ only in letter case, so the tests can tell matching by index apart from
// matching by first hit.
Settings ThreeStations() {
    Settings s;
    s.StationCount = 3;
    s.Stations[0].Server = "a.example:5004";
    s.Stations[1].Server = "A.Example:5004";
    s.Stations[2].Server = "other:1";
    return s;
}

class RunStateTest : public test::CapturedLogTest {
  protected:
    void ClearLog() { std::filesystem::remove(dir_ + "/log.txt"); }
    // Matching a space before and CRLF after pins the text to a whole logged line body after its
    // tick, not to a fragment inside a longer line.
    bool Logged(const std::string& line) {
        return LogContents().find(" " + line + "\r\n") != std::string::npos;
    }
};

TEST_F(RunStateTest, SaveThenLoadGivesTheSameState) {
    Settings s = ThreeStations();
    s.AllowEqProfileSelection = 1;
    s.AllowAudioIoChange = 1;
    s.SelectedStation = 2;
    s.SelectedEqProfile = "talk";
    s.InputDevice = 1;
    s.InputDeviceName = "Mic \xC3\xA9";
    s.OutputDevice = 2;
    s.OutputDeviceName = "Phones";
    s.RecordBaseName = "/rec/show";
    s.Stations[1].LastUsed = {2024, 5, 3, 17, 9, 45, 30, 500};
    RunState r;
    r.DeviceInputGain = 9;
    r.DeviceOutputVolume = 8;
    r.DigitalGain = 33;
    r.OutputVolume = 4;
    r.reserved = 0x77;
    r.CurrentFile = "/elsewhere/show.tsp";
    r.StatusWindowOpen = 0;
    r.StationChooserRect = {10, 20, 300, 400};
    r.StationChooserFlags = 5;
    r.ClipChooserRect = {1, 2, 3, 4};
    r.PublicAddress = "198.51.100.7";
    r.AudioIoChooserRect = {5, 6, 7, 8};
    // "/elsewhere/show.tsp" is not inside the program's folder, so it is saved and read back
    // unchanged.
    ASSERT_TRUE(SaveRunState(s, r, Path("vemo2set.dat"), Path("bin/tavo-studio")));
    struct stat st {};
    ASSERT_EQ(::stat(Path("vemo2set.dat").c_str(), &st), 0);
    // Only the owner may read and write the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Settings loaded = ThreeStations();
    loaded.AllowEqProfileSelection = 1;
    loaded.AllowAudioIoChange = 1;
    RunState back;
    ASSERT_TRUE(LoadRunState(loaded, back, Path("vemo2set.dat")));
    RunState expected = r;
    // The loaded RunState carries the Settings' RecordBaseName as LastRecordBaseName, even though
    // r left that field empty.
    expected.LastRecordBaseName = "/rec/show";
    EXPECT_EQ(back, expected);
    EXPECT_EQ(loaded.SelectedStation, 2);
    EXPECT_EQ(loaded.SelectedEqProfile, "talk");
    EXPECT_EQ(loaded.InputDeviceName, s.InputDeviceName);
    EXPECT_EQ(loaded.OutputDevice, 2);
    // Only year, month, day, hour and minute are kept.
    EXPECT_EQ(loaded.Stations[1].LastUsed, (StationTime{2024, 5, 0, 17, 9, 45, 0, 0}));
    // Station 0 never got a time, and it comes back as the empty StationTime.
    EXPECT_EQ(loaded.Stations[0].LastUsed, StationTime{});

    // Without AllowEqProfileSelection the stored profile name is not taken.
    Settings keep = ThreeStations();
    keep.SelectedEqProfile = "keep";
    ASSERT_TRUE(LoadRunState(keep, back, Path("vemo2set.dat")));
    EXPECT_EQ(keep.SelectedEqProfile, "keep");
}

// An entry goes to the station at its own position in the file when the server text there matches
// without regard to case. Otherwise it goes to the first station that matches, and it is dropped
// when none does. Text that matches only as a prefix is not a match.
TEST_F(RunStateTest, LastUseEntriesPreferTheSameIndexThenTheFirstMatch) {
    RunStateFileSpec spec;
    spec.entries = {
        {"nomatch", {2001, 1, 1, 1, 1}},         // dropped
        {"a.example:5004", {2002, 2, 2, 2, 2}},  // same index 1 (case differs), not station 0
        {"OTHER:1", {2003, 3, 3, 3, 3}},         // same index 2
        {"A.EXAMPLE:5004", {2004, 4, 4, 4, 4}},  // index 3 is past the table: first match 0
        {"a.example:500", {2005, 5, 5, 5, 5}},   // shorter text: no station
    };
    WriteBytes(Path("rs.dat"), spec.Build());
    Settings s = ThreeStations();
    RunState r;
    ASSERT_TRUE(LoadRunState(s, r, Path("rs.dat")));
    EXPECT_EQ(s.Stations[0].LastUsed, (StationTime{2004, 4, 0, 4, 4, 4, 0, 0}));
    EXPECT_EQ(s.Stations[1].LastUsed, (StationTime{2002, 2, 0, 2, 2, 2, 0, 0}));
    EXPECT_EQ(s.Stations[2].LastUsed, (StationTime{2003, 3, 0, 3, 3, 3, 0, 0}));
    // Flags of 7 after the five entries show the reader consumed exactly the entries the count
    // announced.
    EXPECT_EQ(r.StationChooserFlags, 7);
}

TEST_F(RunStateTest, AudioIoChoiceIsTakenOnlyForTheCurrentAudioPath) {
    struct Case {
        int32_t iUseASIO;
        const char* driver;
        uint8_t allow;
        int32_t flagRead;
        const char* nameRead;
        bool taken;
    };
    // Going by these rows, the stored device choice is taken only with AllowAudioIoChange set.
    // iUseASIO 0 accepts only a stored flag of 0. iUseASIO 2 accepts only a flag of 1 with a
    // driver name equal to AsioDriverName.
    const Case cases[] = {
        {0, "", 1, 0, "", true},          {0, "", 0, 0, "", false},
        {0, "", 1, 1, "Drv", false},      {2, "Drv", 1, 1, "Drv", true},
        {2, "Drv", 1, 1, "Other", false}, {2, "Drv", 1, 0, "", false},
        {2, "Drv", 0, 1, "Drv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iUseASIO << "," << c.flagRead << "," << c.nameRead
                                        << ", allow " << int{c.allow});
        ClearLog();
        RunStateFileSpec spec;
        spec.asioFlag = c.flagRead;
        spec.driverName = c.nameRead;
        WriteBytes(Path("rs.dat"), spec.Build());
        Settings s;
        s.iUseASIO = c.iUseASIO;
        s.AsioDriverName = c.driver;
        s.AllowAudioIoChange = c.allow;
        s.InputDevice = 0;
        s.InputDeviceName = "keep";
        RunState r;
        ASSERT_TRUE(LoadRunState(s, r, Path("rs.dat")));
        EXPECT_EQ(s.InputDevice, c.taken ? 3 : 0);
        EXPECT_EQ(s.InputDeviceName, c.taken ? "in" : "keep");
        EXPECT_EQ(s.OutputDeviceName, c.taken ? "out" : "");
        // The rect and base name after the device fields are read whether or not the choice was
        // taken, so a refused choice still moves the reader past those fields.
        EXPECT_EQ(r.AudioIoChooserRect, (ChooserRect{300, 301, 302, 303}));
        EXPECT_EQ(r.LastRecordBaseName, "/rec/base");
        EXPECT_TRUE(Logged(std::to_string(c.iUseASIO)));
        // The loader logs the allow flag, the stored flag, and both driver names. The "3,in,4,out"
        // line appears only when the devices are applied.
        EXPECT_TRUE(Logged(Format("%d,%d,%s,%s", c.allow, c.flagRead, c.driver, c.nameRead)));
        EXPECT_EQ(Logged("3,in,4,out"), c.taken);
    }
}

TEST_F(RunStateTest, CurrentFileBelowTheProgramFolderIsStoredRelative) {
    const std::string program = "/opt/tavo/bin/tavo-studio";
    struct Case {
        std::string path;
        std::string stored;
    };
    // A path inside the program's folder loses that folder prefix. "/opt/tavo/bin2" shares the
    // prefix letters but not the folder, so it is kept whole, as are relative and empty paths. The
    // old/New dir name lines are logged only when a path was shortened.
    const Case cases[] = {
        {"/opt/tavo/bin/projects/show.tsp", "projects/show.tsp"},
        {"/opt/tavo/bin/show.tsp", "show.tsp"},
        {"/opt/tavo/bin2/show.tsp", "/opt/tavo/bin2/show.tsp"},
        {"/home/user/show.tsp", "/home/user/show.tsp"},
        {"relative/show.tsp", "relative/show.tsp"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ClearLog();
        Settings s;
        RunState r;
        r.CurrentFile = c.path;
        ASSERT_TRUE(SaveRunState(s, r, Path("rs.dat"), program));
        RunState back;
        ASSERT_TRUE(LoadRunState(s, back, Path("rs.dat")));
        EXPECT_EQ(back.CurrentFile, c.stored);
        bool shortened = c.stored != c.path;
        EXPECT_EQ(Logged("old dir name: " + c.path), shortened);
        EXPECT_EQ(Logged("New dir name: " + c.stored), shortened);
    }
}

// Saving under the .sup name and then loading the .dat name finds the old file, moves it to the
// .dat name and reads it.
TEST_F(RunStateTest, AnOldSupNameIsMovedIntoPlace) {
    Settings s;
    RunState r;
    r.DigitalGain = 11;
    ASSERT_TRUE(SaveRunState(s, r, Path("vemo2set.sup"), Path("tavo-studio")));
    RunState back;
    ASSERT_TRUE(LoadRunState(s, back, Path("vemo2set.dat")));
    EXPECT_EQ(back.DigitalGain, 11);
    EXPECT_TRUE(std::filesystem::exists(Path("vemo2set.dat")));
    EXPECT_FALSE(std::filesystem::exists(Path("vemo2set.sup")));
}

// A missing file and a file with the settings magic "TSUP" both make the load return false, leave
// the RunState untouched and show no box.
TEST_F(RunStateTest, MissingOrForeignFilesFailQuietly) {
    Settings s;
    RunState r;
    EXPECT_FALSE(LoadRunState(s, r, Path("vemo2set.dat")));
    RunStateFileSpec spec;
    spec.magic = "TSUP";
    WriteBytes(Path("vemo2set.dat"), spec.Build());
    EXPECT_FALSE(LoadRunState(s, r, Path("vemo2set.dat")));
    EXPECT_EQ(r, RunState{});
    EXPECT_TRUE(sink_.boxes.empty());
}

// A version-9 file ends after the station chooser rect. Everything up to that rect is read, and
// fields the file lacks keep a fresh RunState's values, such as flags 2 and an empty
// ClipChooserRect.
TEST_F(RunStateTest, OlderVersionsKeepTheFieldsTheyLack) {
    RunStateFileSpec spec;
    spec.version = 9;
    WriteBytes(Path("rs.dat"), spec.Build());
    Settings s;
    RunState r;
    ASSERT_TRUE(LoadRunState(s, r, Path("rs.dat")));
    EXPECT_EQ(s.SelectedStation, 2);
    EXPECT_EQ(r.CurrentFile, "show.tsp");
    EXPECT_EQ(r.StationChooserRect, (ChooserRect{100, 101, 102, 103}));
    EXPECT_EQ(r.StationChooserFlags, 2);
    EXPECT_EQ(r.ClipChooserRect, ChooserRect{});
    EXPECT_EQ(r.LastRecordBaseName, "");
}

// Three crafted files. The first announces 0x7FFFFFFF entries but holds one, and it must still
// load under two seconds, apply that entry, and count as success. The second has a count of -5,
// read as no entries, so flags 9 come next. The third has a 1000-byte address that is cut to
// kMaxPublicAddressBytes while the base name after it is still read.
TEST_F(RunStateTest, HostileCountsAndLongTextsAreBounded) {
    Settings s = ThreeStations();
    RunState r;

    RunStateFileSpec huge;
    huge.overrideCount = true;
    huge.count = 0x7FFFFFFF;
    huge.entries = {{"other:1", {2020, 1, 2, 3, 4}}};
    huge.stopAfterEntries = true;
    WriteBytes(Path("huge.dat"), huge.Build());
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(LoadRunState(s, r, Path("huge.dat")));  // a short file is not a failure
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(s.Stations[2].LastUsed.year, 2020);

    RunStateFileSpec negative;
    negative.overrideCount = true;
    negative.count = -5;
    negative.chooserFlags = 9;
    WriteBytes(Path("neg.dat"), negative.Build());
    ASSERT_TRUE(LoadRunState(s, r, Path("neg.dat")));
    EXPECT_EQ(r.StationChooserFlags, 9);

    RunStateFileSpec longAddress;
    longAddress.publicAddress = std::string(1000, 'x');
    WriteBytes(Path("long.dat"), longAddress.Build());
    ASSERT_TRUE(LoadRunState(s, r, Path("long.dat")));
    EXPECT_EQ(r.PublicAddress, std::string(kMaxPublicAddressBytes, 'x'));
    EXPECT_EQ(r.LastRecordBaseName, "/rec/base");
}

}  // namespace
}  // namespace tavo
