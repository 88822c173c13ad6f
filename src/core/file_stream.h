#pragma once
// Binary file stream of every data file: raw bytes, little-endian values and length-prefixed
// texts. A state word replaces exceptions; failures show an error box and clear the good bit,
// and a short read fills zeros so that older files load with zeros in the fields they lack.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavo {

class JStream {
  public:
    static constexpr uint32_t kGood = 1u << 0;
    static constexpr uint32_t kOpen = 1u << 1;
    static constexpr uint32_t kReading = 1u << 2;
    static constexpr uint32_t kEndReached = 1u << 3;

    uint32_t flags = 0;

    JStream() = default;
    JStream(const JStream&) = delete;
    JStream& operator=(const JStream&) = delete;
    virtual ~JStream() = default;

    virtual void SeekFromStart(int64_t distance) {}
    virtual int64_t Position() { return 0; }
    virtual void SeekFromCurrent(int64_t distance) {}
    virtual void Read(void* buffer, size_t count) = 0;
    virtual void Write(const void* buffer, size_t count) = 0;
    // Bytes between the read position and the end of the data; -1 when not known. Lets the
    // text readers size their buffers by what is there instead of by a length from the file.
    virtual int64_t Remaining() { return -1; }

    bool Good() const { return (flags & kGood) != 0; }
    bool EndReached() const { return (flags & kEndReached) != 0; }
    bool CanRead() const {
        return (flags & (kGood | kOpen | kReading)) == (kGood | kOpen | kReading);
    }
    bool CanWrite() const { return (flags & (kGood | kOpen | kReading)) == (kGood | kOpen); }

    // Value reads leave the target unchanged when the stream can not be read.
    void ReadU8(uint8_t& v) { Read(&v, sizeof v); }
    void ReadU16(uint16_t& v) { Read(&v, sizeof v); }
    void ReadI16(int16_t& v) { Read(&v, sizeof v); }
    void ReadU32(uint32_t& v) { Read(&v, sizeof v); }
    void ReadI32(int32_t& v) { Read(&v, sizeof v); }
    void WriteU8(uint8_t v) { Write(&v, sizeof v); }
    void WriteU16(uint16_t v) { Write(&v, sizeof v); }
    void WriteI16(int16_t v) { Write(&v, sizeof v); }
    void WriteU32(uint32_t v) { Write(&v, sizeof v); }
    void WriteI32(int32_t v) { Write(&v, sizeof v); }

    // Wide text: 32-bit length L in UTF-16 units, then L + 1 UTF-16LE units with the terminator
    // when L is not 0. Held as UTF-8 in memory.
    void ReadWideText(std::string& text);
    void WriteWideText(const std::string& text);
    // 8-bit text: 32-bit count N including the terminator, then N bytes; 0 means empty. Only
    // the first maxSize bytes are kept; the rest are read and dropped.
    void ReadText8(std::string& text, size_t maxSize);
    void WriteText8(const std::string& text);
};

class JStreamFile : public JStream {
  public:
    JStreamFile() = default;
    ~JStreamFile() override;

    // Reading: the file must exist and no other of our programs may have it open (exclusive
    // advisory lock). Writing: created or emptied; others may read (shared lock).
    bool Open(const std::string& path, bool forReading);
    // open(2) flags and mode as given by the caller, no lock.
    bool OpenWithParameters(const std::string& path, int openFlags, mode_t mode);
    bool OpenAppend(const std::string& path);
    bool OpenAppendOrCreate(const std::string& path);
    // Writing into a temporary file beside the target; Close() puts it in place only when
    // every write succeeded, so a failed save never leaves a half-written file.
    bool OpenAtomicReplace(const std::string& path, mode_t mode);
    bool CreateEmpty(const std::string& path);
    void AppendBlock(const std::string& path, const void* bytes, size_t count);
    // False when an atomic replace did not replace the target.
    bool Close();

    void SeekFromStart(int64_t distance) override;
    int64_t Position() override;
    void SeekFromCurrent(int64_t distance) override;
    void Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    int64_t Remaining() override;

    int Handle() const { return fd_; }

  private:
    bool BeginOpen(const std::string& path, const char* emptyPathText);
    bool FinishOpen(int fd, bool forReading);
    bool Seek(int64_t offset, int whence);

    int fd_ = -1;
    int64_t readPos_ = 0;  // reads use pread at this offset
    std::string atomicTarget_;
    std::string atomicTemp_;
};

// True when `path` names a regular file (a folder or nothing is not one).
bool RegularFileExists(const std::string& path);

}  // namespace tavo
