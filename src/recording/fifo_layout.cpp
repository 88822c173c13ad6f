/*
 * Serializes the ring file's Wave64 header, its cue area and the two-slot state file, and reads
 * the last two back. Every multi-byte field is little-endian, written by PutLe and read by GetLe32
 * and GetLe64. The cue area follows the data: a 28-byte header (GUID, size, count), then 256
 * entries of 96 bytes each. An entry holds its id at 0, a sample position at 8, an all-ones field
 * at 16, the label length at 24 and a 64-byte UTF-16LE label at 32. A state slot holds a magic, a
 * version, the FifoState fields and a checksum, and the reader takes the valid slot with the
 * highest sequence.
 */
#include "recording/fifo_layout.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace tavo::recording {
namespace {

// GUIDs in their binary (mixed-endian) form.
constexpr uint8_t kRiffGuid[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                   0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kWaveGuid[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                   0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint8_t kFmtGuid[16] = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                                  0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint8_t kDataGuid[16] = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                                   0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint8_t kCueGuid[16] = {0x56, 0x62, 0xF7, 0xAB, 0x2D, 0x39, 0xD2, 0x11,
                                  0x86, 0xC7, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

void PutLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t GetLe64(const uint8_t* p) {
    return static_cast<uint64_t>(GetLe32(p)) | (static_cast<uint64_t>(GetLe32(p + 4)) << 32);
}

// Slot layout: magic at 0 and version at 8. Rate, channels and cue index sit at 12, 16 and 20,
// then four 64-bit fields at 24 to 48, then cue times from 64. That makes 64 + 256 × 8 = 2112
// bytes, with the checksum at 2112, inside the 4096-byte slot.
constexpr uint8_t kStateMagic[8] = {'T', 'a', 'v', 'o', 'R', 'i', 'n', 'g'};
constexpr uint32_t kStateVersion = 1;
constexpr size_t kStateTimes = 64;
constexpr size_t kStateBytes = kStateTimes + kFifoCues * 8;  // the checksum follows
static_assert(kStateBytes + 8 <= kFifoStateSlotBytes);

// FNV-1a, 64 bits: enough to tell a slot cut short from a whole one.
uint64_t Checksum(const uint8_t* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// A slot counts only when magic, version and checksum all match, so a slot that was torn mid-write
// or never written is skipped.
bool ParseSlot(const uint8_t* p, FifoState* s) {
    if (std::memcmp(p, kStateMagic, 8) != 0 || GetLe32(p + 8) != kStateVersion ||
        GetLe64(p + kStateBytes) != Checksum(p, kStateBytes))
        return false;
    s->rate = static_cast<int>(GetLe32(p + 12));
    s->channels = static_cast<int>(GetLe32(p + 16));
    s->cueIndex = static_cast<int>(GetLe32(p + 20));
    s->dataBytes = GetLe64(p + 24);
    s->sequence = GetLe64(p + 32);
    s->writePosition = GetLe64(p + 40);
    s->highest = GetLe64(p + 48);
    for (int k = 0; k < kFifoCues; ++k)
        s->cueTimes[k] = GetLe64(p + kStateTimes + 8 * static_cast<size_t>(k));
    return true;
}

}  // namespace

uint64_t FifoDataBytes(int rate, int channels, int hours) {
    const uint64_t bytes = static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels) * 2 *
                           3600 * static_cast<uint64_t>(hours);
    // For example, 8000 Hz mono for one hour is 57,600,000 bytes. Rounded down to 54 whole chunks,
    // that is 56,623,104 bytes.
    return bytes - bytes % kFifoChunk;
}

uint64_t FifoFileBytes(uint64_t dataBytes) {
    return dataBytes + kFifoHeaderBytes + kFifoCueAreaBytes;
}

void BuildFifoHeader(int rate, int channels, uint64_t dataBytes, uint8_t out[kFifoHeaderBytes]) {
    std::memcpy(out, kRiffGuid, 16);
    // Offset 16 holds the size of the whole file: header, data and cue area.
    PutLe(out + 16, dataBytes + kFifoHeaderBytes + kFifoCueAreaBytes, 8);
    std::memcpy(out + 24, kWaveGuid, 16);
    std::memcpy(out + 40, kFmtGuid, 16);
    // The fmt chunk is 40 bytes including its GUID and size. It holds PCM tag 1, channels, rate,
    // bytes per second, block align and 16 bits. At 48000 Hz stereo that is 192000 bytes per
    // second and a block align of 4.
    PutLe(out + 56, 40, 8);
    PutLe(out + 64, 1, 2);
    PutLe(out + 66, static_cast<uint64_t>(channels), 2);
    PutLe(out + 68, static_cast<uint64_t>(rate), 4);
    PutLe(out + 72, static_cast<uint64_t>(rate) * 2 * static_cast<uint64_t>(channels), 4);
    PutLe(out + 76, 2 * static_cast<uint64_t>(channels), 2);
    PutLe(out + 78, 16, 2);
    std::memcpy(out + 80, kDataGuid, 16);
    // The data chunk's size counts its own 24 bytes of GUID and size field.
    PutLe(out + 96, dataBytes + 24, 8);
}

void BuildCueArea(uint8_t out[kFifoCueAreaBytes]) {
    // The zero fill leaves every sample position, every label and the trailing 4 bytes at zero.
    std::memset(out, 0, kFifoCueAreaBytes);
    std::memcpy(out, kCueGuid, 16);
    PutLe(out + 16, kFifoCueAreaBytes, 8);
    PutLe(out + 24, 0, 4);
    for (int k = 0; k < kFifoCues; ++k) {
        uint8_t* e = out + kFifoCueHeaderBytes + static_cast<size_t>(k) * kFifoCueEntryBytes;
        PutLe(e, static_cast<uint64_t>(k + 1), 4);
        PutLe(e + 16, ~uint64_t{0}, 8);
        PutLe(e + 24, kFifoLabelBytes, 4);
    }
}

void SetCue(uint8_t area[kFifoCueAreaBytes], int k, uint64_t samplePosition,
            const char* labelUtf8) {
    if (k < 0 || k >= kFifoCues)
        return;
    uint8_t* e = area + kFifoCueHeaderBytes + static_cast<size_t>(k) * kFifoCueEntryBytes;
    PutLe(e + 8, samplePosition, 8);
    uint8_t* label = e + 32;
    std::memset(label, 0, kFifoLabelBytes);
    // UTF-8 to UTF-16LE, at most 31 units so a terminator remains.
    const auto* s = reinterpret_cast<const unsigned char*>(labelUtf8);
    size_t units = 0;
    // Each pass yields one UTF-16 unit. Capping at 31 units leaves the last two label bytes as the
    // zeroed terminator.
    while (*s && units < kFifoLabelBytes / 2 - 1) {
        uint32_t c = *s++;
        int more = 0;
        // The lead byte sets how many continuation bytes follow. Decoding stops at the first byte
        // that is not 10xxxxxx, so a cut-off sequence yields whatever was gathered.
        if (c >= 0xF0) {
            c &= 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            more = 1;
        }
        for (; more > 0 && (*s & 0xC0) == 0x80; --more) c = (c << 6) | (*s++ & 0x3F);
        // Code points above 0xFFFF become U+FFFD instead of a surrogate pair, so every character
        // fits in one unit.
        if (c > 0xFFFF)
            c = 0xFFFD;
        PutLe(label + 2 * units, c, 2);
        ++units;
    }
    const uint32_t count = GetLe32(area + 24);
    // The count only ever rises, so rewriting an earlier entry, as a new pass does from entry 0,
    // keeps the count.
    if (static_cast<uint32_t>(k + 1) > count)
        PutLe(area + 24, static_cast<uint64_t>(k + 1), 4);
}

uint64_t CueSamplePosition(const uint8_t area[kFifoCueAreaBytes], int k) {
    if (k < 0 || k >= kFifoCues)
        return 0;
    return GetLe64(area + kFifoCueHeaderBytes + static_cast<size_t>(k) * kFifoCueEntryBytes + 8);
}

int CueCount(const uint8_t area[kFifoCueAreaBytes]) {
    const uint32_t count = GetLe32(area + 24);
    // A stored count above 256 is capped, so callers never index past the entries.
    return count > kFifoCues ? kFifoCues : static_cast<int>(count);
}

bool IsCueArea(const uint8_t area[kFifoCueAreaBytes]) {
    return std::memcmp(area, kCueGuid, 16) == 0 && GetLe64(area + 16) == kFifoCueAreaBytes;
}

void BuildFifoState(const FifoState& s, uint8_t out[kFifoStateSlotBytes]) {
    // The slot is zero-filled so its unused tail is the same on every write.
    std::memset(out, 0, kFifoStateSlotBytes);
    std::memcpy(out, kStateMagic, 8);
    PutLe(out + 8, kStateVersion, 4);
    PutLe(out + 12, static_cast<uint64_t>(s.rate), 4);
    PutLe(out + 16, static_cast<uint64_t>(s.channels), 4);
    PutLe(out + 20, static_cast<uint64_t>(s.cueIndex), 4);
    PutLe(out + 24, s.dataBytes, 8);
    PutLe(out + 32, s.sequence, 8);
    PutLe(out + 40, s.writePosition, 8);
    PutLe(out + 48, s.highest, 8);
    for (int k = 0; k < kFifoCues; ++k)
        PutLe(out + kStateTimes + 8 * static_cast<size_t>(k), s.cueTimes[k], 8);
    // The checksum covers bytes 0 to 2111. The caller picks the file offset from sequence % 2.
    PutLe(out + kStateBytes, Checksum(out, kStateBytes), 8);
}

bool ParseFifoState(const uint8_t* bytes, size_t size, FifoState* state) {
    bool found = false;
    // At most two slots are read, and only whole ones. A 5000-byte read checks slot 0 alone, and a
    // read under 4096 bytes finds nothing.
    for (size_t at = 0; at + kFifoStateSlotBytes <= size && at < kFifoStateFileBytes;
         at += kFifoStateSlotBytes) {
        FifoState s;
        // The higher sequence wins, so when both slots are valid the one written last is taken.
        if (ParseSlot(bytes + at, &s) && (!found || s.sequence > state->sequence)) {
            *state = s;
            found = true;
        }
    }
    return found;
}

void CueLabel(int64_t unixSeconds, char* out, size_t size) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // Labels use local time. %x and %X follow the current locale.
    localtime_r(&t, &tm);
    char date[40] = {};
    char time[40] = {};
    std::strftime(date, sizeof date, "%x", &tm);
    std::strftime(time, sizeof time, "%X", &tm);
    std::snprintf(out, size, "%s,%s", date, time);
}

uint64_t FileTimeFromUnixNanos(int64_t nanos) {
    constexpr uint64_t kEpochDelta = 116444736000000000ull;  // 1601 to 1970 in 100 ns
    // Nanoseconds become 100-ns ticks by integer division, so a Unix time of 0 gives exactly the
    // epoch delta.
    return kEpochDelta + static_cast<uint64_t>(nanos / 100);
}

}  // namespace tavo::recording
