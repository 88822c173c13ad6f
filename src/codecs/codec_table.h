#pragma once
// The codec vocabulary every other module uses: the encoder types and their names in one table,
// frame lengths, network rates, bit-rate tables and the per-profile capability records.
// A new codec is one enumerator and one row here plus its adapter pair in codec_factory.cpp.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavo::codecs {

// Encoder types (the iEncoder byte of settings, station lists and recordings).
enum EncoderType : int {
    kMp2 = 0,
    kAacLdOld = 1,
    kAacLc = 2,
    kAacHe = 3,
    kAacHeV2 = 4,
    kHqSbr = 5,
    kEaptx = 6,
    kG711A = 7,
    kG711U = 8,
    kG722 = 9,
    kL16 = 10,
    kUlcc = 11,
    kUlcc24 = 12,
    kAacHeRef = 13,
    kAacHeV2Ref = 14,
    kAacRef = 15,
    kUlccSpch = 16,
    kFlac = 17,
    kOpusLowDelay = 18,
    kOpusVoice = 19,
    kOpusAudio = 20,
    kL24 = 21,
    kFdkAacLc = 22,
    kFdkAacLd = 23,
    kFdkAacEld = 24,
    kFollowCaller = 25,
    kNoEncoding = 26,
};

// The configuration program's format lists a type appears in.
enum SetupList : unsigned {
    kInNoList = 0,
    kInProjectList = 1,    // "Output format" of the "New Project" page
    kInStationList = 2,    // a station's "Output format"
    kInStreamingList = 4,  // a streaming-server station's "Output format"
};

struct CodecInfo {
    EncoderType type;
    const char* mainWindowName;  // "" where the main window shows none
    const char* configName;      // the configuration program's name; nullptr = not offered
    const char* capabilityName;  // the capability records' short name
    bool ownDecoder;             // decodes with a decoder of its own (else on the MP2 path)
    unsigned setupLists;         // SetupList bits
    int setupOrder;              // position in the configuration program's lists (-1 none)
};

// One row per type, in the order of the stored numbers.
// clang-format off
inline constexpr CodecInfo kCodecs[] = {
    // type          main window      configuration      capability        own dec. setup lists                                       order
    {kMp2,          "mp2",           "MP2",             "MP2",            false, kInProjectList | kInStationList | kInStreamingList,  0},
    {kAacLdOld,     "AAC-LD",        "AAC-LD",          "AAC-LDOLD",      false, kInProjectList,                                      1},
    {kAacLc,        "AAC",           "AAC-LC",          "AAC",            true,  kInProjectList | kInStationList | kInStreamingList,  4},
    {kAacHe,        "AAC-HE",        "AAC-HE",          "AAC-HE",         true,  kInProjectList | kInStationList | kInStreamingList,  5},
    {kAacHeV2,      "AAC-HEv2",      "AAC-HEv2",        "AAC-HEv2",       true,  kInProjectList | kInStationList | kInStreamingList,  6},
    {kHqSbr,        "HQ SBR",        "HQ SBR",          "HQ SBR",         true,  kInProjectList | kInStationList,                     7},
    {kEaptx,        "eAPTX",         nullptr,           "eAPTX",          false, kInNoList,                                          -1},
    {kG711A,        "G711-a",        "G711-a",          "G711-A",         true,  kInProjectList | kInStationList,                     8},
    {kG711U,        "G711-\xC2\xB5", "G711-\xC2\xB5",  "G711-u",         true,  kInProjectList | kInStationList,                     9},
    {kG722,         "G722",          "G722",            "G722",           true,  kInProjectList | kInStationList,                    10},
    {kL16,          "WAV",           "L16",             "L16",            true,  kInProjectList | kInStationList,                    11},
    {kUlcc,         "ULCC",          "ULCC",            "ULCC",           true,  kInProjectList | kInStationList,                    13},
    {kUlcc24,       "ULCC-24",       "ULCC-24",         "ULCC-24",        true,  kInProjectList | kInStationList,                    14},
    {kAacHeRef,     "AAC-HE Ref",    "AAC-HE Ref",      "AAC",            false, kInNoList,                                          -1},
    {kAacHeV2Ref,   "AAC-HEv2 Ref",  "AAC-HEv2 Ref",    "AAC",            false, kInNoList,                                          -1},
    {kAacRef,       "AAC Ref",       "AAC Ref",         "AAC",            false, kInNoList,                                          -1},
    {kUlccSpch,     "ULCC-Spch",     nullptr,           "ULCC-s",         true,  kInNoList,                                          -1},
    {kFlac,         "FLAC",          "FLAC",            "FLAC",           true,  kInStationList,                                     15},
    {kOpusLowDelay, "",              "OPUS Low Delay",  "Opus Low delay", true,  kInStationList,                                     18},
    {kOpusVoice,    "",              "OPUS Voice",      "Opus Voice",     true,  kInStationList,                                     17},
    {kOpusAudio,    "",              "OPUS Audio",      "Opus Audio",     true,  kInStationList,                                     16},
    {kL24,          "WAV",           "L24",             "L24",            true,  kInProjectList | kInStationList,                    12},
    {kFdkAacLc,     "",              nullptr,           "AAC-LC",         true,  kInNoList,                                          -1},
    {kFdkAacLd,     "",              "AAC-LD",          "AAC-LD",         true,  kInStationList,                                      2},
    {kFdkAacEld,    "",              "AAC-ELD",         "AAC-ELD",        true,  kInStationList,                                      3},
    {kFollowCaller, "",              nullptr,           "Follow caller",  false, kInNoList,                                          -1},
    {kNoEncoding,   "",              nullptr,           "No encoding",    false, kInNoList,                                          -1},
};
// clang-format on

inline constexpr int kEncoderTypeCount = static_cast<int>(std::size(kCodecs));

constexpr bool RowsFollowTheStoredNumbers() {
    for (int t = 0; t < kEncoderTypeCount; ++t)
        if (kCodecs[t].type != t)
            return false;
    return true;
}
static_assert(RowsFollowTheStoredNumbers(), "kCodecs rows must be in the order of their types");

// The last position of the configuration program's format lists.
constexpr int LastSetupOrder() {
    int last = -1;
    for (const CodecInfo& c : kCodecs)
        if (c.setupOrder > last)
            last = c.setupOrder;
    return last;
}
inline constexpr int kLastSetupOrder = LastSetupOrder();

// A listed type has a name and a position of its own; an unlisted one has neither position.
constexpr bool SetupListsAreWellFormed() {
    for (const CodecInfo& c : kCodecs) {
        if ((c.setupLists != kInNoList) != (c.setupOrder >= 0))
            return false;
        if (c.setupLists != kInNoList && c.configName == nullptr)
            return false;
        for (const CodecInfo& d : kCodecs)
            if (&c != &d && c.setupOrder >= 0 && c.setupOrder == d.setupOrder)
                return false;
    }
    return true;
}
static_assert(SetupListsAreWellFormed(),
              "a listed codec needs a name and a list position of its own");

// The row of a type; null for a number no row knows.
constexpr const CodecInfo* FindCodec(int type) {
    return type >= 0 && type < kEncoderTypeCount ? &kCodecs[type] : nullptr;
}

// Name shown in the main window; "" where the type has none.
const char* MainWindowName(int type);
// Name in the configuration program's codec list; nullptr where the type is not offered.
const char* ConfigListName(int type);
// Short name of the capability records.
const char* CapabilityName(int type);

// The types that open a decoder of their own; everything else decodes on the MP2 path.
constexpr bool HasOwnDecoder(int type) {
    const CodecInfo* c = FindCodec(type);
    return c && c->ownDecoder;
}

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

using CodecCapsArray = std::array<CodecCaps, kEncoderTypeCount>;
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
