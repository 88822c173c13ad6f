#pragma once
// The project file (".tpr") with its take list, the level file (".jvu") of a take, and the
// play range of a take with its cuts. Readers take outside files: counts and lengths are
// checked against what the file holds before anything is read or allocated.
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_stream.h"

namespace tavo::recording {

constexpr uint32_t kProjectVersion = 9;
constexpr uint32_t kLevelFileVersion = 3;
constexpr uint32_t kMaxLevelBytes = 720000;

struct TakeRecord {
    std::string name;
    std::string folder;
    int32_t begin = 0;
    int32_t end = 0;
    int32_t third = 0;
    std::string comment;
    int32_t duration = 0;  // seconds; not stored
};

struct ProjectFile {
    uint32_t version = kProjectVersion;
    uint32_t bitrateWord = 1u << 16;
    uint32_t flags = 0;
    int32_t takeCounter = 0;
    std::vector<TakeRecord> takes;
    std::string note;
    int32_t value4 = 0;  // row 9: kept as read
    std::string text4a;
    std::string text4b;
    int32_t timeMultiple = 2;
    int32_t value9a = 0;  // row 11
    int64_t value9[3] = {0, 0, 0};
    int32_t value9b = 0;
};

enum class ProjectRead {
    kOk,
    kBadMagic,   // "LoadProject Project Id"
    kTooNew,     // "LoadProject Project Version" (only with a version limit)
    kTruncated,  // counts or lengths beyond the file
};

// maxVersion 0: no upper limit (opening for playing).
ProjectRead ReadProject(JStream& in, ProjectFile* out, uint32_t maxVersion);
// Writes version 9 to a temporary file and renames it over the project; an empty take list
// deletes the project file. False when the file could not be written (*error gets errno); no
// box is shown, the caller tells the user.
bool WriteProject(const std::string& path, const ProjectFile& project, int* error = nullptr);
// The bytes WriteProject writes.
void WriteProjectTo(JStream& out, const ProjectFile& project);

struct Cut {
    int64_t start = 0;
    int64_t end = 0;
    int32_t third = 0;
};

struct LevelFile {
    uint32_t version = 0;
    int32_t begin = 0;
    int32_t end = 0;
    uint32_t levelCount = 0;
    std::vector<Cut> cuts;  // in level intervals
    int32_t timeMultiple = 0;
};

enum class LevelRead {
    kOk,
    kBadMagic,   // "WavStartLoading Read Vu File header"
    kTruncated,  // counts beyond the file
};

LevelRead ReadLevelFile(JStream& in, LevelFile* out);

struct PlayRange {
    int64_t begin = 0;
    int64_t end = 0;
    int64_t length = 0;  // samples to play; 0 when nothing plays
    std::vector<Cut> cuts;
};

// One level interval in samples: 8820 >> m (0 for a multiple outside 0...31).
int64_t SamplesPerInterval(int32_t timeMultiple);
// The play range of a take from its level file's range and cuts (in level intervals).
PlayRange PrepareRange(const LevelFile& level);

}  // namespace tavo::recording
