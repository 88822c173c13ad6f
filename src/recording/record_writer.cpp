#include "recording/record_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codecs/adapter.h"
#include "codecs/main_encoder.h"
#include "core/log.h"
#include "recording/take_files.h"

namespace tavo::recording {
namespace {

// Largest engine block: 64 KiB of 32-bit samples, as 24-bit file samples.
constexpr size_t kMaxBlockSamples = 65536 / 4;
constexpr uint64_t kPatchSeconds = 10;
// Room for one AAC access unit with its ADTS header.
constexpr size_t kAdtsFrameBytes = 8192;

bool StatSize(const std::string& path, uint64_t* size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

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

bool IsOpusType(int type) {
    return type == codecs::kOpusLowDelay || type == codecs::kOpusVoice ||
           type == codecs::kOpusAudio;
}

// The AAC of a SIP call comes as raw access units: recorded in ADTS when its configuration
// has an ADTS form.
bool SipAacWithoutAdts(const WriterFormat& f) {
    if (!IsAacType(f.encoderType) || !IsSipKind(f.protocol))
        return false;
    AdtsParameters p;
    return !AdtsFromConfigText(f.aacConfig, &p);
}

// Others may read a take while it is recorded, but no other of our programs may take it whole
// (the file player's exclusive lock). A box says why a take could not be opened, as every file
// open does.
int LockedTakeFile(const std::string& path, int fd) {
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = -1;
    }
    if (fd < 0)
        ShowSystemError("Cannot open file : " + path, errno);
    return fd;
}

int CreateTakeFile(const std::string& path) {
    // Read and write: the writer thread reads back what it patches (the FLAC length).
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int locked = LockedTakeFile(path, fd);
    if (fd >= 0 && locked < 0)
        ::unlink(path.c_str());
    return locked;
}

int OpenTakeForAppend(const std::string& path) {
    const int fd = LockedTakeFile(path, ::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd >= 0 && ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The take's file: created when the name is free (kCreated), else the existing file opened
// for appending (kAppended) when `appendable(fd, size, &dataOffset)` accepts it, then handed to
// the writer thread. A file the writer thread is still finishing is never continued. `*size` is
// the file's size at the start (0 when created).
template <class Appendable>
OpenResult StartTake(const std::string& path, TakeQueue& queue, Appendable appendable,
                     uint64_t* size) {
    TakeStart start;
    int fd = -1;
    *size = 0;
    if (!StatSize(path, size)) {
        *size = 0;
        fd = CreateTakeFile(path);
        if (fd < 0)
            return OpenResult::kFailed;
    } else {
        if (!queue.Idle()) {
            Log("take %s is still being written: not continued", path.c_str());
            return OpenResult::kMismatch;
        }
        fd = OpenTakeForAppend(path);
        if (fd < 0)
            return OpenResult::kFailed;
        uint64_t dataOffset = 0;
        if (!appendable(fd, *size, &dataOffset)) {
            ::close(fd);
            return OpenResult::kMismatch;
        }
        start.created = false;
        start.fileBytes = *size;
        start.dataOffset = dataOffset;
    }
    if (!queue.Begin(fd, start, path)) {
        ::close(fd);
        if (start.created)
            ::unlink(path.c_str());
        Log("take %s not started: the writer is still busy", path.c_str());
        return OpenResult::kFailed;
    }
    return start.created ? OpenResult::kCreated : OpenResult::kAppended;
}

}  // namespace

int PcmBitsForEncodedType(int encoderType) {
    switch (encoderType) {
        case codecs::kL16:
        case codecs::kUlcc:
        case codecs::kUlccSpch:
            return 16;
        case codecs::kL24:
        case codecs::kUlcc24:
            return 24;
        case codecs::kMp2:
        case codecs::kAacLc:
        case codecs::kAacHe:
        case codecs::kAacHeV2:
        case codecs::kHqSbr:
        case codecs::kFdkAacLc:
        case codecs::kG711A:
        case codecs::kG711U:
        case codecs::kG722:
        case codecs::kFlac:
        case codecs::kOpusLowDelay:
        case codecs::kOpusVoice:
        case codecs::kOpusAudio:
            return 0;
        default:
            // No coder (eAptX, the reference AAC types, 1 and 15) or AAC-LD/ELD, which ADTS
            // cannot carry: the take is the PCM.
            return 16;
    }
}

int PcmBitsForEncodedFormat(const WriterFormat& f) {
    if (SipAacWithoutAdts(f))
        return 16;
    return PcmBitsForEncodedType(f.encoderType);
}

const char* RecordExtension(const WriterFormat& f) {
    if (f.recordType != kRecordEncoded || PcmBitsForEncodedFormat(f) != 0)
        return ".wav";
    switch (f.encoderType) {
        case codecs::kMp2:
            return ".mp2";
        case codecs::kG722:
            return ".g722";
        case codecs::kG711A:
        case codecs::kG711U:
            return ".wav";
        case codecs::kFlac:
            return ".flac";
        case codecs::kOpusLowDelay:
        case codecs::kOpusVoice:
        case codecs::kOpusAudio:
            return ".opus";
        default:
            return ".aac";
    }
}

const char* RecordExtension(int recordType, int encoderType) {
    WriterFormat f;
    f.recordType = recordType;
    f.encoderType = encoderType;
    return RecordExtension(f);
}

namespace {

int WavBits(const WriterFormat& f) {
    if (f.recordType == kRecordEncoded)
        return PcmBitsForEncodedFormat(f);
    if (f.spdifInput || f.recordType == kRecordWav24)
        return 24;
    return 16;
}

}  // namespace

int WriterKind(const WriterFormat& f) {
    if (f.recordType == kRecordStreamOnly)
        return 0;
    if (f.recordType == kRecordEncoded && PcmBitsForEncodedFormat(f) == 0)
        return 1000 + f.encoderType;
    return WavBits(f);
}

std::unique_ptr<RecordWriter> CreateRecordWriter(const WriterFormat& f, EncoderPath path) {
    const int kind = WriterKind(f);
    if (kind == 0)
        return std::make_unique<StreamOnlyWriter>(path);
    if (kind >= 1000)
        return std::make_unique<EncodedRecordWriter>(f, path);
    if (f.recordType == kRecordEncoded && PcmBitsForEncodedType(f.encoderType) == 16 &&
        f.encoderType != codecs::kL16 && f.encoderType != codecs::kUlcc &&
        f.encoderType != codecs::kUlccSpch)
        Log("Encoder type %d has no take file of its own: takes are recorded as 16-bit WAV",
            f.encoderType);
    else if (f.recordType == kRecordEncoded && SipAacWithoutAdts(f))
        Log("AAC of config %s has no ADTS form: takes are recorded as 16-bit WAV",
            f.aacConfig.c_str());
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

WavRecordWriter::WavRecordWriter(const WavFormat& format, EncoderPath path, uint64_t limit,
                                 size_t queueBytes)
    : format_(format),
      path_(path),
      limit_(std::min(limit, kWavMaxFileBytes)),
      patchInterval_(kPatchSeconds * static_cast<uint64_t>(format.sampleRate) *
                     static_cast<uint64_t>(format.BlockAlign())),
      queue_(std::make_unique<TakeQueue>(MakeWavTakeFile(format), queueBytes)),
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
    path_name_ = path;
    uint64_t size = 0;
    // Appending is only safe onto a take of the same format whose data runs to the end.
    const auto sameFormat = [this](int fd, uint64_t bytes, uint64_t* dataOffset) {
        WavLayout layout;
        const WavWalk walk = WalkWav(
            [fd](uint64_t offset, void* out, size_t len) {
                return ::pread(fd, out, len, static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(len);
            },
            bytes, &layout);
        if (walk != WavWalk::kOk || !(layout.format == format_) || !layout.dataIsLast ||
            layout.dataOffset + layout.dataBytes != bytes || layout.dataOffset < 8)
            return false;
        *dataOffset = layout.dataOffset;
        return true;
    };
    const OpenResult opened = StartTake(path, *queue_, sameFormat, &size);
    if (opened == OpenResult::kFailed || opened == OpenResult::kMismatch)
        return opened;
    fileBytes_ = opened == OpenResult::kCreated ? kWavHeaderBytes : size;
    open_ = true;
    return opened;
}

bool WavRecordWriter::Fits(int count) const {
    const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(format_.bits / 8);
    return !open_ || fileBytes_ + bytes <= limit_;
}

void WavRecordWriter::AppendBytes(const uint8_t* bytes, size_t count) {
    if (!open_ || count == 0)
        return;
    // A block the writer thread has no room for is dropped; the take stays whole frames.
    if (queue_->Push(bytes, count))
        fileBytes_ += count;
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

void WavRecordWriter::CloseFile() {
    if (!open_)
        return;
    open_ = false;
    queue_->End();
    // The take is about to be kept or deleted: let its file be whole when the disk allows.
    queue_->Settle(kCloseWaitMs);
}

// ---- coded takes ----

EncodedRecordWriter::EncodedRecordWriter(const WriterFormat& format, EncoderPath path,
                                         size_t queueBytes)
    : path_(path), extension_(RecordExtension(format)) {
    std::unique_ptr<TakeFile> file;
    if (format.encoderType == codecs::kG711A || format.encoderType == codecs::kG711U) {
        file_ = CodedFile::kG711;
        g711Tag_ = format.encoderType == codecs::kG711A ? kWavTagALaw : kWavTagMuLaw;
        file = MakeG711TakeFile(g711Tag_);
    } else if (format.encoderType == codecs::kFlac) {
        file_ = CodedFile::kFlac;
        file = MakeFlacTakeFile();
    } else if (IsOpusType(format.encoderType)) {
        file_ = CodedFile::kOpus;
        leadingByte_ = IsRtpLikeKind(format.protocol);
        const int channels = format.channels == 2 ? 2 : 1;
        file = MakeOggOpusTakeFile(channels, OpusPreSkip(format.encoderType, channels));
    } else if (IsSipKind(format.protocol) && IsAacType(format.encoderType) &&
               AdtsFromConfigText(format.aacConfig, &adtsParameters_)) {
        file_ = CodedFile::kAdts;
        frame_.reset(new uint8_t[kAdtsFrameBytes]);
        file = MakeRawTakeFile();
    } else {
        file = MakeRawTakeFile();
    }
    queue_ = std::make_unique<TakeQueue>(std::move(file), queueBytes);
}

EncodedRecordWriter::~EncodedRecordWriter() {
    CloseFile();
}

bool EncodedRecordWriter::CanAppend(int fd, uint64_t size, uint64_t* dataOffset) const {
    uint8_t head[kG711HeaderBytes] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    switch (file_) {
        case CodedFile::kG711: {
            if (got != static_cast<ssize_t>(sizeof head) ||
                !IsG711Header(g711Tag_, head, sizeof head))
                return false;
            // The data chunk runs to the end of the file.
            const uint32_t data =
                static_cast<uint32_t>(head[54] | (head[55] << 8) | (head[56] << 16)) |
                (static_cast<uint32_t>(head[57]) << 24);
            *dataOffset = kG711HeaderBytes;
            return kG711HeaderBytes + data == size;
        }
        case CodedFile::kFlac:
            return got >= 8 && std::memcmp(head, "fLaC", 4) == 0;
        case CodedFile::kOpus:
            // Continued as a chained stream of its own.
            return got >= 4 && std::memcmp(head, "OggS", 4) == 0;
        default:
            return true;
    }
}

OpenResult EncodedRecordWriter::OpenFile(const std::string& base) {
    const std::string path = base + extension_;
    if (open_) {
        LogText(path_name_ + " : File is open");
        CloseFile();
    }
    path_name_ = path;
    uint64_t size = 0;
    const OpenResult opened = StartTake(
        path, *queue_,
        [this](int fd, uint64_t bytes, uint64_t* dataOffset) {
            return CanAppend(fd, bytes, dataOffset);
        },
        &size);
    if (opened == OpenResult::kFailed || opened == OpenResult::kMismatch)
        return opened;
    open_ = true;
    if (path_.handOff)
        path_.handOff->StartSaving();
    return opened;
}

bool EncodedRecordWriter::TakeFrame(const uint8_t* bytes, size_t count) {
    switch (file_) {
        case CodedFile::kAdts: {
            if (!open_ || count <= codecs::kAuHeaderSectionBytes)
                return true;
            const uint8_t* au = bytes + codecs::kAuHeaderSectionBytes;
            const size_t auBytes = count - codecs::kAuHeaderSectionBytes;
            if (auBytes + kAdtsHeaderBytes > kAdtsFrameBytes ||
                !BuildAdtsHeader(adtsParameters_, auBytes, frame_.get()))
                return true;
            std::memcpy(frame_.get() + kAdtsHeaderBytes, au, auBytes);
            queue_->Push(frame_.get(), kAdtsHeaderBytes + auBytes);
            return true;
        }
        case CodedFile::kOpus:
            // Each packet is one record: the Ogg pages keep the packet lengths.
            if (open_ && count > (leadingByte_ ? 1u : 0u))
                queue_->Push(bytes + (leadingByte_ ? 1 : 0), count - (leadingByte_ ? 1 : 0));
            return true;
        case CodedFile::kFlac:
            // Only frames: the take's stream header is the writer's own, as the coder's was
            // handed over when the stream started, before this take.
            if (open_ && count >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xFE) == 0xF8)
                queue_->Push(bytes, count);
            return true;
        default:
            return false;
    }
}

void EncodedRecordWriter::WriteBlock(const int32_t* block, int count) {
    if (path_.feed)
        path_.feed->Feed(block, count);
}

void EncodedRecordWriter::WriteCoded(const uint8_t* bytes, size_t count) {
    if (!open_)
        return;
    while (count > 0) {
        const size_t n = std::min(count, TakeQueue::kMaxRecord);
        queue_->Push(bytes, n);
        bytes += n;
        count -= n;
    }
}

void EncodedRecordWriter::CloseFile() {
    if (!open_)
        return;
    // The stage's remainder comes back through WriteCoded while the file is still open.
    if (path_.handOff && path_.handOff->saving())
        path_.handOff->StopSaving();
    open_ = false;
    queue_->End();
    queue_->Settle(kCloseWaitMs);
}

}  // namespace tavo::recording
