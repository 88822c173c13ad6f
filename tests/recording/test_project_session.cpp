#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "recording/project_session.h"
#include "support/captured_log.h"

namespace tavo::recording {
namespace {

class ProjectSessionTest : public test::CapturedLogTest {
  protected:
    void WriteProjectWithTakes(const std::string& path, std::vector<std::string> names,
                               uint32_t flags = 0, uint32_t bitrateWord = 0x10005) {
        ProjectFile p;
        p.flags = flags;
        p.bitrateWord = bitrateWord;
        p.takeCounter = static_cast<int32_t>(names.size());
        for (const std::string& n : names) {
            TakeRecord t;
            t.name = n;
            t.folder = dir_ + "/";
            t.comment = n == "b01" ? "the interview" : "";
            p.takes.push_back(t);
        }
        ASSERT_TRUE(WriteProject(path, p));
    }
    void WriteLevelFile(const std::string& path, const std::vector<uint32_t>& words) {
        std::vector<uint8_t> b = {'U', 'V', 'T', 'J'};
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
        WriteBytes(path, b);
    }
    std::string LastBox() const { return sink_.boxes.empty() ? "" : sink_.boxes.back().text; }
    TakeNaming naming_;
};

TEST(SplitProjectPath, FolderAndName) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    for (const Case c : {Case{"/srv/takes/show.tpr", "/srv/takes/", "show"},
                         Case{"/srv/takes/show", "/srv/takes/", "show"},
                         Case{"showtime.tpr", "./", "showtime"}, Case{"a.tpr", "./", "default"},
                         Case{"", "./", "default"}, Case{"/srv/x.y/show", "/srv/x.y/", "show"}}) {
        const FolderAndName f = SplitProjectPath(c.path);
        EXPECT_EQ(f.folder, c.folder) << c.path;
        EXPECT_EQ(f.name, c.name) << c.path;
    }
}

TEST_F(ProjectSessionTest, SetUpNewProjectAndTakes) {
    ProjectSession s(naming_);
    s.Setup("");
    EXPECT_EQ(naming_.folder, "./");
    EXPECT_EQ(naming_.TakeName(), "default00");
    EXPECT_NE(LogContents().find("prjdir=./,name=default"), std::string::npos);

    // A new project of an existing name starts empty: its old project file goes.
    const std::string project = Path("show.tpr");
    WriteProjectWithTakes(project, {"show00"});
    s.NewForRecording(Path("show"), 0x10007, false);
    EXPECT_FALSE(std::filesystem::exists(project));
    EXPECT_EQ(s.ProjectPath(), project);
    EXPECT_EQ(s.playing().name, "show00");

    // A take that stays is added, then refreshed when recorded on under the same name.
    KeptTake take{"show00", Path("show00.wav"), 82, 2};
    s.TakeStopped(take);
    take.levelCount = 123;
    s.TakeStopped(take);
    naming_.counter = 1;
    s.TakeStopped(KeptTake{"show01", Path("show01.wav"), 41, 1});
    ASSERT_EQ(s.project().takes.size(), 2u);
    EXPECT_EQ(s.project().takes[0].end, 123);
    const std::string log = LogContents();
    EXPECT_NE(log.find("AddRecorded Add 0"), std::string::npos);
    EXPECT_NE(log.find("AddRecorded Append 0"), std::string::npos);
    EXPECT_NE(log.find("AddRecorded Add 1"), std::string::npos);
    EXPECT_NE(log.find("WriteToStream begin 0 end 123 nrsec 2"), std::string::npos);

    // Opened again for recording: takes, counter and bit-rate index come back; the counter
    // names the take after the last one kept.
    TakeNaming other;
    ProjectSession again(other);
    int index = -1;
    ASSERT_TRUE(again.OpenForRecording(project, &index));
    EXPECT_EQ(index, 7);
    EXPECT_EQ(other.TakeName(), "show02");
    EXPECT_EQ(again.project().takes.size(), 2u);
}

TEST_F(ProjectSessionTest, RefusedProjectsLeaveTheOpenOneAlone) {
    ProjectSession s(naming_);
    s.Setup(Path("keep"));
    const std::string bad = Path("bad.tpr");
    WriteBytes(bad, {'J', 'T', 'P', 'X', 9, 0, 0, 0});
    const std::string newer = Path("newer.tpr");
    WriteBytes(newer, {'J', 'T', 'P', 'R', 10, 0, 0, 0});
    const std::string cut = Path("cut.tpr");
    std::vector<uint8_t> truncated = {
        'J', 'T', 'P', 'R', 9, 0, 0, 0, 0,    0,    1,    0,
        0,   0,   0,   0,   0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F};  // 2^28 takes
    WriteBytes(cut, truncated);
    const std::string coded = Path("coded.tpr");
    WriteProjectWithTakes(coded, {"c00"}, 1);
    struct Case {
        std::string path;
        bool forRecording;
        const char* message;
    };
    for (const Case& c :
         {Case{bad, true, "LoadProject Project Id"},
          Case{newer, true, "LoadProject Project Version"},
          Case{cut, true, "LoadProject Project Id"}, Case{bad, false, "LoadProject Project Id"},
          Case{coded, false, "Not a WAV project."}}) {
        sink_.boxes.clear();
        int index = 0;
        const bool ok =
            c.forRecording ? s.OpenForRecording(c.path, &index) : s.OpenForPlaying(c.path);
        EXPECT_FALSE(ok) << c.path;
        EXPECT_EQ(LastBox(), c.message) << c.path;
        EXPECT_EQ(s.RecordBaseName(), Path("keep"));
    }
    // A newer project still opens for playing.
    const std::string v10 = Path("v10.tpr");
    WriteProjectWithTakes(v10, {"a00", "b01"});
    std::vector<uint8_t> bytes = ReadBytes(v10);
    bytes[4] = 10;
    WriteBytes(v10, bytes);
    ASSERT_TRUE(s.OpenForPlaying(v10));
    EXPECT_EQ(s.PlayingAudioPath(1), Path("b01.wav"));
    EXPECT_EQ(s.ClipNames(), (std::vector<std::string>{"a00", "the interview"}));
}

TEST_F(ProjectSessionTest, TakeRangeFromItsLevelFile) {
    PlayRange r;
    // No level file: the whole audio.
    ASSERT_TRUE(ProjectSession::PrepareRangeFor(Path("none.jvu"), 5000, &r));
    EXPECT_EQ(r.length, 5000);
    EXPECT_TRUE(r.cuts.empty());
    // Version 3, four level bytes, multiple 2 (2205 samples per interval): range 1...10 with
    // a cut 3...5.
    WriteLevelFile(Path("t.jvu"), {3, 1, 10, 4, 0, 1, 3, 5, 0, 0x50505050, 2});
    ASSERT_TRUE(ProjectSession::PrepareRangeFor(Path("t.jvu"), 100000, &r));
    EXPECT_EQ(r.begin, 2205);
    EXPECT_EQ(r.length, (3 - 1 + 10 - 5) * 2205);
    ASSERT_EQ(r.cuts.size(), 1u);
    WriteLevelFile(Path("bad.jvu"), {});
    std::vector<uint8_t> wrong = ReadBytes(Path("t.jvu"));
    wrong[0] = 'X';
    WriteBytes(Path("bad.jvu"), wrong);
    EXPECT_FALSE(ProjectSession::PrepareRangeFor(Path("bad.jvu"), 100000, &r));
    EXPECT_EQ(LastBox(), "WavStartLoading Read Vu File header");
    ::mkdir(Path("dir.jvu").c_str(), 0700);
    EXPECT_FALSE(ProjectSession::PrepareRangeFor(Path("dir.jvu"), 100000, &r));
    EXPECT_EQ(LastBox(), "WavStartLoading Open Vu File");
}

// A full disk during the second take: that take is closed with a header for what reached the
// disk, the user is told once, and the first take and the project file stay as they were.
TEST_F(ProjectSessionTest, FullDiskKeepsEarlierTakesAndTheProject) {
    constexpr int kBlock = 2304;  // 1152 stereo frames
    std::vector<int32_t> block(kBlock, 0x10000000);
    RecorderConfig config;
    config.writer.recordType = kRecordWav16;
    config.writer.inputRate = 48000;
    config.writer.channels = 2;
    config.WAVEDATABUFFERSIZE = kBlock * 4;
    Recorder r;
    r.Configure(config);
    ProjectSession s(r.naming());
    s.NewForRecording(Path("show"), 0x10009, false);
    r.onTakeKept = [&](const KeptTake& t) { s.TakeStopped(t); };
    r.Start("");
    r.RecordOn();
    for (int i = 0; i < 60; ++i) r.WriteBlock(block.data(), kBlock);
    r.RecordOff();
    const std::vector<uint8_t> take0 = ReadBytes(Path("show00.wav"));
    const std::vector<uint8_t> project = ReadBytes(Path("show.tpr"));
    ASSERT_FALSE(project.empty());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{300000, 300000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        r.RecordOn();
        for (int i = 0; i < 200; ++i) r.WriteBlock(block.data(), kBlock);
        // The writer thread meets the error; the next block hears of it.
        r.writer()->WaitForDisk(10000);
        r.WriteBlock(block.data(), kBlock);
        const size_t boxes = sink_.boxes.size();
        r.RecordOff();
        ::_exit(!r.saving() && boxes == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(Path("show00.wav")), take0);
    const std::vector<uint8_t> take1 = ReadBytes(Path("show01.wav"));
    ASSERT_GT(take1.size(), 44u);
    EXPECT_LE(take1.size(), 300000u);
    EXPECT_EQ(take1[40] | (take1[41] << 8) | (take1[42] << 16),
              static_cast<int>(take1.size() - 44));
    // The project the child wrote (or failed to write) is whole: it reads back.
    JStreamFile in;
    ASSERT_TRUE(in.Open(Path("show.tpr"), true));
    ProjectFile p;
    ASSERT_EQ(ReadProject(in, &p, 0), ProjectRead::kOk);
    ASSERT_GE(p.takes.size(), 1u);
    EXPECT_EQ(p.takes[0].name, "show00");
}

// A second run of a project after a 5 s take: the project reopened, a new project of the same
// name, or the start-up that sets up the project from RecordBaseName. A take shorter than a
// second leaves the earlier take's file and entry as they were; a longer take gets a file and
// an entry of its own.
TEST_F(ProjectSessionTest, LaterRunsNeverWriteIntoAnEarlierTake) {
    constexpr int kBlock = 2304;  // 1152 stereo frames: 41 buffers a second at 48 kHz
    constexpr int kPerSecond = 41;
    const std::vector<int32_t> block(kBlock, 0x10000000);
    RecorderConfig config;
    config.writer.recordType = kRecordWav16;
    config.writer.inputRate = 48000;
    config.writer.channels = 2;
    config.WAVEDATABUFFERSIZE = kBlock * 4;
    auto record = [&](Recorder& r, int buffers) {
        r.RecordOn();
        r.Start("");
        for (int i = 0; i < buffers; ++i) r.WriteBlock(block.data(), kBlock);
        r.RecordOff();
    };
    enum class Again { kOpenProject, kNewProjectOfTheSameName, kStartUp };
    for (const Again again :
         {Again::kOpenProject, Again::kNewProjectOfTheSameName, Again::kStartUp}) {
        SCOPED_TRACE(static_cast<int>(again));
        std::filesystem::remove_all(Path("run"));
        std::filesystem::create_directory(Path("run"));
        const std::string base = Path("run/show");
        {
            Recorder r;
            r.Configure(config);
            ProjectSession s(r.naming());
            s.NewForRecording(base, 0x10009, false);
            r.onTakeKept = [&](const KeptTake& t) { s.TakeStopped(t); };
            record(r, 5 * kPerSecond);
        }
        const std::string project = base + ".tpr";
        const std::vector<uint8_t> take0 = ReadBytes(base + "00.wav");
        ASSERT_GT(take0.size(), 44u);
        {
            JStreamFile in;
            ASSERT_TRUE(in.Open(project, true));
            ProjectFile p;
            ASSERT_EQ(ReadProject(in, &p, 0), ProjectRead::kOk);
            // The counter stored names the next free take, not the one just kept.
            EXPECT_EQ(p.takeCounter, 1);
        }

        Recorder r;
        r.Configure(config);
        ProjectSession s(r.naming());
        r.onTakeKept = [&](const KeptTake& t) { s.TakeStopped(t); };
        int index = 0;
        switch (again) {
            case Again::kOpenProject:
                ASSERT_TRUE(s.OpenForRecording(project, &index));
                break;
            case Again::kNewProjectOfTheSameName:
                s.NewForRecording(base, 0x10009, false);
                break;
            case Again::kStartUp:
                s.Setup(base);
                ASSERT_TRUE(s.OpenForRecording(project, &index));
                break;
        }
        EXPECT_EQ(r.naming().TakeName(), "show01");
        record(r, kPerSecond / 2);  // 0.49 s
        EXPECT_EQ(ReadBytes(base + "00.wav"), take0);
        EXPECT_FALSE(std::filesystem::exists(base + "01.wav"));
        record(r, 2 * kPerSecond);
        EXPECT_EQ(ReadBytes(base + "00.wav"), take0);
        EXPECT_EQ(ReadBytes(base + "01.wav").size(), 44u + 2 * kPerSecond * kBlock * 2);

        JStreamFile in;
        ASSERT_TRUE(in.Open(project, true));
        ProjectFile p;
        ASSERT_EQ(ReadProject(in, &p, 0), ProjectRead::kOk);
        std::vector<std::pair<std::string, int>> entries;
        for (const TakeRecord& t : p.takes) entries.emplace_back(t.name, t.end);
        if (again == Again::kNewProjectOfTheSameName)
            EXPECT_EQ(entries, (std::vector<std::pair<std::string, int>>{{"show01", 82}}));
        else
            EXPECT_EQ(entries,
                      (std::vector<std::pair<std::string, int>>{{"show00", 205}, {"show01", 82}}));
        EXPECT_EQ(p.takeCounter, 2);
    }
}

// Files of older versions stored the counter of the take just kept; takes listed beyond the
// counter are passed over too.
TEST_F(ProjectSessionTest, OpenedProjectRecordsAfterEveryListedTake) {
    WriteProjectWithTakes(Path("old.tpr"), {"old00", "old03"});
    std::vector<uint8_t> bytes = ReadBytes(Path("old.tpr"));
    bytes[16] = 0;  // take counter 0
    WriteBytes(Path("old.tpr"), bytes);
    WriteBytes(Path("old04.wav"), {1});
    ProjectSession s(naming_);
    int index = 0;
    ASSERT_TRUE(s.OpenForRecording(Path("old.tpr"), &index));
    EXPECT_EQ(naming_.TakeName(), "old05");
}

// The project file cannot be written after takes were kept (a full disk; here the project's
// name is taken by a folder): the entries stay in memory, the user is told once, and the next
// write that succeeds puts them in the file.
TEST_F(ProjectSessionTest, TakesMissingFromTheProjectAreWrittenLater) {
    ProjectSession s(naming_);
    s.NewForRecording(Path("show"), 0x10009, false);
    std::vector<std::string> told;
    s.onNotSaved = [&](const std::string& text) { told.push_back(text); };
    std::filesystem::create_directories(Path("show.tpr/blocked"));
    s.TakeStopped(KeptTake{"show00", Path("show00.wav"), 82, 2});
    naming_.counter = 1;
    s.TakeStopped(KeptTake{"show01", Path("show01.wav"), 41, 1});
    EXPECT_TRUE(s.savePending());
    EXPECT_FALSE(s.SavePending());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("show00"), std::string::npos);
    EXPECT_TRUE(sink_.boxes.empty());
    EXPECT_NE(LogContents().find("show.tpr not written"), std::string::npos);

    std::filesystem::remove_all(Path("show.tpr"));
    EXPECT_TRUE(s.SavePending());
    EXPECT_FALSE(s.savePending());
    JStreamFile in;
    ASSERT_TRUE(in.Open(Path("show.tpr"), true));
    ProjectFile p;
    ASSERT_EQ(ReadProject(in, &p, 0), ProjectRead::kOk);
    ASSERT_EQ(p.takes.size(), 2u);
    EXPECT_EQ(p.takes[0].name, "show00");
    EXPECT_EQ(p.takes[1].name, "show01");
    EXPECT_EQ(p.takeCounter, 2);

    // A later failure is told again, once.
    std::filesystem::remove(Path("show.tpr"));
    std::filesystem::create_directories(Path("show.tpr/blocked"));
    naming_.counter = 2;
    s.TakeStopped(KeptTake{"show02", Path("show02.wav"), 41, 1});
    EXPECT_EQ(told.size(), 2u);
    // Opening another project leaves the missing entries named in the log.
    WriteProjectWithTakes(Path("other.tpr"), {"other00"});
    int index = 0;
    ASSERT_TRUE(s.OpenForRecording(Path("other.tpr"), &index));
    EXPECT_FALSE(s.savePending());
    EXPECT_NE(LogContents().find("missing from project " + Path("show.tpr") + ": show02"),
              std::string::npos);
}

}  // namespace
}  // namespace tavo::recording
