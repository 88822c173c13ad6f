/*
 * Reads and writes the comma-separated station list: the first line is a header whose cells name
 * the columns, and each later line is one station. ParseStationList takes lines from ReadListLine,
 * maps the header through MatchListHeader, splits each row with SplitListCell and hands each cell
 * to ReadListCell, filling an entry begun by StartEntry. StationFromEntry turns entries into
 * Settings stations with their text made UTF-8, and AppendStations, ImportStationList and
 * ReimportStationList place them into a run of slots. WriteCell, AppendListHeaderRow and
 * AppendListRow go the other way, writing each value as a cell of the same columns.
 */
#include "stations/station_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/station_kind.h"
#include "core/text.h"

namespace tavo::stations {
namespace {

// StationColumnFor returns a position in this array, which ReadListCell and WriteCell then take as
// the column constant, so this order has to stay in step with those constants; AppendListHeaderRow
// writes the names exactly as spelled here.
constexpr const char* kColumnNames[kStationColumnCount] = {"profile",
                                                           "Server",
                                                           "User",
                                                           "Password",
                                                           "Mount",
                                                           "Description",
                                                           "Protocol",
                                                           "Encoder",
                                                           "Mode",
                                                           "Bitrate",
                                                           "Global RTP/UDP",
                                                           "Upload 64 max",
                                                           "Send Password",
                                                           "Filter on Password",
                                                           "Extra jitter buffer",
                                                           "Comp mode",
                                                           "Comp Codec",
                                                           "Comp bitrate",
                                                           "QOS",
                                                           "Flow",
                                                           "Sample-rate",
                                                           "Stream Title",
                                                           "req codec",
                                                           "req bitrate",
                                                           "req channels",
                                                           "req sample-rate",
                                                           "STUN server",
                                                           "Answer mode",
                                                           "Frames",
                                                           "Folder",
                                                           "Locked",
                                                           "Dynamic jitter buffer",
                                                           "Video resolution",
                                                           "Video bitrate",
                                                           "ptime",
                                                           "Secure Seed",
                                                           "Video FF interval",
                                                           "Video Framerate",
                                                           "Pushtotalk",
                                                           "AutoRecord",
                                                           "opus cbr"};

// ParseStationList gives this encoder id to each station of a receive-only kind, whatever its
// Encoder cell said.
constexpr uint8_t kEncoderNoEncoding = 26;
constexpr int kCodecRecords = codecs::kEncoderTypeCount;

// A bitrate's position in this table is its list index; ListBitrateIndex searches it.
constexpr std::array<int32_t, 17> kIndexBitrates = {16000,  20000,  24000,  32000,  48000,  56000,
                                                    64000,  80000,  96000,  112000, 128000, 160000,
                                                    192000, 224000, 256000, 320000, 384000};

// The QoS codes the Qos column names by word; WriteCell writes any other nonzero code as bare
// hexadecimal.
constexpr uint8_t kQosAudioVideo = 64;
constexpr uint8_t kQosVoice = 128;
constexpr uint8_t kQosEf = 46;

// The same set as isspace in the C locale: space plus tab through carriage return.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
int32_t Saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// A decimal at text[pos] in the manner of atoi/%d (whitespace, sign, digits), saturated to
// 32 bits; nullopt when no digit is there. pos moves past what was read.
std::optional<int32_t> ScanDecimal(std::string_view text, size_t& pos) {
    size_t i = pos;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || !IsDigit(text[i]))
        return std::nullopt;
    // Once the value passes 2^32, later digits are still consumed but no longer added, so the
    // 64-bit sum cannot overflow and Saturate clamps it: "99999999999" gives 2147483647, and with
    // a minus sign the int32 minimum.
    int64_t v = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        if (v <= int64_t{1} << 32)
            v = v * 10 + (text[i] - '0');
    }
    // pos moves only when a number was read; on nullopt it stays put, leading spaces and sign
    // included.
    pos = i;
    return Saturate(negative ? -v : v);
}

// Like atoi: text with no leading number reads as 0, and trailing text is ignored, so "48000Hz"
// gives 48000.
int32_t AtoI(std::string_view text) {
    size_t pos = 0;
    return ScanDecimal(text, pos).value_or(0);
}

// Values under 1000 are kbit/s.
int32_t ReadBitrate(std::string_view cell) {
    // Example: "128" gives 128000 and "64000" stays 64000; zero and negative values are also under
    // 1000, so "-5" gives -5000.
    int64_t v = AtoI(cell);
    return Saturate(v < 1000 ? v * 1000 : v);
}

// Stops at the first non-hex character and saturates at the 32-bit maximum, so "2Eg" gives 0x2E;
// callers that keep one byte cast the result.
uint32_t ReadHex(std::string_view digits) {
    uint64_t v = 0;
    for (char c : digits) {
        int h = HexDigitValue(c);
        if (h < 0)
            break;
        v = std::min<uint64_t>(v * 16 + h, std::numeric_limits<uint32_t>::max());
    }
    return static_cast<uint32_t>(v);
}

bool AllHex(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

// The order matters: "EF" is also valid hexadecimal, and matching it as a word first makes it read
// as 46 rather than 0xEF. A code WriteCell writes as bare hex, such as 10 as "a", reads back
// through AllHex; an empty or unreadable cell gives 0.
uint8_t ReadQos(std::string_view cell) {
    if (EqualsNoCase(cell, "Audio/Video"))
        return kQosAudioVideo;
    if (EqualsNoCase(cell, "Voice"))
        return kQosVoice;
    if (EqualsNoCase(cell, "EF"))
        return kQosEf;
    if (StartsWithNoCase(cell, "0x"))
        return static_cast<uint8_t>(ReadHex(cell.substr(2)));
    // The writer's bare hexadecimal, so that a written code reads back.
    if (AllHex(cell))
        return static_cast<uint8_t>(ReadHex(cell));
    return 0;
}

// Names compare case-insensitively by codec id; strnlen keeps the read inside the name field even
// when it fills it without a terminator. An unknown name, or a record whose first channel count is
// not positive, gives kListCodecNone.
uint8_t ReadCodecName(std::string_view cell, const codecs::CodecCapsArray& caps) {
    for (int id = 0; id < kCodecRecords && id < static_cast<int>(caps.size()); ++id) {
        const codecs::CodecCaps& rec = caps[id];
        std::string_view name(rec.name, strnlen(rec.name, sizeof rec.name));
        if (EqualsNoCase(name, cell))
            // "Follow caller" lists only -1: it names no format of its own.
            return rec.channels[0] > 0 ? static_cast<uint8_t>(id) : kListCodecNone;
    }
    return kListCodecNone;
}

// A word no kind knows reads as the default kind.
int32_t ReadProtocol(std::string_view cell) {
    return Stored(KindFromWord(cell).value_or(kDefaultStationKind));
}

uint8_t YesFlag(std::string_view cell) {
    return EqualsNoCase(cell, "yes") ? 1 : 0;
}

// Snaps any value to one of five steps: 600 gives 512, 1500 gives 2000, and 0, a negative value or
// an empty cell gives 256.
int32_t RoundVideoBitrate(int32_t v) {
    if (v < 384)
        return 256;
    if (v < 768)
        return 512;
    if (v < 1500)
        return 1000;
    if (v < 3000)
        return 2000;
    return 4000;
}

// "%dx%d": the width is taken even when the height does not follow.
void ReadVideoResolution(std::string_view cell, StationListEntry& e) {
    size_t pos = 0;
    std::optional<int32_t> w = ScanDecimal(cell, pos);
    if (!w)
        return;
    e.videoWidth = static_cast<uint16_t>(*w);
    // "1280x720" fills both; "1280" or "1280X720" (capital X) sets the width and leaves the height
    // as it was.
    if (pos >= cell.size() || cell[pos] != 'x')
        return;
    ++pos;
    if (std::optional<int32_t> h = ScanDecimal(cell, pos))
        e.videoHeight = static_cast<uint16_t>(*h);
}

// A cell longer than kListTextMax reads as empty rather than being cut.
std::string ListText(std::string_view cell) {
    return cell.size() > kListTextMax ? std::string() : std::string(cell);
}

std::string Quoted(std::string_view text) {
    return "\"" + ListStorableText(text) + "\"";
}

// Zero writes an empty cell, and several readers turn an empty cell into a default (the sample
// rates into 48000), so a 0 does not always read back as 0.
std::string NumberOrNothing(int64_t v) {
    return v ? std::to_string(v) : std::string();
}

const char* YesNo(int64_t flag) {
    return flag ? "yes" : "no";
}

// One cell per column constant: texts are quoted after ListStorableText, flags are written as yes
// or no, and numbers in decimal.
std::string WriteCell(int column, const StationListEntry& e) {
    switch (column) {
        case kColProfile:
            return Quoted(e.name);
        case kColServer:
            return Quoted(e.server);
        case kColUser:
            return Quoted(e.user);
        case kColPassword:
            return Quoted(e.password);
        case kColMount:
            return Quoted(e.mount);
        case kColDescription:
            return Quoted(e.description);
        case kColProtocol:
            return std::string(KindWord(e.protocol));
        case kColEncoder:
            // An encoder id past the codec records writes "MP2".
            return e.encoder < kCodecRecords ? codecs::CapabilityName(e.encoder) : "MP2";
        case kColMode:
            return e.channels == 2 ? "stereo" : "mono";
        case kColBitrate:
            return std::to_string(e.bitrate);
        case kColGlobalRtp:
            return YesNo(e.useGlobalRtp);
        case kColUpload64Max:
            return YesNo(e.upload64Max);
        case kColSendPassword:
            return YesNo(e.sendPassword);
        case kColFilterOnPassword:
            return YesNo(e.filterOnPassword);
        case kColExtraJitter:
            // jitterWord holds the extra jitter in its low 16 bits and the dynamic jitter in its
            // high 16; this column and the Dynamic jitter column each write their half.
            return std::to_string(e.jitterWord & 0xFFFFu);
        case kColCompMode:
            switch (e.compatibilityMode) {
                case 1:
                    return "Mayah";
                case 2:
                    return "Prodys";
                case 3:
                    return "Comrex";
                default:
                    return "";
            }
        case kColCompCodec:
            switch (e.compatibilityCodec) {
                case 0:
                    return "MP2";
                // Both 2 and 22 write "AAC-LC", which ReadListCell reads back as 2.
                case 2:
                case 22:
                    return "AAC-LC";
                case 3:
                    return "AAC-HE";
                default:
                    return "";
            }
        case kColCompBitrate:
            return NumberOrNothing(e.compatibilityBitrate);
        case kColQos:
            switch (e.qosCode) {
                case 0:
                    return "";
                case kQosAudioVideo:
                    return "Audio/Video";
                case kQosVoice:
                    return "Voice";
                case kQosEf:
                    return "EF";
                default:
                    // Unnamed codes go out as lowercase hex without "0x", e.g. 10 as "a", which
                    // ReadQos reads back through its bare-hex branch.
                    return Format("%x", static_cast<unsigned>(e.qosCode));
            }
        case kColSampleRate:
            return NumberOrNothing(e.sampleRate);
        case kColStreamTitle:
            return Quoted(e.streamTitle);
        case kColReqCodec:
            return e.requestedCodec < kCodecRecords ? codecs::CapabilityName(e.requestedCodec) : "";
        case kColReqBitrate:
            return NumberOrNothing(e.requestedBitrate);
        case kColReqChannels:
            return e.requestedChannels == 2 ? "stereo" : "mono";
        case kColReqSampleRate:
            return NumberOrNothing(e.requestedSampleRate);
        case kColStunServer:
            return Quoted(e.stunServer);
        case kColAnswerMode:
            // Only 255 writes "symmetric"; every other value writes "force format", which reads
            // back as 0.
            return e.answerMode == 255 ? "symmetric" : "force format";
        case kColFrames:
            // Only 1 to 9 are written, while ReadListCell clamps what it reads to 0 through 4.
            return e.frames >= 1 && e.frames <= 9 ? std::to_string(e.frames) : "";
        case kColFolder:
            return Quoted(e.folder);
        case kColLocked:
            return YesNo(e.locked);
        case kColDynamicJitter:
            return std::to_string(e.jitterWord >> 16);
        case kColVideoResolution:
            // A resolution of 0x0 writes an empty cell.
            return e.videoWidth || e.videoHeight ? Format("%dx%d", static_cast<int>(e.videoWidth),
                                                          static_cast<int>(e.videoHeight))
                                                 : "";
        case kColVideoBitrate:
            return NumberOrNothing(e.videoBitrate);
        case kColPtime:
            return NumberOrNothing(e.ptime);
        case kColSecureSeed:
            return Quoted(e.secureSeed);
        case kColVideoFfInterval:
            return NumberOrNothing(e.videoFfInterval);
        case kColVideoFramerate:
            return NumberOrNothing(e.videoFramerate);
        case kColPushToTalk:
            return YesNo(e.pushToTalk);
        case kColAutoRecord:
            return YesNo(e.autoRecord);
        case kColOpusCbr:
            return YesNo(e.opusCbr);
        default:  // "Flow" and unknown header cells
            return "";
    }
}

// Windows-1252 code points of 0x80...0x9F; the five unassigned bytes map to themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Strict check: the lead-byte ranges refuse C0, C1 and F5 upward, the code point test refuses
// overlong three- and four-byte forms, surrogates and values past U+10FFFF, and a sequence cut off
// by the end of the text fails too.
bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size())
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

// Text longer than kListTextMax becomes empty rather than cut. When every remaining character is a
// comma, find_first_not_of gives npos and the erase removes them all.
std::string ListStorableText(std::string_view text) {
    if (text.size() > kListTextMax)
        return {};
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Quotes would end the cell, line ends the row; the reader drops apostrophes.
        if (c != '"' && c != '\'' && c != '\r' && c != '\n' && c != '\0')
            out += c;
    }
    // A quoted cell that begins with a comma reads as an empty cell.
    out.erase(0, out.find_first_not_of(','));
    return out;
}

// Out-of-range columns, -1 included, give an empty name.
const char* StationColumnName(int column) {
    return column >= 0 && column < kStationColumnCount ? kColumnNames[column] : "";
}

// Letter case is ignored; -1 marks a cell that names no column, and ReadListCell and WriteCell
// take that through their default branch.
int StationColumnFor(std::string_view cell) {
    for (int c = 0; c < kStationColumnCount; ++c) {
        if (EqualsNoCase(cell, kColumnNames[c]))
            return c;
    }
    return -1;
}

// The values a row starts from before its cells are read: extra jitter 100, no requested codec,
// symmetric answer mode, 48000 Hz, and locked as the caller says. ParseStationList keeps a copy to
// restore for stations on the global RTP setting.
StationListEntry StartEntry(uint8_t lockedDefault) {
    StationListEntry e;
    e.jitterWord = 100;
    e.requestedCodec = kListCodecNone;
    e.answerMode = 255;
    e.sampleRate = 48000;
    e.locked = lockedDefault;
    return e;
}

// Copies at most kListLineMax characters; a longer line is cut there and its rest becomes the next
// line. A line end is one CR or LF plus at most one more of either, so "\r\n" and the writer's
// "\n\r" each count once. A NUL byte works as the end of the data: pos stays on it, so each later
// call returns 0. The returned length is 0 for an empty line too, and ParseStationList stops at
// the first one.
size_t ReadListLine(std::string_view data, size_t& pos, std::string& line) {
    line.clear();
    auto at = [&](size_t i) { return i < data.size() ? data[i] : '\0'; };
    size_t i = std::min(pos, data.size());
    while (line.size() < kListLineMax) {
        const char c = at(i);
        if (c == '\0')
            break;
        if (c == '\r' || c == '\n') {
            ++i;
            if (at(i) == '\r' || at(i) == '\n')
                ++i;
            break;
        }
        line += c;
        ++i;
    }
    pos = i;
    return line.size();
}

// A quoted cell skips its run of opening quotes; a comma right after them gives an empty cell,
// which is why ListStorableText strips leading commas. It then reads to the next quote, so commas
// inside stay in the cell, skips the closing quotes and steps over one more character as the
// separator. Example: "\"a,b\",7" gives "a,b" and then "7". Unquoted cells end at the comma. Both
// forms drop apostrophes, and unquoted cells drop stray quotes as well.
std::string SplitListCell(std::string_view line, size_t& pos) {
    std::string cell;
    size_t i = std::min(pos, line.size());
    if (i < line.size() && line[i] == '"') {
        while (i < line.size() && line[i] == '"') ++i;
        if (i < line.size() && line[i] == ',') {
            pos = i + 1;
            return cell;
        }
        for (; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] != '\'')
                cell += line[i];
        }
        while (i < line.size() && line[i] == '"') ++i;
        if (i < line.size())
            ++i;  // the separating comma
    } else {
        for (; i < line.size() && line[i] != ','; ++i) {
            if (line[i] != '"' && line[i] != '\'')
                cell += line[i];
        }
        if (i < line.size())
            ++i;
    }
    pos = i;
    return cell;
}

// At most kListHeaderCellsMax cells; each position gets its column or -1, and known counts the
// matches. The writer's trailing comma adds no empty cell, since the loop ends when pos reaches
// the end of the line.
ListHeader MatchListHeader(std::string_view line) {
    ListHeader h;
    size_t pos = 0;
    while (pos < line.size() && static_cast<int>(h.columns.size()) < kListHeaderCellsMax) {
        const int column = StationColumnFor(SplitListCell(line, pos));
        h.columns.push_back(column);
        if (column >= 0)
            ++h.known;
    }
    return h;
}

void ReadListCell(int column, std::string_view cell, const codecs::CodecCapsArray& caps,
                  StationListEntry& e) {
    const bool empty = cell.empty();
    switch (column) {
        case kColProfile:
            e.name = ListText(cell);
            break;
        case kColServer:
            e.server = ListText(cell);
            break;
        case kColUser:
            e.user = ListText(cell);
            break;
        case kColPassword:
            e.password = ListText(cell);
            break;
        case kColMount:
            e.mount = ListText(cell);
            break;
        case kColDescription:
            e.description = ListText(cell);
            // This works only when the Profile column came earlier in the row; ParseStationList
            // sets it again after the row, so the column order does not matter.
            if (e.description.empty())
                e.description = e.name;
            break;
        case kColProtocol:
            e.protocol = ReadProtocol(cell);
            break;
        case kColEncoder:
            e.encoder = ReadCodecName(cell, caps);
            break;
        case kColMode:
            // Anything but "mono", an empty cell included, means stereo.
            e.channels = EqualsNoCase(cell, "mono") ? 1 : 2;
            break;
        case kColBitrate:
            e.bitrate = ReadBitrate(cell);
            break;
        case kColGlobalRtp:
            // Global RTP stays on unless the cell says "no".
            e.useGlobalRtp = EqualsNoCase(cell, "no") ? 0 : 1;
            break;
        case kColUpload64Max:
            e.upload64Max = YesFlag(cell);
            break;
        case kColSendPassword:
            e.sendPassword = YesFlag(cell);
            break;
        case kColFilterOnPassword:
            e.filterOnPassword = YesFlag(cell);
            break;
        case kColExtraJitter:
            // This replaces the whole word and so clears any dynamic jitter read earlier in the
            // same row; the Dynamic jitter column keeps the low half, so it survives either order
            // only when it comes after this column.
            e.jitterWord = empty ? 100u : static_cast<uint32_t>(AtoI(cell));
            break;
        case kColCompMode:
            e.compatibilityMode = EqualsNoCase(cell, "mayah")    ? 1
                                  : EqualsNoCase(cell, "prodys") ? 2
                                  : EqualsNoCase(cell, "comrex") ? 3
                                                                 : 0;
            break;
        // Any text other than mp2, aac or aac-lc, an empty cell included, reads as 3.
        case kColCompCodec:
            // "AAC-LC" is how the writer spells 2.
            e.compatibilityCodec = EqualsNoCase(cell, "mp2")                                   ? 0
                                   : EqualsNoCase(cell, "aac") || EqualsNoCase(cell, "aac-lc") ? 2
                                                                                               : 3;
            break;
        case kColCompBitrate:
            // An empty cell means 64000; otherwise the kbit/s rule of ReadBitrate applies.
            e.compatibilityBitrate = empty ? 64000 : ReadBitrate(cell);
            break;
        case kColQos:
            e.qosCode = ReadQos(cell);
            break;
        case kColSampleRate:
            e.sampleRate = empty ? 48000 : AtoI(cell);
            break;
        case kColStreamTitle:
            // An empty title takes a fixed default title rather than staying empty.
            e.streamTitle = empty ? std::string("Tavo Vemo") : ListText(cell);
            break;
        case kColReqCodec:
            e.requestedCodec = ReadCodecName(cell, caps);
            break;
        case kColReqBitrate:
            e.requestedBitrate = empty ? 64000 : ReadBitrate(cell);
            break;
        case kColReqChannels:
            // Only "stereo" gives 2, so an empty cell reads as mono, the opposite of the Mode
            // column.
            e.requestedChannels = EqualsNoCase(cell, "stereo") ? 2 : 1;
            break;
        case kColReqSampleRate:
            e.requestedSampleRate = empty ? 48000 : AtoI(cell);
            break;
        case kColStunServer:
            e.stunServer = ListText(cell);
            break;
        case kColAnswerMode:
            e.answerMode = EqualsNoCase(cell, "symmetric") ? 255 : 0;
            break;
        case kColFrames:
            e.frames = static_cast<uint8_t>(std::clamp(AtoI(cell), 0, 4));
            break;
        case kColFolder:
            e.folder = ListText(cell);
            break;
        case kColLocked:
            e.locked = YesFlag(cell);
            break;
        case kColDynamicJitter:
            e.jitterWord = (e.jitterWord & 0xFFFFu) | (static_cast<uint32_t>(AtoI(cell)) << 16);
            break;
        case kColVideoResolution:
            ReadVideoResolution(cell, e);
            break;
        case kColVideoBitrate:
            e.videoBitrate = RoundVideoBitrate(AtoI(cell));
            break;
        case kColPtime:
            e.ptime = AtoI(cell);
            break;
        case kColSecureSeed:
            e.secureSeed = ListText(cell);
            break;
        case kColVideoFfInterval:
            e.videoFfInterval = AtoI(cell);
            break;
        case kColVideoFramerate:
            e.videoFramerate = AtoI(cell);
            break;
        case kColPushToTalk:
            e.pushToTalk = YesFlag(cell);
            break;
        case kColAutoRecord:
            e.autoRecord = YesFlag(cell);
            break;
        case kColOpusCbr:
            e.opusCbr = YesFlag(cell);
            break;
        default:  // "Flow" and unknown header cells
            break;
    }
}

// An empty first line, or a header naming fewer than kListMinKnownColumns columns, gives no
// entries. Rows are read until kListEntriesMax entries, an empty line or the end of the data.
std::vector<StationListEntry> ParseStationList(std::string_view data,
                                               const codecs::CodecCapsArray& caps,
                                               uint8_t lockedDefault) {
    std::vector<StationListEntry> entries;
    size_t pos = 0;
    std::string line;
    if (ReadListLine(data, pos, line) == 0)
        return entries;
    const ListHeader header = MatchListHeader(line);
    if (header.known < kListMinKnownColumns)
        return entries;

    while (static_cast<int>(entries.size()) < kListEntriesMax &&
           ReadListLine(data, pos, line) != 0) {
        StationListEntry e = StartEntry(lockedDefault);
        // The row's starting values, restored below for stations on the global RTP setting.
        const StationListEntry noted = e;
        bool descriptionEmpty = false;
        size_t cellPos = 0;
        // Cells missing at the end of a short row read as empty cells.
        for (int column : header.columns) {
            const std::string cell = SplitListCell(line, cellPos);
            // Checked on each row so that the description can take the name even when the Profile
            // column comes after Description.
            if (column == kColDescription)
                descriptionEmpty = ListText(cell).empty();
            ReadListCell(column, cell, caps, e);
        }
        if (descriptionEmpty)
            e.description = e.name;
        // A station that only receives sends no format of its own.
        if (IsReceiveOnlyKind(e.protocol))
            e.encoder = kEncoderNoEncoding;
        // For a station on the global RTP setting, the per-station RTP fields go back to their
        // starting values whatever its cells said.
        if (e.useGlobalRtp == 1) {
            e.upload64Max = noted.upload64Max;
            e.sendPassword = noted.sendPassword;
            e.filterOnPassword = noted.filterOnPassword;
            e.jitterWord = noted.jitterWord;
            e.compatibilityMode = noted.compatibilityMode;
            e.compatibilityCodec = noted.compatibilityCodec;
            e.compatibilityBitrate = noted.compatibilityBitrate;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// A bitrate missing from the table counts as index 6. With mp2 the index moves down three, never
// below 1: 128000 (index 10) gives 7 and 32000 (index 3) gives 1; otherwise it is capped at 14, so
// 384000 (index 16) gives 14.
uint8_t ListBitrateIndex(int32_t bitrate, bool mp2) {
    const auto it = std::find(kIndexBitrates.begin(), kIndexBitrates.end(), bitrate);
    const int index =
        it == kIndexBitrates.end() ? 6 : static_cast<int>(it - kIndexBitrates.begin());
    return static_cast<uint8_t>(mp2 ? std::max(index - 3, 1) : std::min(index, 14));
}

// No code gives class 0, the Audio/Video code class 1 and any other code class 2.
int32_t QosClassForCode(uint8_t code) {
    if (code == 0)
        return 0;
    return code == kQosAudioVideo ? 1 : 2;
}

// Valid UTF-8 is kept as it is; otherwise each byte is read as Windows-1252, with 0x80 to 0x9F
// taken from the table and every other byte used as its own code point.
std::string ListTextToUtf8(std::string_view text) {
    if (IsValidUtf8(text))
        return std::string(text);
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        wide += b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return Utf16ToUtf8(wide);
}

// The TTL is fixed at 255 and the RTP port comes from the settings. The per-station RTP fields are
// copied only when the station does not use the global setting; otherwise they keep the Station's
// own defaults. Only the low half of jitterWord is used, divided by 10: 100 gives 10.
Station StationFromEntry(const StationListEntry& e, int32_t rtpPort) {
    Station st;
    st.Name = ListTextToUtf8(e.name);
    st.Server = ListTextToUtf8(e.server);
    st.User = ListTextToUtf8(e.user);
    st.Password = ListTextToUtf8(e.password);
    st.Mount = ListTextToUtf8(e.mount);
    st.Description = ListTextToUtf8(e.description);
    st.Protocol = e.protocol;
    st.Codec = e.encoder;
    st.Channels = e.channels;
    st.SampleRate = e.sampleRate;
    // Encoder id 0 takes the rule ListBitrateIndex applies when its mp2 flag is set.
    st.BitrateIndex = ListBitrateIndex(e.bitrate, e.encoder == 0);
    st.UseGlobalRtp = e.useGlobalRtp;
    st.Ttl = 255;
    st.RtpPort = rtpPort;
    if (e.useGlobalRtp == 0) {
        st.Upload64Max = e.upload64Max;
        st.SendPassword = e.sendPassword;
        st.FilterOnPassword = e.filterOnPassword;
        st.Jitter10ms = static_cast<int32_t>((e.jitterWord & 0xFFFFu) / 10);
        st.Compatibility = e.compatibilityMode;
        st.RequestMode = e.compatibilityCodec;
        st.RequestBitrateIndex =
            ListBitrateIndex(e.compatibilityBitrate, e.compatibilityCodec == 0);
        st.Qos = QosClassForCode(e.qosCode);
        st.FlowControl = 0;
    }
    return st;
}

// Capacity is the smaller of kMaxStations and the slots present, and firstSlot is clamped into it;
// entries past the capacity are dropped. Example: capacity 100, first slot 95 and 10 entries write
// 5 and set the count to 100. StationCount ends at the last written slot, so stations after the
// run are no longer counted. Returns the number written.
int AppendStations(Settings& settings, int firstSlot,
                   const std::vector<StationListEntry>& entries) {
    const int capacity = static_cast<int>(std::min<size_t>(kMaxStations, settings.Stations.size()));
    const int first = std::clamp(firstSlot, 0, capacity);
    const int count = std::min(static_cast<int>(entries.size()), capacity - first);
    for (int i = 0; i < count; ++i)
        settings.Stations[first + i] = StationFromEntry(entries[i], settings.RtpPort);
    settings.StationCount = first + count;
    return count;
}

// Reads at most kReadMax bytes; a read error takes errno, or EIO when errno gives none. Stopping
// at the limit still returns true and leaves error as the caller set it.
bool ReadStationListFile(const std::string& path, std::string& data, int& error) {
    data.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = errno;
        return false;
    }
    // Past this many bytes the parser stops anyway: a header and the most rows, each a cut line
    // with a two-byte line end.
    constexpr size_t kReadMax = (kListEntriesMax + 1) * (kListLineMax + 2);
    char buf[65536];
    bool ok = true;
    while (data.size() < kReadMax) {
        const size_t n = std::fread(buf, 1, std::min(sizeof buf, kReadMax - data.size()), f);
        data.append(buf, n);
        if (n == 0) {
            ok = !std::ferror(f);
            error = ok ? 0 : (errno ? errno : EIO);
            break;
        }
    }
    std::fclose(f);
    return ok;
}

// Fails only when the file cannot be read; an unparsable file still succeeds with no entries, and
// StationCount becomes the first slot.
bool ImportStationList(const std::string& path, int firstSlot, Settings& settings,
                       const codecs::CodecCapsArray& caps, uint8_t lockedDefault) {
    std::string data;
    int error = 0;
    if (!ReadStationListFile(path, data, error))
        return false;
    AppendStations(settings, firstSlot, ParseStationList(data, caps, lockedDefault));
    return true;
}

// Keeps the name and last-used time of each station from the first slot up to the station count,
// imports, and gives each new station the time of the first kept one with the same name, letter
// case ignored. A failed read changes nothing, since ImportStationList returns before any slot is
// written.
bool ReimportStationList(const std::string& path, int firstSlot, Settings& settings,
                         const codecs::CodecCapsArray& caps, uint8_t lockedDefault) {
    struct Remembered {
        std::string name;
        StationTime lastUsed;
    };
    const int capacity = static_cast<int>(std::min<size_t>(kMaxStations, settings.Stations.size()));
    const int first = std::clamp(firstSlot, 0, capacity);
    const int end = std::clamp(settings.StationCount, first, capacity);
    std::vector<Remembered> remembered;
    remembered.reserve(static_cast<size_t>(end - first));
    for (int i = first; i < end; ++i)
        remembered.push_back({settings.Stations[i].Name, settings.Stations[i].LastUsed});
    if (!ImportStationList(path, first, settings, caps, lockedDefault))
        return false;
    const int count = std::clamp(settings.StationCount, first, capacity);
    for (int i = first; i < count; ++i) {
        Station& st = settings.Stations[i];
        for (const Remembered& r : remembered) {
            if (EqualsNoCase(r.name, st.Name)) {
                st.LastUsed = r.lastUsed;
                break;
            }
        }
    }
    return true;
}

// Every column in array order, each followed by a comma; the "\n\r" end reads back as one line end
// in ReadListLine.
void AppendListHeaderRow(std::string& out) {
    for (const char* name : kColumnNames) {
        out += name;
        out += ',';
    }
    out += "\n\r";
}

// With a header, the cells follow that header's columns, taking only its first line, and unknown
// header cells write empty cells; without one, every column goes out in the order
// AppendListHeaderRow writes.
void AppendListRow(std::string& out, const StationListEntry& entry,
                   std::optional<std::string_view> header) {
    if (header) {
        std::string_view line = *header;
        line = line.substr(
            0, std::min(line.find_first_of(std::string_view("\r\n\0", 3)), line.size()));
        for (int column : MatchListHeader(line).columns) {
            out += WriteCell(column, entry);
            out += ',';
        }
    } else {
        for (int column = 0; column < kStationColumnCount; ++column) {
            out += WriteCell(column, entry);
            out += ',';
        }
    }
    out += "\n\r";
}

}  // namespace tavo::stations
