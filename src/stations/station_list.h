#pragma once
// The station list file "servers.txt": comma-separated rows under a header row of named columns.
// The parser, the row writer and the step that appends parsed rows to the station table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/codec_table.h"
#include "core/settings.h"

namespace tavo::stations {

// Bounds of what is taken from a file.
constexpr size_t kListLineMax = 512;     // longer lines are cut into lines of this length
constexpr size_t kListTextMax = 255;     // a longer text cell becomes empty
constexpr int kListHeaderCellsMax = 64;  // header cells looked at
constexpr int kListEntriesMax = 4096;    // rows read from one file
constexpr int kListMinKnownColumns = 4;  // fewer matching header cells: no entries
constexpr uint8_t kListCodecNone = 255;

// Columns, in the order of the export header.
enum StationColumn : int {
    kColProfile = 0,
    kColServer,
    kColUser,
    kColPassword,
    kColMount,
    kColDescription,
    kColProtocol,
    kColEncoder,
    kColMode,
    kColBitrate,
    kColGlobalRtp,
    kColUpload64Max,
    kColSendPassword,
    kColFilterOnPassword,
    kColExtraJitter,
    kColCompMode,
    kColCompCodec,
    kColCompBitrate,
    kColQos,
    kColFlow,
    kColSampleRate,
    kColStreamTitle,
    kColReqCodec,
    kColReqBitrate,
    kColReqChannels,
    kColReqSampleRate,
    kColStunServer,
    kColAnswerMode,
    kColFrames,
    kColFolder,
    kColLocked,
    kColDynamicJitter,
    kColVideoResolution,
    kColVideoBitrate,
    kColPtime,
    kColSecureSeed,
    kColVideoFfInterval,
    kColVideoFramerate,
    kColPushToTalk,
    kColAutoRecord,
    kColOpusCbr,
    kStationColumnCount
};
static_assert(kStationColumnCount == 41);

// The column's name as the header writes it; "" outside the table.
const char* StationColumnName(int column);
// Column number of a header cell (letter case ignored); -1 when it names no column.
int StationColumnFor(std::string_view cell);

// One row. Texts are the file's 8-bit bytes, at most kListTextMax of them.
struct StationListEntry {
    std::string folder;
    std::string name;
    std::string server;
    std::string user;
    std::string password;
    std::string mount;
    std::string description;
    std::string streamTitle;
    std::string secureSeed;
    std::string stunServer;
    int32_t protocol = 0;
    uint8_t useGlobalRtp = 0;
    uint8_t upload64Max = 0;
    uint8_t sendPassword = 0;
    uint8_t filterOnPassword = 0;
    uint32_t jitterWord = 0;  // low 16 bits extra jitter buffer (ms), high 16 bits dynamic
    int32_t bitrate = 0;
    uint8_t compatibilityMode = 0;
    uint8_t compatibilityCodec = 0;
    int32_t compatibilityBitrate = 0;
    uint8_t encoder = 0;
    uint8_t channels = 0;
    int32_t sampleRate = 0;
    uint8_t requestedCodec = 0;
    uint8_t requestedChannels = 0;
    int32_t requestedBitrate = 0;
    int32_t requestedSampleRate = 0;
    uint8_t answerMode = 0;  // 255 symmetric, 0 force format
    uint8_t qosCode = 0;
    uint8_t frames = 0;
    int32_t locked = 0;
    uint16_t videoWidth = 0;
    uint16_t videoHeight = 0;
    int32_t videoBitrate = 0;
    int32_t videoFfInterval = 0;
    int32_t videoFramerate = 0;
    int32_t ptime = 0;
    uint8_t pushToTalk = 0;
    uint8_t autoRecord = 0;
    int32_t opusCbr = 0;
    bool operator==(const StationListEntry&) const = default;
};

// The start values of a row before its cells are read.
StationListEntry StartEntry(uint8_t lockedDefault);

// Copies one line from data[pos] on (a zero byte ends the data) and moves pos past it and its
// line end; returns the line's length, 0 at an empty line or the end of the data.
size_t ReadListLine(std::string_view data, size_t& pos, std::string& line);

// Splits the cell at line[pos] and moves pos past its separating comma.
std::string SplitListCell(std::string_view line, size_t& pos);

// Column of each header cell (-1 for unknown cells) and the number of cells that matched.
struct ListHeader {
    std::vector<int> columns;
    int known = 0;
};
ListHeader MatchListHeader(std::string_view line);

// Reads one cell into the entry as its column says.
void ReadListCell(int column, std::string_view cell, const codecs::CodecCapsArray& caps,
                  StationListEntry& entry);

// Parses a whole file: at most kListEntriesMax entries, none when the header is unusable.
std::vector<StationListEntry> ParseStationList(std::string_view data,
                                               const codecs::CodecCapsArray& caps,
                                               uint8_t lockedDefault);

// Bit-rate index of a station for a list bit rate; mp2 selects the MP2 rule.
uint8_t ListBitrateIndex(int32_t bitrate, bool mp2);
// The station's Qos class for a list QoS code: 64 gives 1 (audio/video), 0 gives 0 (off), any
// other code 2 (voice), so the transport marks the traffic the list asked for.
int32_t QosClassForCode(uint8_t code);
// The 8-bit text of a file as the program's UTF-8: valid UTF-8 is kept, anything else is read
// as Windows-1252.
std::string ListTextToUtf8(std::string_view text);

// The station a row gives, with rtpPort as its local RTP port.
Station StationFromEntry(const StationListEntry& entry, int32_t rtpPort);

// Fills the station table from firstSlot on (clamped to the table) and sets the station count
// behind the last one written; entries that do not fit the table are dropped. Returns the
// number of stations written.
int AppendStations(Settings& settings, int firstSlot, const std::vector<StationListEntry>& entries);

// Reads a station list file, up to the bytes the parser can use. False, with the errno value
// in error, when the file can not be opened or read.
bool ReadStationListFile(const std::string& path, std::string& data, int& error);

// Reads the file at path and appends its stations from firstSlot on; false (table untouched)
// when the file can not be read.
bool ImportStationList(const std::string& path, int firstSlot, Settings& settings,
                       const codecs::CodecCapsArray& caps, uint8_t lockedDefault = 0);

// Reads the file again over the stations from firstSlot to the station count (after a fetch),
// giving each new station the last-use time of the first old one of the same name (letter case
// ignored), so a list that moved or kept its rows keeps their history. False (table untouched)
// when the file can not be read.
bool ReimportStationList(const std::string& path, int firstSlot, Settings& settings,
                         const codecs::CodecCapsArray& caps, uint8_t lockedDefault = 0);

// A text as a written cell reads it back: without quotes, apostrophes and line ends, without
// leading commas, and empty when longer than kListTextMax. Text cells are written quoted, so
// commas inside them stay.
std::string ListStorableText(std::string_view text);

// Appends the 41 column names, each followed by ",", then "\n\r".
void AppendListHeaderRow(std::string& out);
// Appends one row in the column order of header, or in table order when there is none.
void AppendListRow(std::string& out, const StationListEntry& entry,
                   std::optional<std::string_view> header = std::nullopt);

}  // namespace tavo::stations
