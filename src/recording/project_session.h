#pragma once
// The project open for recording (its take list and kept values, the take naming of the
// recorder) and the project or file open for playing (its own folder, name and take list).
// The file operations behind the project menu commands; main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recording/project_file.h"
#include "recording/recorder.h"

namespace tavo::recording {

// A project path's folder and name ("./" and "default" for empty parts).
struct FolderAndName {
    std::string folder;
    std::string name;
    std::string ProjectPath() const { return folder + name + ".tpr"; }
};
FolderAndName SplitProjectPath(const std::string& path);

// A take of the playing side: its audio file and play range.
struct PreparedTake {
    std::string audioPath;
    int64_t audioLength = 0;
    PlayRange range;
};

class ProjectSession {
  public:
    // naming: the recorder's take naming, which the recording project drives.
    explicit ProjectSession(TakeNaming& naming);

    // Set-up from RecordBaseName; empty: "default" in the current folder.
    void Setup(const std::string& recordBaseName);
    // A new, empty project at path (an existing project file of that name is deleted).
    void NewForRecording(const std::string& path, uint32_t bitrateWord, bool codedTakes);
    // Reads the project at path; shows the message and keeps the open project on failure.
    // *bitrateIndex gets the project's bit-rate index.
    bool OpenForRecording(const std::string& path, int* bitrateIndex);
    // Reads the project at path for playing; its first take becomes the one to play.
    bool OpenForPlaying(const std::string& path);
    // A single file to play: the playing side names it, without a take list.
    void OpenFileForPlaying(const std::string& path);
    // A take that stayed: refreshes the last entry when it has the take's name, else adds one,
    // then writes the project file.
    void TakeStopped(const KeptTake& take);
    // Writes the project file with the take counter moved past every take it lists and every
    // take name on disk. A failure keeps the take list in memory for the next write and tells
    // the user once (onNotSaved) which kept takes the file lacks.
    bool WriteProjectFile();
    // Writes the project again when kept takes are missing from its file; true when none are.
    bool SavePending();
    bool savePending() const { return !unsavedTakes_.empty(); }

    // Told once when kept takes could not be written into the project file; the text names
    // them. May be called on the thread that stopped the take.
    std::function<void(const std::string& text)> onNotSaved;

    // The level file beside a take decides its play range; audioLength in frames.
    // False (after the message) when the level file does not open or is not one.
    static bool PrepareRangeFor(const std::string& levelPath, int64_t audioLength,
                                PlayRange* range);

    const ProjectFile& project() const { return project_; }
    std::string ProjectPath() const { return naming_.folder + naming_.name + ".tpr"; }
    std::string RecordBaseName() const { return naming_.folder + naming_.name; }
    const FolderAndName& playing() const { return playing_; }
    const std::vector<TakeRecord>& playingTakes() const { return playingTakes_; }
    // The audio file of a take on the playing side (WAV takes).
    std::string PlayingAudioPath(size_t index) const;
    // Names for the clip list: a take's comment when it has one, else its name.
    std::vector<std::string> ClipNames() const;
    void ClearPlaying() { playingTakes_.clear(); }

  private:
    // The first take number from `from` on that neither the take list nor a file on disk uses.
    int NextFreeTake(int from) const;
    // Before the open project is replaced: its missing takes get one more write, and what still
    // fails is named in the log.
    void LeaveProject();

    TakeNaming& naming_;
    ProjectFile project_;
    // Kept takes the project file lacks (its last write failed); the user has been told.
    std::vector<std::string> unsavedTakes_;
    FolderAndName playing_;
    std::vector<TakeRecord> playingTakes_;
};

}  // namespace tavo::recording
