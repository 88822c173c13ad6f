#include "recording/record_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codecs/adapter.h"
#include "codecs/main_encoder.h"
#include "core/log.h"

namespace tavo::recording {
namespace {

// Largest engine block: 64 KiB of 32-bit samples, as 24-bit file samples.
constexpr size_t kMaxBlockSamples = 65536 / 4;
constexpr uint64_t kPatchSeconds = 10;

bool StatSize(const std::string& path, uint64_t* size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool PwriteAll(int fd, const void* bytes, size_t count, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

const char* RecordExtension(int recordType, int encoderType) {
    if (recordType != kRecordEncoded)
        return ".wav";
    switch (encoderType) {
        case codecs::kMp2:
            return ".mp2";
        case codecs::kG722:
            return ".g722";
        case codecs::kL16:
        case codecs::kL24:
        case codecs::kUlcc:
        case codecs::kUlcc24:
        case codecs::kUlccSpch:
            return ".wav";
        default:
            return ".aac";
    }
}

int PcmBitsForEncodedType(int encoderType) {
    switch (encoderType) {
        case codecs::kL16:
        case codecs::kUlcc:
        case codecs::kUlccSpch:
            return 16;
        case codecs::kL24:
        case codecs::kUlcc24:
            return 24;
        default:
            return 0;
    }
}

namespace {

int WavBits(const WriterFormat& f) {
    if (f.recordType == kRecordEncoded)
        return PcmBitsForEncodedType(f.encoderType);
    if (f.spdifInput || f.recordType == kRecordWav24)
        return 24;
    return 16;
}

}  // namespace

int WriterKind(const WriterFormat& f) {
    if (f.recordType == kRecordStreamOnly)
        return 0;
    if (f.recordType == kRecordEncoded && PcmBitsForEncodedType(f.encoderType) == 0)
        return 1000 + f.encoderType;
    return WavBits(f);
}

std::unique_ptr<RecordWriter> CreateRecordWriter(const WriterFormat& f, EncoderPath path) {
    const int kind = WriterKind(f);
    if (kind == 0)
        return std::make_unique<StreamOnlyWriter>(path);
    if (kind >= 1000)
        return std::make_unique<EncodedRecordWriter>(f, path);
    WavFormat wav;
    wav.channels = f.channels == 2 ? 2 : 1;
    wav.sampleRate = f.inputRate;
    wav.bits = kind;
    return std::make_unique<WavRecordWriter>(wav, path, f.takeLimitBytes);
}

void StreamOnlyWriter::WriteBlock(const int32_t* block, int count) {
    if (path_.feed && streaming_)
        path_.feed->Feed(block, count);
}

// ---- WAV takes ----

WavRecordWriter::WavRecordWriter(const WavFormat& format, EncoderPath path, uint64_t limit)
    : format_(format),
      path_(path),
      limit_(std::min(limit, kWavMaxFileBytes)),
      patchInterval_(kPatchSeconds * static_cast<uint64_t>(format.sampleRate) *
                     static_cast<uint64_t>(format.BlockAlign())),
      convert_(new uint8_t[kMaxBlockSamples * 3]) {}

WavRecordWriter::~WavRecordWriter() {
    CloseFile();
}

OpenResult WavRecordWriter::OpenFile(const std::string& base) {
    const std::string path = base + ".wav";
    if (open_) {
        LogText(path_name_ + " : File is open");
        CloseFile();
    }
    failed_ = false;
    path_name_ = path;
    sincePatch_ = 0;
    uint64_t size = 0;
    if (!StatSize(path, &size)) {
        if (!file_.Open(path, false))
            return OpenResult::kFailed;
        uint8_t header[kWavHeaderBytes];
        BuildWavHeader(format_, 0, header);
        file_.Write(header, sizeof header);
        if (!file_.Good()) {
            file_.Close();
            return OpenResult::kFailed;
        }
        fileBytes_ = kWavHeaderBytes;
        dataSizeOffset_ = 40;
        open_ = true;
        return OpenResult::kCreated;
    }
    // Appending is only safe onto a take of the same format whose data runs to the end.
    JStreamFile probe;
    if (!probe.OpenWithParameters(path, O_RDONLY | O_CLOEXEC, 0))
        return OpenResult::kFailed;
    WavLayout layout;
    const int fd = probe.Handle();
    const WavWalk walk = WalkWav(
        [fd](uint64_t offset, void* out, size_t len) {
            return ::pread(fd, out, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
        },
        size, &layout);
    probe.Close();
    if (walk != WavWalk::kOk || !(layout.format == format_) || !layout.dataIsLast ||
        layout.dataOffset + layout.dataBytes != size || layout.dataOffset < 8)
        return OpenResult::kMismatch;
    if (!file_.OpenAppend(path))
        return OpenResult::kFailed;
    fileBytes_ = size;
    dataSizeOffset_ = layout.dataOffset - 4;
    open_ = true;
    return OpenResult::kAppended;
}

bool WavRecordWriter::Fits(int count) const {
    const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(format_.bits / 8);
    return !open_ || fileBytes_ + bytes <= limit_;
}

void WavRecordWriter::AppendBytes(const uint8_t* bytes, size_t count) {
    if (!open_ || count == 0)
        return;
    file_.Write(bytes, count);
    if (!file_.Good()) {
        // The stream has told the user; the take keeps what reached the disk.
        failed_ = true;
        CloseFile();
        return;
    }
    fileBytes_ += count;
    sincePatch_ += count;
    if (sincePatch_ >= patchInterval_) {
        sincePatch_ = 0;
        PatchSizes();
    }
}

void WavRecordWriter::WriteRaw(const uint8_t* bytes, size_t count) {
    AppendBytes(bytes, count);
}

void WavRecordWriter::WriteBlock(const int32_t* block, int count) {
    if (path_.feed && streaming_)
        path_.feed->Feed(block, count);
    if (!open_)
        return;
    const int n = std::min<int>(count, static_cast<int>(kMaxBlockSamples));
    const size_t bytes = format_.bits == 24 ? ConvertTo24(block, n, convert_.get())
                                            : ConvertTo16(block, n, convert_.get());
    AppendBytes(convert_.get(), bytes);
}

void WavRecordWriter::PatchSizes() {
    const int fd = file_.Handle();
    if (fd < 0)
        return;
    uint8_t v[4];
    Put32(v, static_cast<uint32_t>(std::min(fileBytes_, kWavMaxFileBytes) - 8));
    PwriteAll(fd, v, 4, 4);
    Put32(v, static_cast<uint32_t>(fileBytes_ - (dataSizeOffset_ + 4)));
    PwriteAll(fd, v, 4, dataSizeOffset_);
}

void WavRecordWriter::CloseFile() {
    if (!open_)
        return;
    open_ = false;
    const int fd = file_.Handle();
    if (fd >= 0) {
        // After a failed write the file may end inside a frame: the header covers whole
        // frames only.
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= 0) {
            const uint64_t data =
                static_cast<uint64_t>(end) -
                std::min<uint64_t>(static_cast<uint64_t>(end), dataSizeOffset_ + 4);
            const uint64_t whole = data - data % static_cast<uint64_t>(format_.BlockAlign());
            fileBytes_ = dataSizeOffset_ + 4 + whole;
            if (fileBytes_ != static_cast<uint64_t>(end) &&
                ::ftruncate(fd, static_cast<off_t>(fileBytes_)) != 0)
                Log("ftruncate %s: %d", path_name_.c_str(), errno);
        }
        PatchSizes();
    }
    file_.Close();
}

// ---- coded takes ----

namespace {

bool IsAacType(int type) {
    switch (type) {
        case codecs::kAacLdOld:
        case codecs::kAacLc:
        case codecs::kAacHe:
        case codecs::kAacHeV2:
        case codecs::kHqSbr:
        case codecs::kAacHeRef:
        case codecs::kAacHeV2Ref:
        case codecs::kAacRef:
        case codecs::kFdkAacLc:
        case codecs::kFdkAacLd:
        case codecs::kFdkAacEld:
            return true;
        default:
            return false;
    }
}

constexpr size_t kStageBytes = 8192;

}  // namespace

EncodedRecordWriter::EncodedRecordWriter(const WriterFormat& format, EncoderPath path)
    : path_(path), extension_(RecordExtension(kRecordEncoded, format.encoderType)) {
    if (codecs::IsSipKind(format.protocol) && IsAacType(format.encoderType)) {
        adts_ = AdtsFromConfigText(format.aacConfig, &adtsParameters_);
        if (adts_)
            stage_.reset(new uint8_t[kStageBytes]);
        else
            Log("AAC of config %s has no ADTS form: the take holds the call's payloads",
                format.aacConfig.c_str());
    }
}

bool EncodedRecordWriter::TakeFrame(const uint8_t* bytes, size_t count) {
    if (!adts_)
        return false;
    if (!open_ || count <= codecs::kAuHeaderSectionBytes)
        return true;
    const uint8_t* au = bytes + codecs::kAuHeaderSectionBytes;
    const size_t auBytes = count - codecs::kAuHeaderSectionBytes;
    uint8_t header[kAdtsHeaderBytes];
    if (!BuildAdtsHeader(adtsParameters_, auBytes, header))
        return true;
    auto stage = [this](const uint8_t* p, size_t n) {
        while (n > 0 && open_) {
            const size_t take = std::min(kStageBytes - staged_, n);
            std::memcpy(stage_.get() + staged_, p, take);
            staged_ += take;
            p += take;
            n -= take;
            if (staged_ == kStageBytes)
                FlushStage();
        }
    };
    stage(header, sizeof header);
    stage(au, auBytes);
    return true;
}

void EncodedRecordWriter::FlushStage() {
    const size_t n = staged_;
    staged_ = 0;
    WriteCoded(stage_.get(), n);
}

EncodedRecordWriter::~EncodedRecordWriter() {
    CloseFile();
}

OpenResult EncodedRecordWriter::OpenFile(const std::string& base) {
    const std::string path = base + extension_;
    if (open_) {
        LogText(path_name_ + " : File is open");
        CloseFile();
    }
    failed_ = false;
    path_name_ = path;
    uint64_t size = 0;
    const bool existed = StatSize(path, &size);
    if (!file_.OpenAppendOrCreate(path))
        return OpenResult::kFailed;
    open_ = true;
    staged_ = 0;
    if (path_.handOff)
        path_.handOff->StartSaving();
    return existed ? OpenResult::kAppended : OpenResult::kCreated;
}

void EncodedRecordWriter::WriteBlock(const int32_t* block, int count) {
    if (path_.feed)
        path_.feed->Feed(block, count);
}

void EncodedRecordWriter::WriteCoded(const uint8_t* bytes, size_t count) {
    if (!open_ || count == 0)
        return;
    file_.Write(bytes, count);
    if (!file_.Good()) {
        failed_ = true;
        open_ = false;
        if (path_.handOff && path_.handOff->saving())
            path_.handOff->StopSaving();
        file_.Close();
    }
}

void EncodedRecordWriter::CloseFile() {
    if (!open_)
        return;
    if (adts_ && staged_ > 0)
        FlushStage();
    // The stage's remainder comes back through WriteCoded while the file is still open.
    if (path_.handOff && path_.handOff->saving())
        path_.handOff->StopSaving();
    open_ = false;
    file_.Close();
}

}  // namespace tavo::recording
