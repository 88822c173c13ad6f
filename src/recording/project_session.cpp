#include "recording/project_session.h"

#include <sys/stat.h>

#include "core/file_stream.h"
#include "core/log.h"

namespace tavo::recording {
namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

FolderAndName SplitProjectPath(const std::string& path) {
    const TakeNaming n = ProjectNamingFromPath(path);
    return FolderAndName{n.folder, n.name};
}

ProjectSession::ProjectSession(TakeNaming& naming) : naming_(naming) {
    playing_ = FolderAndName{naming_.folder, naming_.name + "00"};
}

void ProjectSession::Setup(const std::string& recordBaseName) {
    Log("DirName=%s", recordBaseName.c_str());
    const std::string base = recordBaseName.empty() ? "./default" : recordBaseName;
    const FolderAndName split = SplitProjectPath(base);
    Log("prjdir=%s,name=%s", split.folder.c_str(), split.name.c_str());
    naming_.folder = split.folder;
    naming_.name = split.name;
    naming_.counter = 0;
    project_ = ProjectFile{};
    playing_ = FolderAndName{naming_.folder, naming_.name + "00"};
}

void ProjectSession::NewForRecording(const std::string& path, uint32_t bitrateWord,
                                     bool codedTakes) {
    const FolderAndName split = SplitProjectPath(path);
    naming_.folder = split.folder;
    naming_.name = split.name;
    naming_.counter = 0;
    project_ = ProjectFile{};
    project_.bitrateWord = bitrateWord;
    project_.flags = codedTakes ? 1u : 0u;
    playing_ = FolderAndName{naming_.folder, naming_.name + "00"};
    // The empty take list deletes a project file of that name.
    WriteProjectFile();
}

bool ProjectSession::OpenForRecording(const std::string& path, int* bitrateIndex) {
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
    const FolderAndName split = SplitProjectPath(path);
    naming_.folder = split.folder;
    naming_.name = split.name;
    naming_.counter = p.takeCounter;
    if (bitrateIndex)
        *bitrateIndex = static_cast<int>(p.bitrateWord & 0xFFFF);
    project_ = std::move(p);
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
    project_.takeCounter = naming_.counter;
    WriteProjectFile();
}

bool ProjectSession::WriteProjectFile() {
    project_.takeCounter = naming_.counter;
    if (!WriteProject(ProjectPath(), project_)) {
        Log("project %s not written", ProjectPath().c_str());
        return false;
    }
    return true;
}

bool ProjectSession::PrepareRangeFor(const std::string& levelPath, int64_t audioLength,
                                     PlayRange* range) {
    *range = PlayRange{};
    if (!Exists(levelPath)) {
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
