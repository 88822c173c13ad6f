#include "recording/project_session.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/file_ops.h"
#include "core/file_stream.h"
#include "core/log.h"

namespace tavo::recording {
FolderAndName SplitProjectPath(const std::string& path) {
    const TakeNaming n = ProjectNamingFromPath(path);
    return FolderAndName{n.folder, n.name};
}

ProjectSession::ProjectSession(TakeNaming& naming) : naming_(naming) {
    playing_ = FolderAndName{naming_.folder, naming_.name + "00"};
}

void ProjectSession::Setup(const std::string& recordBaseName) {
    SavePending();
    LeaveProject();
    Log("DirName=%s", recordBaseName.c_str());
    const std::string base = recordBaseName.empty() ? "./default" : recordBaseName;
    const FolderAndName split = SplitProjectPath(base);
    Log("prjdir=%s,name=%s", split.folder.c_str(), split.name.c_str());
    naming_.folder = split.folder;
    naming_.name = split.name;
    project_ = ProjectFile{};
    // Takes of an earlier run of this project stay as they are: numbering goes on after them.
    naming_.counter = NextFreeTake(0);
    playing_ = FolderAndName{naming_.folder, naming_.name + "00"};
}

void ProjectSession::NewForRecording(const std::string& path, uint32_t bitrateWord,
                                     bool codedTakes) {
    SavePending();
    LeaveProject();
    const FolderAndName split = SplitProjectPath(path);
    naming_.folder = split.folder;
    naming_.name = split.name;
    project_ = ProjectFile{};
    project_.bitrateWord = bitrateWord;
    project_.flags = codedTakes ? 1u : 0u;
    // A name used before keeps the takes on disk: the new project's first take follows them.
    naming_.counter = NextFreeTake(0);
    playing_ = FolderAndName{naming_.folder, naming_.name + "00"};
    // The empty take list deletes a project file of that name.
    WriteProjectFile();
}

bool ProjectSession::OpenForRecording(const std::string& path, int* bitrateIndex) {
    // Takes missing from the open project's file get one more try before anything is read (the
    // path may name the open project itself).
    SavePending();
    JStreamFile in;
    if (!in.Open(path, true))
        return false;
    ProjectFile p;
    const ProjectRead r = ReadProject(in, &p, kProjectVersion);
    if (r == ProjectRead::kBadMagic || r == ProjectRead::kTruncated) {
        ShowError("LoadProject Project Id");
        return false;
    }
    if (r == ProjectRead::kTooNew) {
        ShowError("LoadProject Project Version");
        return false;
    }
    // Read completely: only now does the open project change.
    LeaveProject();
    const FolderAndName split = SplitProjectPath(path);
    naming_.folder = split.folder;
    naming_.name = split.name;
    if (bitrateIndex)
        *bitrateIndex = static_cast<int>(p.bitrateWord & 0xFFFF);
    // The stored counter may name a take already recorded (files of older versions did): the
    // next take goes after every listed take and every take file on disk.
    int next = std::max(p.takeCounter, 0);
    for (const TakeRecord& t : p.takes)
        next = std::max(next, TakeNumberOf(t.name.c_str(), naming_) + 1);
    project_ = std::move(p);
    naming_.counter = NextFreeTake(next);
    playing_ = FolderAndName{naming_.folder, naming_.name + "00"};
    return true;
}

bool ProjectSession::OpenForPlaying(const std::string& path) {
    playingTakes_.clear();
    JStreamFile in;
    if (!in.Open(path, true))
        return false;
    ProjectFile p;
    const ProjectRead r = ReadProject(in, &p, 0);
    if (r != ProjectRead::kOk) {
        ShowError("LoadProject Project Id");
        return false;
    }
    if (p.flags & 1u) {
        ShowError("Not a WAV project.");
        return false;
    }
    Log("PrjLoadVersion=%d", static_cast<int>(p.version));
    Log("TimeMultiple %d", p.timeMultiple);
    playing_ = SplitProjectPath(path);
    playingTakes_ = std::move(p.takes);
    return true;
}

void ProjectSession::OpenFileForPlaying(const std::string& path) {
    playingTakes_.clear();
    playing_ = SplitProjectPath(path);
}

std::string ProjectSession::PlayingAudioPath(size_t index) const {
    if (index >= playingTakes_.size())
        return {};
    const TakeRecord& t = playingTakes_[index];
    return t.folder + t.name + ".wav";
}

std::vector<std::string> ProjectSession::ClipNames() const {
    std::vector<std::string> names;
    for (const TakeRecord& t : playingTakes_)
        names.push_back(t.comment.empty() ? t.name : t.comment);
    return names;
}

void ProjectSession::TakeStopped(const KeptTake& take) {
    std::vector<TakeRecord>& takes = project_.takes;
    if (!takes.empty() && takes.back().name == take.name) {
        TakeRecord& t = takes.back();
        t.duration = take.seconds;
        t.end = take.levelCount;
        Log("AddRecorded Append %d", static_cast<int>(takes.size() - 1));
    } else {
        TakeRecord t;
        t.name = take.name;
        t.folder = naming_.folder;
        t.end = take.levelCount;
        t.duration = take.seconds;
        takes.push_back(std::move(t));
        Log("AddRecorded Add %d", static_cast<int>(takes.size() - 1));
    }
    if (!WriteProjectFile()) {
        // The take is on disk: its entry waits in memory for the next write.
        const bool told = !unsavedTakes_.empty();
        if (std::find(unsavedTakes_.begin(), unsavedTakes_.end(), take.name) == unsavedTakes_.end())
            unsavedTakes_.push_back(take.name);
        if (!told && onNotSaved)
            onNotSaved("Take " + take.name + " is not in project " + ProjectPath() +
                       ": the project could not be saved. Saving is tried again.");
    }
}

int ProjectSession::NextFreeTake(int from) const {
    TakeNaming n = naming_;
    n.counter = from;
    // Each pass moves past one listed take at least, so the list bounds the passes.
    for (size_t pass = 0; pass <= project_.takes.size(); ++pass) {
        n.counter = FirstFreeTakeNumber(n);
        const std::string name = n.TakeName();
        if (std::none_of(project_.takes.begin(), project_.takes.end(),
                         [&](const TakeRecord& t) { return t.name == name; }))
            break;
        ++n.counter;
    }
    return n.counter;
}

bool ProjectSession::WriteProjectFile() {
    // The counter names the next take that is free: never the take just kept, whose file a
    // take of a later run would otherwise append to.
    project_.takeCounter = NextFreeTake(naming_.counter);
    int error = 0;
    if (!WriteProject(ProjectPath(), project_, &error)) {
        LogText("project " + ProjectPath() + " not written: " + SystemErrorText("error", error));
        return false;
    }
    if (!unsavedTakes_.empty()) {
        LogText("project " + ProjectPath() + " written with the takes it lacked");
        unsavedTakes_.clear();
    }
    return true;
}

bool ProjectSession::SavePending() {
    return unsavedTakes_.empty() || WriteProjectFile();
}

void ProjectSession::LeaveProject() {
    if (unsavedTakes_.empty())
        return;
    std::string names;
    for (const std::string& n : unsavedTakes_) names += (names.empty() ? "" : ", ") + n;
    LogText("takes kept on disk but missing from project " + ProjectPath() + ": " + names);
    unsavedTakes_.clear();
}

bool ProjectSession::PrepareRangeFor(const std::string& levelPath, int64_t audioLength,
                                     PlayRange* range) {
    *range = PlayRange{};
    if (!PathExists(levelPath)) {
        range->end = audioLength;
        range->length = audioLength;
        return audioLength > 0;
    }
    JStreamFile in;
    if (!in.Open(levelPath, true)) {
        ShowError("WavStartLoading Open Vu File");
        return false;
    }
    LevelFile level;
    if (ReadLevelFile(in, &level) != LevelRead::kOk) {
        ShowError("WavStartLoading Read Vu File header");
        return false;
    }
    *range = PrepareRange(level);
    // A range beyond the audio plays what is there.
    range->end = std::min(range->end, audioLength);
    return range->length > 0;
}

}  // namespace tavo::recording
