#pragma once
// 16-bit PCM WAV files for the file: virtual device. The reader takes outside files: anything
// malformed is refused with a reason, never trusted.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavo::platform {

struct WavInfo {
    int formatTag = 0;  // 1 = PCM (WAVE_FORMAT_EXTENSIBLE with a PCM sub-format reads as 1)
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    int blockAlign = 0;
    uint64_t dataOffset = 0;  // file offset of the first sample byte
    uint64_t dataBytes = 0;   // whole frames present in the file
};

enum class WavError {
    kNone,
    kOpenFailed,   // the file could not be opened
    kMalformed,    // not a well-formed WAV file
    kUnsupported,  // a WAV file, but not 16-bit PCM
};

class WavReader {
  public:
    WavReader() = default;
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    // On failure *reason says why, in words.
    WavError Open(const std::string& path, std::string* reason);
    const WavInfo& Info() const { return info_; }
    // Reads up to `bytes` bytes of sample data, whole frames only; 0 at the end.
    size_t Read(uint8_t* out, size_t bytes);
    void Close();

  private:
    int fd_ = -1;
    WavInfo info_;
    uint64_t position_ = 0;
};

class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter();  // Close()
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or truncates) the file and writes a header with the sizes left open.
    // Returns 0 or the errno of the failure.
    int Open(const std::string& path, int channels, int sampleRate);
    // Appends sample bytes. False when the write failed or the file reached the 4 GiB limit
    // of the format (the rest is dropped).
    bool Write(const uint8_t* data, size_t bytes);
    // Fixes up the RIFF and data sizes and closes the file.
    void Close();
    uint64_t DataBytes() const { return dataBytes_; }

  private:
    int fd_ = -1;
    uint64_t dataBytes_ = 0;
};

}  // namespace tavo::platform
