#pragma once
// The kinds of take file the writer thread writes: WAV (PCM, and G.711 with its A-law / µ-law
// format tags), plain coded streams (MP2, G.722, ADTS), FLAC with its stream header, and Opus in
// Ogg with its identification and comment headers, granule positions and pre-skip.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "recording/take_queue.h"
#include "recording/wav_format.h"

namespace tavo::recording {

// WAV format tags of the G.711 takes.
constexpr int kWavTagPcm = 1;
constexpr int kWavTagALaw = 6;
constexpr int kWavTagMuLaw = 7;
// A G.711 take's header: RIFF, a fmt chunk of 18 bytes, a fact chunk, the data chunk header.
constexpr size_t kG711HeaderBytes = 58;

// 8 kHz mono G.711 WAV header for a file of fileBytes (sizes 0 while it is being created).
void BuildG711Header(int tag, uint64_t fileBytes, uint8_t out[kG711HeaderBytes]);
// Whether a file's first bytes are a G.711 header of that tag written by us (sizes aside).
bool IsG711Header(int tag, const uint8_t* bytes, size_t size);

// What a FLAC frame header says (the frames the encoder hands over).
struct FlacFrameInfo {
    int blockSize = 0;
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
};
// True for a frame header (the sync code) whose fields this writer can put in a STREAMINFO.
bool ParseFlacFrameHeader(const uint8_t* bytes, size_t size, FlacFrameInfo* out);
// "fLaC" and the STREAMINFO block (the last metadata block) for frames of that kind.
constexpr size_t kFlacHeaderBytes = 42;
void BuildFlacHeader(const FlacFrameInfo& info, uint64_t totalSamples,
                     uint8_t out[kFlacHeaderBytes]);

// Pre-skip of the Opus encoder of an encoder type (its look-ahead at 48 kHz).
int OpusPreSkip(int encoderType, int channels);

std::unique_ptr<TakeFile> MakeWavTakeFile(const WavFormat& format);
std::unique_ptr<TakeFile> MakeG711TakeFile(int tag);
std::unique_ptr<TakeFile> MakeRawTakeFile();
std::unique_ptr<TakeFile> MakeFlacTakeFile();
std::unique_ptr<TakeFile> MakeOggOpusTakeFile(int channels, int preSkip);

}  // namespace tavo::recording
