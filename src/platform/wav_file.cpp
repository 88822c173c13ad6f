/*
 * Reads and writes 16-bit PCM WAV files with positioned I/O on a raw descriptor. WavReader::Open
 * walks the RIFF chunks, checks the fmt fields with CheckFormat, and keeps the data chunk's offset
 * and whole-frame length in WavInfo. Read then serves frames from a cursor inside that range until
 * the cursor reaches its end. WavWriter::Open writes a 44-byte header whose size fields are left
 * empty, Write appends samples after it, and Close (also run by the destructor) patches both
 * sizes, so a written file is well formed only once Close has run.
 */
#include "platform/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/file_ops.h"
#include "platform/read_at.h"

namespace tavo::platform {

static_assert(std::endian::native == std::endian::little,
              "WAV sample bytes are passed through unchanged");

namespace {

// These are values of the fmt chunk's format tag; an extensible tag is replaced by the first two
// bytes of its sub-format before it is checked.
constexpr int kFormatPcm = 1;
constexpr int kFormatExtensible = 0xFFFE;
// The RIFF size field is 32 bits wide, so the writer keeps 36 + data bytes at or below this value.
constexpr uint64_t kMaxRiffBytes = 0xFFFFFFFFull;
// The header is the RIFF header (12) plus the fmt chunk (8 + 16) plus the data chunk header (8);
// written samples start at this offset.
constexpr size_t kHeaderBytes = 44;

// Values are assembled byte by byte, so the result depends neither on alignment nor on the host's
// byte order.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Stores the low 16 bits of v, little-endian; any higher bits are dropped.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// These wrappers give both helpers one argument order; a zero result from WriteFullyAt counts as
// success.
bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t bytes) {
    return ReadFullyAt(fd, offset, out, bytes);
}

bool WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t bytes) {
    return WriteFullyAt(fd, data, bytes, offset) == 0;
}

// The fmt chunk's fields checked for a stream this program can read.
WavError CheckFormat(const WavInfo& info, std::string* reason) {
    char text[96];
    // The tag is checked first, so a non-PCM stream is reported as unsupported whatever its other
    // fields hold.
    if (info.formatTag != kFormatPcm) {
        std::snprintf(text, sizeof text, "format tag %d is not PCM", info.formatTag);
        *reason = text;
        return WavError::kUnsupported;
    }
    // Zero channels or a zero rate cannot describe audio, so they count as a damaged file rather
    // than an unsupported one.
    if (info.channels < 1 || info.sampleRate < 1) {
        std::snprintf(text, sizeof text, "%d channels at %d Hz", info.channels, info.sampleRate);
        *reason = text;
        return WavError::kMalformed;
    }
    if (info.bitsPerSample != 16) {
        std::snprintf(text, sizeof text, "%d bits per sample; only 16-bit PCM is read",
                      info.bitsPerSample);
        *reason = text;
        return WavError::kUnsupported;
    }
    if (info.channels > 8 || info.sampleRate > 768000) {
        std::snprintf(text, sizeof text, "%d channels at %d Hz is beyond what is read",
                      info.channels, info.sampleRate);
        *reason = text;
        return WavError::kUnsupported;
    }
    // Each frame holds two bytes per channel, so stereo needs a block align of 4; Read and the
    // data-length trim both cut at this size.
    if (info.blockAlign != info.channels * 2) {
        std::snprintf(text, sizeof text, "block align %d does not fit %d channels of 16 bits",
                      info.blockAlign, info.channels);
        *reason = text;
        return WavError::kMalformed;
    }
    return WavError::kNone;
}

}  // namespace

WavReader::~WavReader() {
    Close();
}

void WavReader::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    info_ = WavInfo();
    position_ = 0;
}

WavError WavReader::Open(const std::string& path, std::string* reason) {
    Close();
    // A null reason is pointed at a local string, so every failure path can write to it
    // unconditionally.
    std::string ignored;
    if (!reason)
        reason = &ignored;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return WavError::kOpenFailed;
    }
    struct stat st {};
    // Only regular files are accepted, because the size from fstat bounds the whole chunk walk.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *reason = "not a regular file";
        return WavError::kOpenFailed;
    }
    const uint64_t fileBytes = static_cast<uint64_t>(st.st_size);
    // Closes the descriptor on every failure; a null text keeps the reason that CheckFormat
    // already wrote.
    auto fail = [&](WavError error, const char* text) {
        ::close(fd);
        if (text)
            *reason = text;
        return error;
    };

    uint8_t riff[12];
    if (fileBytes < sizeof riff || !ReadAt(fd, 0, riff, sizeof riff))
        return fail(WavError::kMalformed, "shorter than a RIFF header");
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail(WavError::kMalformed, "not a RIFF WAVE file");

    WavInfo info;
    bool haveFormat = false;
    uint64_t pos = sizeof riff;
    // Walks 8-byte chunk headers (id, then size) until the next one would not fit; chunks other
    // than fmt and data are skipped.
    while (pos + 8 <= fileBytes) {
        uint8_t chunk[8];
        if (!ReadAt(fd, pos, chunk, sizeof chunk))
            return fail(WavError::kMalformed, "unreadable chunk header");
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16)
                return fail(WavError::kMalformed, "fmt chunk shorter than 16 bytes");
            uint8_t fmt[40] = {};
            // Only the first 40 bytes are read: 16 bytes of basic fields plus the extensible part
            // up to the end of its sub-format. The rest of a longer chunk is passed over by the
            // step at the bottom of the loop.
            const size_t want = std::min<size_t>(size, sizeof fmt);
            if (pos + 8 + want > fileBytes || !ReadAt(fd, pos + 8, fmt, want))
                return fail(WavError::kMalformed, "fmt chunk cut short");
            info.formatTag = Le16(fmt);
            info.channels = Le16(fmt + 2);
            // The rate is clamped so that a huge value stays a positive int; CheckFormat then
            // refuses it at its 768000 Hz bound.
            info.sampleRate = static_cast<int>(std::min<uint32_t>(Le32(fmt + 4), 0x7FFFFFFF));
            info.blockAlign = Le16(fmt + 12);
            info.bitsPerSample = Le16(fmt + 14);
            // The extensible form needs all 40 bytes, because its sub-format sits at offsets 24 to
            // 39.
            if (info.formatTag == kFormatExtensible) {
                // The sub-format GUID starts with the plain format tag.
                if (want < 40)
                    return fail(WavError::kMalformed, "extensible fmt chunk too short");
                info.formatTag = Le16(fmt + 24);
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return fail(WavError::kMalformed, "data chunk before the fmt chunk");
            // The format is checked only when the data chunk is reached, so a later fmt chunk
            // overrides an earlier one.
            WavError error = CheckFormat(info, reason);
            if (error != WavError::kNone)
                return fail(error, nullptr);
            info.dataOffset = pos + 8;
            const uint64_t present = fileBytes - info.dataOffset;
            // Writers that never fixed up their sizes leave 0 or all ones: read to the end.
            uint64_t bytes =
                (size == 0 || size == 0xFFFFFFFFu) ? present : std::min<uint64_t>(size, present);
            // Trims the length to whole frames: with a block align of 4 and 1003 bytes present,
            // 1000 bytes remain.
            info.dataBytes = bytes - bytes % static_cast<uint64_t>(info.blockAlign);
            // The reader takes the descriptor only here; every earlier return has already closed
            // it.
            fd_ = fd;
            info_ = info;
            position_ = 0;
            return WavError::kNone;
        }
        // Chunks are padded to an even length: a size of 25 advances pos by 8 + 25 + 1 = 34.
        pos += 8 + static_cast<uint64_t>(size) + (size & 1u);
    }
    return fail(WavError::kMalformed, haveFormat ? "no data chunk" : "no fmt chunk");
}

size_t WavReader::Read(uint8_t* out, size_t bytes) {
    if (fd_ < 0 || position_ >= info_.dataBytes)
        return 0;
    // Caps the request at the bytes left and rounds it down to whole frames: with a block align of
    // 4, a request for 1023 bytes reads 1020.
    uint64_t want = std::min<uint64_t>(bytes, info_.dataBytes - position_);
    want -= want % static_cast<uint64_t>(info_.blockAlign);
    size_t done = 0;
    // pread leaves the descriptor's own offset alone, since position_ is the only cursor; EINTR
    // simply retries.
    while (done < want) {
        ssize_t n = ::pread(fd_, out + done, want - done,
                            static_cast<off_t>(info_.dataOffset + position_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the file shrank under us: it ends here
        done += static_cast<size_t>(n);
    }
    // If a short read ended mid-frame, only the whole frames are reported.
    done -= done % static_cast<size_t>(info_.blockAlign);
    position_ += done;
    // After any short read the cursor jumps to the end, so later calls return 0.
    if (done < want)
        position_ = info_.dataBytes;
    return done;
}

WavWriter::~WavWriter() {
    Close();
}

// Truncates any existing file and writes the header with the RIFF size at 36 and the data size at
// 0; returns 0 or an errno value.
int WavWriter::Open(const std::string& path, int channels, int sampleRate) {
    Close();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    uint8_t header[kHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    Put32(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, kFormatPcm);
    Put16(header + 22, static_cast<uint32_t>(channels));
    Put32(header + 24, static_cast<uint32_t>(sampleRate));
    // Byte rate and block align for 16-bit samples: 2 channels at 48000 Hz give 192000 and 4.
    Put32(header + 28, static_cast<uint32_t>(sampleRate * channels * 2));
    Put16(header + 32, static_cast<uint32_t>(channels * 2));
    Put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, 0);
    if (!WriteAt(fd, 0, header, sizeof header)) {
        // Falls back to EIO when the write failed without setting errno.
        int err = errno ? errno : EIO;
        ::close(fd);
        return err;
    }
    fd_ = fd;
    dataBytes_ = 0;
    return 0;
}

bool WavWriter::Write(const uint8_t* data, size_t bytes) {
    if (fd_ < 0)
        return false;
    // This is the room left before 36 + data bytes would pass the 32-bit RIFF size. Write never
    // lets dataBytes_ exceed kMaxRiffBytes - 36, so the subtraction cannot wrap.
    const uint64_t room = kMaxRiffBytes - 36 - dataBytes_;
    // The cap is rounded down to a multiple of 4 bytes; once the room runs out, take is 0 and the
    // rest of each request is dropped.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(bytes, room & ~uint64_t{3}));
    if (take > 0 && !WriteAt(fd_, kHeaderBytes + dataBytes_, data, take))
        return false;
    dataBytes_ += take;
    // Returns true only when the whole request was stored, which includes an empty request.
    return take == bytes;
}

void WavWriter::Close() {
    if (fd_ < 0)
        return;
    uint8_t size[4];
    // The casts are exact because Write keeps 36 + dataBytes_ within 32 bits.
    Put32(size, static_cast<uint32_t>(36 + dataBytes_));
    // The RIFF size goes at offset 4 and the data size at offset 40, matching the header written
    // by Open.
    WriteAt(fd_, 4, size, 4);
    Put32(size, static_cast<uint32_t>(dataBytes_));
    WriteAt(fd_, 40, size, 4);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace tavo::platform
