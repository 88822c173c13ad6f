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
// "%x,%X" of a local time, as the label text.
void CueLabel(int64_t unixSeconds, char* out, size_t size);
// 100-ns intervals since 1601 (UTC) of a Unix time in nanoseconds.
uint64_t FileTimeFromUnixNanos(int64_t nanos);

}  // namespace tavo::recording
