#pragma once
// The byte layout of the fallback ring file: a Wave64 file with a 104-byte header, the 16-bit
// PCM ring, and a cue area of 256 entries at the end that marks the time of day.
#include <cstddef>
#include <cstdint>

namespace tavo::recording {

constexpr uint64_t kFifoChunk = 1u << 20;
constexpr size_t kFifoHeaderBytes = 104;
constexpr size_t kFifoCueHeaderBytes = 28;
constexpr int kFifoCues = 256;
constexpr size_t kFifoCueEntryBytes = 96;
constexpr size_t kFifoCueAreaBytes = kFifoCueHeaderBytes + kFifoCues * kFifoCueEntryBytes + 4;
static_assert(kFifoCueAreaBytes == 24608);
constexpr size_t kFifoLabelBytes = 64;

// rate × channels × 2 × 3600 × hours, rounded down to whole MiB.
uint64_t FifoDataBytes(int rate, int channels, int hours);
uint64_t FifoFileBytes(uint64_t dataBytes);

void BuildFifoHeader(int rate, int channels, uint64_t dataBytes, uint8_t out[kFifoHeaderBytes]);
// A fresh cue area: no cues set, ids 1...256, -1 at offset 16, label length 64.
void BuildCueArea(uint8_t out[kFifoCueAreaBytes]);
// Sets entry k (0-based) and raises the count to k + 1 when that is larger.
void SetCue(uint8_t area[kFifoCueAreaBytes], int k, uint64_t samplePosition, const char* labelUtf8);
// Sample position of entry k (0-based), and the count of cues set.
uint64_t CueSamplePosition(const uint8_t area[kFifoCueAreaBytes], int k);
int CueCount(const uint8_t area[kFifoCueAreaBytes]);
// Whether bytes start a cue area of this layout (its GUID and size).
bool IsCueArea(const uint8_t area[kFifoCueAreaBytes]);
// "%x,%X" of a local time, as the label text.
void CueLabel(int64_t unixSeconds, char* out, size_t size);
// 100-ns intervals since 1601 (UTC) of a Unix time in nanoseconds.
uint64_t FileTimeFromUnixNanos(int64_t nanos);

// Where a ring stopped, kept beside it (the ring's own bytes stay as they are), so that the
// next start continues it instead of overwriting its newest audio. Written after the audio it
// describes is on the disk; two slots used in turn, each with a checksum, so that a write cut
// short by a power loss leaves the other one readable.
struct FifoState {
    int rate = 0;
    int channels = 0;
    uint64_t dataBytes = 0;
    uint64_t sequence = 0;
    uint64_t writePosition = 0;  // bytes from the start of the data where the next audio goes
    uint64_t highest = 0;        // how much of the ring holds audio
    int cueIndex = 0;            // the entry the next cue of this pass takes
    uint64_t cueTimes[kFifoCues] = {};  // FILETIME of each cue entry (0: unknown)
};
constexpr size_t kFifoStateSlotBytes = 4096;
constexpr size_t kFifoStateFileBytes = 2 * kFifoStateSlotBytes;

// The slot's bytes (the state's sequence chooses the slot: sequence % 2).
void BuildFifoState(const FifoState& state, uint8_t out[kFifoStateSlotBytes]);
// The newest valid slot of a state file's bytes; false when none is valid.
bool ParseFifoState(const uint8_t* bytes, size_t size, FifoState* state);

}  // namespace tavo::recording
