#include "recording/recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/log.h"
#include "recording/level_scale.h"

namespace tavo::recording {
namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A name of free take numbers is searched this far before giving up.
constexpr int kMaxTakeSearch = 10000;

}  // namespace

std::string TakeNaming::TakeName() const {
    char number[16];
    std::snprintf(number, sizeof number, "%.2d", counter);
    return name + number;
}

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

void Recorder::AppendLevel(const int32_t* block, int count) {
    if (levelCount_ < kLevelHistoryCapacity)
        levels_[static_cast<size_t>(levelCount_++)] = BlockLevelByte(block, count);
}

void Recorder::OpenTake() {
    if (!writer_ || saving_)
        return;
    OpenResult r = writer_->OpenFile(naming_.Base());
    if (r == OpenResult::kMismatch) {
        // Another format under this name: recording goes on under the next free name.
        const std::string refused = writer_->Path();
        const char* ext = writer_->Extension();
        for (int i = 0; i < kMaxTakeSearch && Exists(naming_.Base() + ext); ++i) ++naming_.counter;
        Log("take %s has another format, recording into %s%s", refused.c_str(),
            naming_.Base().c_str(), ext);
        ClearLevels();
        r = writer_->OpenFile(naming_.Base());
    }
    saving_ = r == OpenResult::kCreated || r == OpenResult::kAppended;
    if (r == OpenResult::kFailed)
        Log("take %s not opened", writer_->Path().c_str());
}

void Recorder::Start(const std::string&) {
    started_ = true;
    if (request_)
        OpenTake();
}

bool Recorder::StopSaving() {
    if (!saving_)
        return false;
    saving_ = false;
    Log("Stop saving NrVuRec %d", levelCount_);
    writer_->CloseFile();
    const std::string path = writer_->Path();
    if (levelCount_ < BuffersPerSecond()) {
        if (!path.empty() && ::unlink(path.c_str()) != 0)
            Log("delete %s failed", path.c_str());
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
    ClearLevels();
    Log("take %s %s, recording goes on in %s", old.c_str(), why, naming_.TakeName().c_str());
    OpenTake();
}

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
        if (Exists(path)) {
            ++naming_.counter;
            Log("FileExists RecFileIx %d", naming_.counter);
            LogText(naming_.TakeName());
        } else {
            Log("not FileExists %d", naming_.counter);
            LogText(path);
        }
    }
    ClearLevels();
    Log("end %d", naming_.counter);
}

void Recorder::CaptureStopped() {
    StopSaving();
    started_ = false;
}

}  // namespace tavo::recording
