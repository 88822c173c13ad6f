#pragma once
// The codec vocabulary every other module uses: names of the encoder types, frame lengths,
// network rates, bit-rate tables and the per-profile capability records.
#include <array>
#include <cstdint>

namespace tavo::codecs {

// Name shown in the main window; "" where the type has none.
const char* MainWindowName(int type);
// Name in the configuration program's codec list; nullptr where the type is not offered.
const char* ConfigListName(int type);
// Short name of the capability records.
const char* CapabilityName(int type);

// Bit-rate tables, indexed by the profile's bit-rate index.
inline constexpr std::array<int32_t, 14> kMp2Bitrates = {32000,  48000,  56000,  64000,  80000,
                                                         96000,  112000, 128000, 160000, 192000,
                                                         224000, 256000, 320000, 384000};
// MP2 below 32 kHz sampling frequency.
inline constexpr std::array<int32_t, 14> kMp2LowBitrates = {8000,   16000,  24000,  32000, 40000,
                                                            48000,  56000,  64000,  80000, 96000,
                                                            112000, 128000, 144000, 160000};
// AAC, Opus and the other compressed types.
inline constexpr std::array<int32_t, 15> kAacBitrates = {16000,  20000,  24000,  32000,  48000,
                                                         56000,  64000,  80000,  96000,  112000,
                                                         128000, 160000, 192000, 224000, 256000};

// True for the types that index the MP2 table (0 and 1).
inline bool UsesMp2Table(int type) {
    return type == 0 || type == 1;
}
// AAC-table entry; an index above 14 gives 256000, a negative one the first entry.
int32_t AacTableBitrate(int index);
// MP2-table entry (low-frequency table below 32000 Hz); 0 for an index outside 0...13.
int32_t Mp2TableBitrate(int index, int sampleRate);
// The rate a type codes at for a bit-rate index: MP2 table for types 0-1, AAC table otherwise.
int32_t TableBitrate(int type, int index, int sampleRate);

// Zero-terminated list of allowed bit rates; {-1, 0} when the type's own table applies.
using BitrateList = std::array<int32_t, 16>;
BitrateList AllowedBitrates(int type, int channels, int rate);

// Bit rate shown in the main window for the active type.
int32_t MainWindowBitrate(int type, int channels, int bitrateIndex);

// Position of a bit rate in the type's table: the 14-entry MP2 table for type 0, the 15-entry
// AAC table for types 1-5 and 18-20; -1 when not found or for other types.
int BitrateIndexFor(int type, int32_t bitrate);

// Capability record as stored and exchanged (fields in this order, little-endian 32-bit).
struct CodecCaps {
    int32_t channels[32];  // ended by 0; -1 = follow the caller
    int32_t rates[32];     // ended by 0; -1 = follow the caller
    char name[16];
    char label[16];  // "NI" = not offered
    int32_t reserved[4];
};
static_assert(sizeof(CodecCaps) == 304);

using CodecCapsArray = std::array<CodecCaps, 27>;
// The array for a station's compatibility number: 1 and 21-24 narrow, 2 telephone, 5 full,
// 33 basic, any other number the default array.
const CodecCapsArray& CodecCapsFor(int compatibility);

// Frame length, network rate and initial receive frame of a type (the encoder-type table).
struct FrameRules {
    int frameSize = -1;             // Convert_WSIZE; -1 = keep the previous value
    bool networkFixed48k = false;   // network rate 48000
    bool networkFromInput = false;  // network rate = input rate (else the profile rate)
    int receiveFrame = -1;          // -1 = keep the previous value; 0 = equal to the frame
};
FrameRules FrameRulesFor(int type, int channels, int protocol, bool asio, int mp2FrameSize);

}  // namespace tavo::codecs
