/*
 * Implements the text encodings of JStream and a JStreamFile over a POSIX descriptor. Every
 * failure clears kGood and reports through ShowError or ShowSystemError, so later calls become
 * no-ops through CanRead and CanWrite. Reads use pread at readPos_, so in reading mode Seek and
 * Position only track readPos_, while writing moves the descriptor offset itself. Length-prefixed
 * texts pass through ReadCounted, which limits allocation by Remaining(). An atomic-replace open
 * writes a temporary file that Close() fsyncs and renames over the target, or unlinks when
 * anything failed.
 */
#include "core/file_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/text.h"

namespace tavo {

static_assert(std::endian::native == std::endian::little,
              "the value operations store values as held in memory, which must be little-endian");

namespace {

// This is the largest step by which ReadCounted grows its kept buffer. The buffer therefore never
// runs more than 64 KiB ahead of bytes actually present.
constexpr size_t kChunk = 64 * 1024;

// Log formats counts with %d, so a count above INT_MAX prints as INT_MAX instead of wrapping.
int ClampInt(uint64_t v) {
    return v > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

// Reads `count` bytes of a length-prefixed value, keeping the first `keep` of them in `out` and
// dropping the rest. Never holds more than what the stream really has plus one chunk, so a
// length field from a damaged file can not make us allocate it.
void ReadCounted(JStream& s, uint64_t count, uint64_t keep, std::vector<uint8_t>& out) {
    out.clear();
    uint64_t avail = count;
    bool shortData = false;
    // When the stream knows its size, a count past the end is cut to what is there. For example,
    // count 1,000,000 with 300 bytes left reads 300 and sets shortData.
    int64_t remaining = s.Remaining();
    if (remaining >= 0 && static_cast<uint64_t>(remaining) < count) {
        avail = static_cast<uint64_t>(remaining);
        shortData = true;
    }
    uint64_t done = 0;
    uint8_t scratch[4096];
    // Kept bytes are appended to out in steps of at most kChunk. Bytes past keep go through the 4
    // KiB scratch buffer and are dropped. A read error clears kGood and ends the loop.
    while (done < avail && s.CanRead()) {
        if (done < keep) {
            size_t n = static_cast<size_t>(std::min<uint64_t>({kChunk, avail - done, keep - done}));
            size_t at = out.size();
            out.resize(at + n);
            s.Read(out.data() + at, n);
            done += n;
        } else {
            size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof scratch, avail - done));
            s.Read(scratch, n);
            done += n;
        }
        // With an unknown size, the loop stops at the first end-of-data that Read reports; the
        // last step was already zero-filled by Read. With a known size, avail already stops there.
        if (s.EndReached() && !shortData)
            break;  // size was not known beforehand
    }
    // The flag is only set while the stream is still good, because a failed read has already
    // reported itself and cleared kGood.
    if (shortData && s.CanRead()) {
        // What a plain read of `count` bytes does at the end of the file.
        Log("EOF nr %d n %d", ClampInt(avail), ClampInt(count));
        s.flags |= JStream::kEndReached;
    }
}

}  // namespace

void JStream::ReadWideText(std::string& text) {
    if (!CanRead())
        return;
    uint32_t length = 0;
    ReadU32(length);
    if (length == 0) {
        text.clear();
        return;
    }
    // L excludes the terminator, so L + 1 two-byte units are stored; L = 3 reads 8 bytes.
    uint64_t bytes = (static_cast<uint64_t>(length) + 1) * 2;
    std::vector<uint8_t> raw;
    ReadCounted(*this, bytes, bytes, raw);
    // raw can be shorter than expected when the data ends early. Capping units at L keeps the
    // terminator out, and an odd trailing byte becomes a unit with a zero high byte. For example,
    // 5 bytes with L = 3 give 3 units, the last built from raw[4] alone.
    size_t units = std::min<size_t>(length, (raw.size() + 1) / 2);
    std::u16string wide(units, u'\0');
    for (size_t i = 0; i < units; ++i) {
        uint16_t lo = raw[2 * i];
        uint16_t hi = 2 * i + 1 < raw.size() ? raw[2 * i + 1] : 0;
        wide[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    text = Utf16ToUtf8(wide);
}

void JStream::WriteWideText(const std::string& text) {
    if (!CanWrite())
        return;
    std::u16string wide = Utf8ToUtf16(text);
    // The length counts units without the terminator, matching ReadWideText; a text with no units
    // writes only the 0 length.
    auto length = static_cast<uint32_t>(wide.size());
    WriteU32(length);
    if (length == 0)
        return;
    std::vector<uint8_t> raw;
    raw.reserve((wide.size() + 1) * 2);
    for (char16_t c : wide) {
        raw.push_back(static_cast<uint8_t>(c & 0xFF));
        raw.push_back(static_cast<uint8_t>(c >> 8));
    }
    // These are the two bytes of the terminator unit counted in L + 1.
    raw.push_back(0);
    raw.push_back(0);
    Write(raw.data(), raw.size());
}

void JStream::ReadText8(std::string& text, size_t maxSize) {
    if (!CanRead())
        return;
    uint32_t count = 0;
    ReadU32(count);
    if (count == 0) {
        text.clear();
        return;
    }
    std::vector<uint8_t> raw;
    // A count above maxSize still consumes all count bytes, so the next field starts in the right
    // place. For example, count 300 with maxSize 256 keeps 256 bytes and skips 44.
    ReadCounted(*this, count, maxSize, raw);
    // The text ends at the first zero byte, which drops the stored terminator; a kept prefix
    // without a zero is used whole.
    auto end = std::find(raw.begin(), raw.end(), uint8_t{0});
    text.assign(raw.begin(), end);
}

void JStream::WriteText8(const std::string& text) {
    if (!CanWrite())
        return;
    if (text.empty()) {
        WriteU32(0);
        return;
    }
    // The count includes the terminator that c_str() supplies. An empty text writes count 0 and no
    // bytes, which ReadText8 reads back as empty.
    WriteU32(static_cast<uint32_t>(text.size() + 1));
    Write(text.c_str(), text.size() + 1);
}

// Closing here also finishes a pending atomic replace: the temporary file is renamed into place if
// the stream is still good, and removed otherwise.
JStreamFile::~JStreamFile() {
    Close();
}

// Assigning the whole state word also clears kEndReached and restores a kGood that an earlier
// failure had cleared.
bool JStreamFile::FinishOpen(int fd, bool forReading) {
    fd_ = fd;
    readPos_ = 0;
    flags = kGood | kOpen | (forReading ? kReading : 0);
    return true;
}

// Every open closes what is open first; an empty path fails with the caller's box text.
bool JStreamFile::BeginOpen(const std::string& path, const char* emptyPathText) {
    // Closing first completes any pending atomic replace before the stream is reused; kGood is
    // left as it was.
    if (fd_ >= 0)
        Close();
    flags &= ~kOpen;
    if (!path.empty())
        return true;
    flags &= ~kGood;
    ShowError(emptyPathText);
    return false;
}

bool JStreamFile::Open(const std::string& path, bool forReading) {
    if (!BeginOpen(path, "CreateFile no filename,read2"))
        return false;
    int fd = forReading ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                        : ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    // This is captured right after open so that it still describes an open failure; each later
    // branch replaces it with its own errno.
    int err = errno;
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            err = errno;
        } else if (S_ISDIR(st.st_mode)) {
            // Opening a directory for reading succeeds, so a folder is refused here with EISDIR.
            err = EISDIR;
        } else if (::flock(fd, (forReading ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            // Reading shares with nobody; writing lets others read but not take it whole.
            err = errno;
        } else if (!forReading && ::ftruncate(fd, 0) != 0) {
            err = errno;  // emptied only once the lock is ours
        } else {
            return FinishOpen(fd, forReading);
        }
        ::close(fd);
    }
    // Any failure after a successful open has already closed the descriptor, and the stream is
    // left neither good nor open.
    flags &= ~(kGood | kOpen);
    ShowSystemError("Cannot open file : " + path, err);
    return false;
}

bool JStreamFile::OpenWithParameters(const std::string& path, int openFlags, mode_t mode) {
    if (!BeginOpen(path, "CreateFile no filename,read"))
        return false;
    int fd = ::open(path.c_str(), openFlags | O_CLOEXEC, mode);
    if (fd < 0) {
        int err = errno;
        flags &= ~(kGood | kOpen);
        ShowSystemError("CreateFile", err);
        return false;
    }
    // Only O_RDONLY gives reading mode. O_WRONLY and O_RDWR both open for writing, so CanRead
    // refuses reads on them.
    return FinishOpen(fd, (openFlags & O_ACCMODE) == O_RDONLY);
}

bool JStreamFile::OpenAppend(const std::string& path) {
    if (fd_ >= 0) {
        Log("Append file not closed");
        Close();
    }
    // Unlike Open, an empty path fails without an error box. The file is created if needed but
    // never truncated, and an exclusive lock held by a reader makes the shared lock fail.
    int fd = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        Log("Append file not opened");
        flags &= ~(kGood | kOpen);
        return false;
    }
    FinishOpen(fd, false);
    // Writes go through write() at the descriptor offset, so one move to the end places every
    // following Write after the existing bytes.
    if (::lseek(fd_, 0, SEEK_END) < 0) {
        flags &= ~kGood;
        return false;
    }
    return true;
}

bool JStreamFile::OpenAppendOrCreate(const std::string& path) {
    struct stat st {};
    // A missing file, or a failing stat, goes through Open, which creates it. An empty path
    // reaches Open too and shows its empty-path error.
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return Open(path, false);
    return OpenAppend(path);
}

bool JStreamFile::OpenAtomicReplace(const std::string& path, mode_t mode) {
    if (!BeginOpen(path, "CreateFile no filename,read2"))
        return false;
    // mkostemp turns the six X into a unique name beside the target, so the later rename stays
    // within the same folder.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    int err = errno;
    // mkostemp creates the file with mode 0600, and fchmod gives it the requested mode. If fchmod
    // fails, the temporary file is removed.
    if (fd >= 0 && ::fchmod(fd, mode) != 0) {
        err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        fd = -1;
    }
    if (fd < 0) {
        flags &= ~(kGood | kOpen);
        ShowSystemError("Cannot open file : " + path, err);
        return false;
    }
    // A non-empty atomicTemp_ is what makes Close() finish the replace; no lock is taken on either
    // file.
    atomicTarget_ = path;
    atomicTemp_ = temp;
    return FinishOpen(fd, false);
}

// This truncates or creates the file and closes it at once. The stream's own descriptor and open
// state are untouched, and only kGood is cleared on failure.
bool JStreamFile::CreateEmpty(const std::string& path) {
    if (path.empty()) {
        flags &= ~kGood;
        ShowError("CreateFile no filename at append");
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        flags &= ~kGood;
        ShowSystemError("Cannot open file : " + path, err);
        return false;
    }
    ::close(fd);
    return true;
}

// Each call opens, writes and closes, so every block is appended under its own shared lock. A
// failed open clears kGood, and later calls are then skipped until another open succeeds.
void JStreamFile::AppendBlock(const std::string& path, const void* bytes, size_t count) {
    if (!Good())
        return;
    if (OpenAppend(path))
        Write(bytes, count);
    Close();
}

bool JStreamFile::Close() {
    // This stays true for plain closes and for a stream that was not open, so only an atomic
    // replace that missed its target returns false.
    bool replaced = true;
    if (fd_ >= 0) {
        if (!atomicTemp_.empty()) {
            replaced = false;
            // The fsync comes before the rename so the renamed file already holds every byte. An
            // earlier failed write skips both the fsync and the rename.
            if (Good()) {
                if (::fsync(fd_) != 0) {
                    flags &= ~kGood;
                    ShowSystemError("WriteFile");
                }
            }
            ::close(fd_);
            if (Good()) {
                if (::rename(atomicTemp_.c_str(), atomicTarget_.c_str()) == 0) {
                    replaced = true;
                    // Make the new name durable too.
                    std::string folder =
                        atomicTarget_.substr(0, atomicTarget_.find_last_of('/') + 1);
                    // With no slash, npos + 1 wraps to 0, so folder is empty and "." is used; for
                    // "/a" folder is "/", and for "a/b" it is "a/".
                    int dir = ::open(folder.empty() ? "." : folder.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    if (dir >= 0) {
                        ::fsync(dir);
                        ::close(dir);
                    }
                } else {
                    flags &= ~kGood;
                    ShowSystemError("WriteFile");
                }
            }
            // A failed write, fsync or rename removes the temporary file, and the target keeps its
            // old content.
            if (!replaced)
                ::unlink(atomicTemp_.c_str());
            atomicTemp_.clear();
            atomicTarget_.clear();
        } else {
            ::close(fd_);
        }
        fd_ = -1;
    }
    flags &= ~kOpen;
    return replaced;
}

bool JStreamFile::Seek(int64_t offset, int whence) {
    if (!Good() || fd_ < 0 || (flags & kOpen) == 0)
        return false;
    // In reading mode only readPos_ moves, because reads use pread. The public callers pass
    // SEEK_SET or SEEK_CUR.
    if (flags & kReading) {
        int64_t base = whence == SEEK_SET ? 0 : readPos_;
        // The range is checked before adding, so readPos_ neither overflows nor goes negative. For
        // example, readPos_ 10 with offset -20 fails with EINVAL. A position past the end is
        // allowed, and reads there return zeros.
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
            flags &= ~kGood;
            ShowSystemError("Position", EINVAL);
            return false;
        }
        readPos_ = base + offset;
        return true;
    }
    // In writing mode the descriptor offset moves, and lseek allows a position past the end.
    if (::lseek(fd_, static_cast<off_t>(offset), whence) < 0) {
        flags &= ~kGood;
        ShowSystemError("Position");
        return false;
    }
    return true;
}

void JStreamFile::SeekFromStart(int64_t distance) {
    Seek(distance, SEEK_SET);
}

void JStreamFile::SeekFromCurrent(int64_t distance) {
    Seek(distance, SEEK_CUR);
}

int64_t JStreamFile::Position() {
    // A failed or closed stream reports 0, and reading mode reports readPos_ without a system
    // call.
    if (!Good() || fd_ < 0 || (flags & kOpen) == 0)
        return 0;
    if (flags & kReading)
        return readPos_;
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) {
        flags &= ~kGood;
        ShowSystemError("Position");
        return 0;
    }
    return pos;
}

int64_t JStreamFile::Remaining() {
    // Only a reading stream over a regular file knows its size. Write streams, pipes and devices
    // give -1, and ReadCounted then reads up to the length field, stopping at end of data.
    if (fd_ < 0 || (flags & kReading) == 0)
        return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    // A readPos_ beyond the end, which Seek can leave, gives 0 rather than a negative count.
    return st.st_size > readPos_ ? st.st_size - readPos_ : 0;
}

void JStreamFile::Read(void* buffer, size_t count) {
    if (!CanRead() || count == 0)
        return;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < count) {
        // readPos_ advances by what each call returned, so after a partial read the next pread
        // continues where the previous one stopped.
        ssize_t n = ::pread(fd_, out + got, count - got, static_cast<off_t>(readPos_));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            // On an error the whole buffer is zeroed, including bytes already read, while readPos_
            // keeps the bytes consumed.
            std::memset(out, 0, count);
            flags &= ~kGood;
            ShowSystemError("ReadFile", err);
            return;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
        readPos_ += n;
    }
    // kEndReached is set but kGood stays, so later reads go on and also return zeros.
    if (got < count) {
        std::memset(out + got, 0, count - got);
        Log("EOF nr %d n %d", ClampInt(got), ClampInt(count));
        flags |= kEndReached;
    }
}

void JStreamFile::Write(const void* buffer, size_t count) {
    if (!CanWrite() || count == 0)
        return;
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, in + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write returning 0 is taken as a full disk. Either way kGood is cleared, so a pending
        // atomic replace ends without renaming.
        if (n <= 0) {
            int err = n < 0 ? errno : ENOSPC;
            flags &= ~kGood;
            ShowSystemError("WriteFile", err);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool RegularFileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tavo
