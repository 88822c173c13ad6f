/*
 * Turns the engine's blocks and the encoder's coded bytes into take files through a RecordWriter
 * that Configure picks for the format. A take opens once the record switch is on and the engine
 * has started, in either order, and each block saved adds one level byte. On stop, a take with
 * under one second of levels loses the file it created. A kept take is reported through
 * onTakeKept, and when the switch or a rollover ends it, the take counter advances.
 */
#include "recording/recorder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/file_ops.h"
#include "core/log.h"
#include "recording/level_scale.h"

namespace tavo::recording {
// A file counts only if TakeName rebuilds exactly its name part, so the digit count must match.
// Under "show", "show03.wav" gives 3 and "show123" gives 123, while "show3.wav" and "show007" give
// -1. Reading stops at 9 digits, so the number cannot overflow an int, and a tenth digit makes the
// name refused.
int TakeNumberOf(const char* file, const TakeNaming& naming) {
    const size_t nameLength = naming.name.size();
    if (std::strncmp(file, naming.name.c_str(), nameLength) != 0)
        return -1;
    const char* digits = file + nameLength;
    const char* end = digits;
    int number = 0;
    while (*end >= '0' && *end <= '9' && end - digits < 9) number = number * 10 + (*end++ - '0');
    if (end == digits || (*end != '\0' && *end != '.'))
        return -1;
    // "show3.wav" is no take of "show": its third take is "show03".
    TakeNaming take = naming;
    take.counter = number;
    return take.TakeName() == std::string(file, end) ? number : -1;
}

// Walks the sorted numbers upward from the counter until a gap. Example: counter 3 with
// show03.wav, show03.mp2, show04.wav and show07.wav gives [3, 3, 4, 7]; free goes 4, 4, 5, stops
// at 7 and returns 5. A folder that cannot be opened returns the counter.
int FirstFreeTakeNumber(const TakeNaming& naming) {
    DIR* dir = ::opendir(naming.folder.empty() ? "." : naming.folder.c_str());
    if (!dir)
        return naming.counter;
    std::vector<int> used;
    while (const dirent* e = ::readdir(dir)) {
        const int number = TakeNumberOf(e->d_name, naming);
        if (number >= naming.counter)
            used.push_back(number);
    }
    ::closedir(dir);
    std::sort(used.begin(), used.end());
    int free = naming.counter;
    for (int number : used) {
        if (number > free)
            break;
        free = number + 1;
    }
    return free;
}

std::string TakeNaming::TakeName() const {
    char number[16];
    std::snprintf(number, sizeof number, "%.2d", counter);
    return name + number;
}

// Example: "/takes/show.tvp" gives "/takes/" and "show"; "show.tvp" gives "./" and "show"; "a.tvp"
// is under 6 characters and gives "./" and "default".
TakeNaming ProjectNamingFromPath(const std::string& path) {
    TakeNaming n;
    n.folder.clear();
    n.name.clear();
    if (path.size() >= 6) {
        const size_t slash = path.rfind('/');
        const std::string rest = slash == std::string::npos ? path : path.substr(slash + 1);
        n.folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
        const size_t dot = rest.rfind('.');
        n.name = dot == std::string::npos ? rest : rest.substr(0, dot);
    }
    if (n.folder.empty())
        n.folder = "./";
    if (n.name.empty())
        n.name = "default";
    return n;
}

Recorder::Recorder(EncoderPath path) : path_(path), levels_(new uint8_t[kLevelHistoryCapacity]) {
    ClearLevels();
    Configure(config_);
}

Recorder::~Recorder() {
    CaptureStopped();
}

// config_ changes even when the writer stays, so BuffersPerSecond follows the new buffer size. A
// changed kind or format field first stops an open take, applying the one-second rule. streaming_
// is then handed to the new writer.
void Recorder::Configure(const RecorderConfig& config) {
    const int kind = WriterKind(config.writer);
    const bool formatChanged = !(config.writer.inputRate == config_.writer.inputRate &&
                                 config.writer.channels == config_.writer.channels &&
                                 config.writer.takeLimitBytes == config_.writer.takeLimitBytes &&
                                 config.writer.protocol == config_.writer.protocol &&
                                 config.writer.aacConfig == config_.writer.aacConfig);
    config_ = config;
    if (writer_ && kind == writerKind_ && !formatChanged)
        return;
    if (saving_)
        StopSaving();
    writer_ = CreateRecordWriter(config.writer, path_);
    writer_->SetStreaming(streaming_);
    writerKind_ = kind;
}

void Recorder::SetStreaming(bool on) {
    streaming_ = on;
    if (writer_)
        writer_->SetStreaming(on);
}

// One level byte is stored per engine buffer. Example: 9216 bytes at 2 channels is 1152 frames,
// and 48000 / 1152 gives 41 buffers per second after integer division. A buffer smaller than one
// frame gives 1.
int Recorder::BuffersPerSecond() const {
    // An engine buffer holds WAVEDATABUFFERSIZE bytes of 32-bit samples.
    const int frames = config_.WAVEDATABUFFERSIZE / (config_.writer.channels * 4);
    return frames > 0 ? config_.writer.inputRate / frames : 1;
}

int Recorder::RecordedSeconds() const {
    const int bps = BuffersPerSecond();
    return bps > 0 ? levelCount_ / bps : 0;
}

void Recorder::ClearLevels() {
    levelCount_ = 0;
    levels_[0] = kLevelHistoryEmpty;
}

// One byte per block up to capacity: at 41 buffers per second, 720000 bytes last about 17560
// seconds.
void Recorder::AppendLevel(const int32_t* block, int count) {
    if (levelCount_ < kLevelHistoryCapacity)
        levels_[static_cast<size_t>(levelCount_++)] = BlockLevelByte(block, count);
}

// If the name to open is not takeFile_ and the writer kind is not 0, the counter skips past take
// numbers already on disk. If it is takeFile_, capture restarted within the take, so the file
// reopens and the levels go on. A format mismatch retries once under the next free number. Only
// kCreated sets takeFile_, which StopSaving requires before deleting.
void Recorder::OpenTake() {
    if (!writer_ || saving_)
        return;
    if (WriterKind(config_.writer) != 0 && naming_.Base() + writer_->Extension() != takeFile_) {
        // A new take: a name that an earlier recording left on disk is passed over, so the
        // take never appends to (nor, when short, deletes) a file it did not create.
        const std::string taken = naming_.TakeName();
        const int free = FirstFreeTakeNumber(naming_);
        if (free != naming_.counter) {
            naming_.counter = free;
            ClearLevels();
            Log("take %s is an earlier recording, recording into %s", taken.c_str(),
                naming_.TakeName().c_str());
        }
    }
    OpenResult r = writer_->OpenFile(naming_.Base());
    if (r == OpenResult::kMismatch) {
        // Another format under this name: recording goes on under the next free name.
        const std::string refused = writer_->Path();
        ++naming_.counter;
        naming_.counter = FirstFreeTakeNumber(naming_);
        Log("take %s has another format, recording into %s%s", refused.c_str(),
            naming_.Base().c_str(), writer_->Extension());
        ClearLevels();
        r = writer_->OpenFile(naming_.Base());
    }
    if (r == OpenResult::kCreated)
        takeFile_ = writer_->Path();
    saving_ = r == OpenResult::kCreated || r == OpenResult::kAppended;
    if (r == OpenResult::kFailed)
        Log("take %s not opened", writer_->Path().c_str());
}

void Recorder::Start(const std::string&) {
    started_ = true;
    if (request_)
        OpenTake();
}

// A take with fewer levels than BuffersPerSecond (under one second) returns false and clears its
// levels; its file is deleted only if it is takeFile_. A kept take keeps its levels and takeFile_,
// so after CaptureStopped the next OpenTake appends to the same file. RecordOff and NextTake clear
// them.
bool Recorder::StopSaving() {
    if (!saving_)
        return false;
    saving_ = false;
    Log("Stop saving NrVuRec %d", levelCount_);
    writer_->CloseFile();
    const std::string path = writer_->Path();
    if (levelCount_ < BuffersPerSecond()) {
        // Only a file this take created goes.
        if (!path.empty() && path == takeFile_) {
            if (::unlink(path.c_str()) != 0)
                Log("delete %s failed", path.c_str());
            takeFile_.clear();
        } else if (!path.empty()) {
            Log("take %s kept: this take did not create it", path.c_str());
        }
        ClearLevels();
        return false;
    }
    if (onTakeKept) {
        KeptTake take;
        take.name = naming_.TakeName();
        take.path = path;
        take.levelCount = levelCount_;
        take.seconds = RecordedSeconds();
        onTakeKept(take);
    }
    return true;
}

void Recorder::NextTake(const char* why) {
    const std::string old = naming_.TakeName();
    StopSaving();
    ++naming_.counter;
    takeFile_.clear();
    ClearLevels();
    Log("take %s %s, recording goes on in %s", old.c_str(), why, naming_.TakeName().c_str());
    OpenTake();
}

// The limits are checked before writing, so the block that would overflow the file or the level
// history opens the next take. The writer gets every block even when no take is saving. A failed
// write ends the take without the block's level.
void Recorder::WriteBlock(const int32_t* block, int count) {
    if (!writer_)
        return;
    if (saving_ && (!writer_->Fits(count) || levelCount_ >= kLevelHistoryCapacity))
        NextTake(levelCount_ >= kLevelHistoryCapacity ? "holds the longest level history"
                                                      : "reached the size limit of its header");
    writer_->WriteBlock(block, count);
    if (saving_) {
        if (writer_->Failed()) {
            // The writer has closed the file with what reached the disk.
            StopSaving();
            return;
        }
        AppendLevel(block, count);
    } else if (request_ && WriterKind(config_.writer) == 0) {
        AppendLevel(block, count);
    }
}

void Recorder::WriteBytes(const uint8_t* bytes, size_t count) {
    if (writer_)
        writer_->WriteCoded(bytes, count);
}

bool Recorder::RecordFrame(const uint8_t* bytes, size_t count) {
    return writer_ && writer_->TakeFrame(bytes, count);
}

bool Recorder::RecordOn() {
    if (!writer_)
        return false;
    request_ = true;
    if (started_)
        OpenTake();
    return true;
}

// No take may be saving while one second of levels has gathered, as WriteBlock keeps them for
// writer kind 0. In that case the counter advances only if a file under the current take name
// exists.
void Recorder::RecordOff() {
    if (!request_)
        return;
    request_ = false;
    if (saving_) {
        if (StopSaving()) {
            ++naming_.counter;
            Log("bIsSaving RecFileIx %d", naming_.counter);
            LogText(naming_.TakeName());
        }
    } else if (levelCount_ >= BuffersPerSecond()) {
        const std::string path = naming_.Base() + writer_->Extension();
        if (PathExists(path)) {
            ++naming_.counter;
            Log("FileExists RecFileIx %d", naming_.counter);
            LogText(naming_.TakeName());
        } else {
            Log("not FileExists %d", naming_.counter);
            LogText(path);
        }
    }
    // The take is over: a take under this name again is a new one.
    takeFile_.clear();
    ClearLevels();
    Log("end %d", naming_.counter);
}

// request_ stays set, so the next Start reopens the take; with started_ false, RecordOn waits for
// it.
void Recorder::CaptureStopped() {
    StopSaving();
    started_ = false;
}

}  // namespace tavo::recording
