/*
 * Checks the station-list text format from end to end. It covers splitting bytes into lines and
 * cells, matching the header row to known columns, reading each row into a StationListEntry,
 * turning entries into Station slots inside Settings, importing from a file, and writing rows
 * back. Parsing tests go through ParseStationList with one fixed codec capability table. Writing
 * tests build entries from StartEntry or a default entry and compare the exact row text. The
 * round-trip test joins both directions by writing rows with AppendListHeaderRow/AppendListRow and
 * parsing them back into equal entries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "stations/station_list.h"
#include "support/temp_dir.h"

namespace tavo::stations {
namespace {

// Codec capability table handed to every parse in this file, so codec name lookups behave the same
// in each case.
const codecs::CodecCapsArray& Full() {
    return codecs::CodecCapsFor(5);
}

}  // namespace

// Readable failures for whole-entry comparisons.
void PrintTo(const StationListEntry& e, std::ostream* os) {
    // Defined in the stations namespace so gtest finds it by argument-dependent lookup when it
    // prints a mismatched entry. The row text loses its last two characters, which are the line
    // ending, and the raw jitter word, global flag and compatibility bitrate are printed after it.
    std::string row;
    AppendListRow(row, e);
    *os << row.substr(0, row.size() - 2) << " jitter=" << e.jitterWord
        << " global=" << int(e.useGlobalRtp) << " compBitrate=" << e.compatibilityBitrate;
}

namespace {

// lockedDefault is forwarded unchanged; AbsentColumnsKeepStartValues shows it becomes the locked
// start value of parsed entries.
std::vector<StationListEntry> Parse(const std::string& text, uint8_t lockedDefault = 0) {
    return ParseStationList(text, Full(), lockedDefault);
}

// One row under the four columns every case needs plus the column under test.
StationListEntry ParseOne(const std::string& column, const std::string& cell) {
    // The fixed cells are n, h, rtp and m. An empty Description therefore falls back to n, and an
    // odd cell in the tested column still yields one entry.
    const auto entries =
        Parse("profile,Server,Protocol,Mount," + column + "\r\nn,h,rtp,m," + cell + "\r\n");
    EXPECT_EQ(entries.size(), 1u) << column << " / " << cell;
    // Returning a default entry when nothing was parsed lets the caller's field check fail instead
    // of indexing an empty vector.
    return entries.empty() ? StationListEntry{} : entries[0];
}

std::vector<std::string> Lines(const std::string& data) {
    std::vector<std::string> out;
    // ReadListLine moves pos past each line and its ending and returns 0 once no line is left,
    // which also happens at an empty line.
    size_t pos = 0;
    std::string line;
    while (ReadListLine(data, pos, line) != 0) out.push_back(line);
    return out;
}

std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> out;
    // SplitListCell moves pos past one cell and its comma. The loop stops at the line end, so a
    // trailing comma adds no empty cell, as the "a," case expects.
    size_t pos = 0;
    while (pos < line.size()) out.push_back(SplitListCell(line, pos));
    return out;
}

TEST(StationListLines, EndingsAndLimits) {
    struct Case {
        std::string data;
        std::vector<std::string> lines;
    };
    // With a 512-character line cap, 1030 characters give two full lines and a 6-character rest
    // (512 + 512 + 6 = 1030), then y on its own line.
    const std::string x1030(1030, 'x');
    // A line end takes up to two CR or LF characters in any mix, so "\r\r" and "\n\n" each end a
    // single line. A third end character starts an empty line, which stops reading. A NUL byte
    // also ends the data, and data that starts with a line end yields nothing.
    const Case cases[] = {
        {"a\r\nb\n\rc\r\rd\n\ne", {"a", "b", "c", "d", "e"}},
        {"a\rb\nc", {"a", "b", "c"}},
        // A second pair of line ends is an empty line, which ends the data.
        {"a\r\n\r\nb", {"a"}},
        {"a\n\n\nb", {"a"}},
        {"\r\na", {}},
        {"", {}},
        {std::string("ab\0cd\r\nef", 9), {"ab"}},
        {x1030 + "\r\ny", {std::string(512, 'x'), std::string(512, 'x'), "xxxxxx", "y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 40));
        EXPECT_EQ(Lines(c.data), c.lines);
    }
}

TEST(StationListCells, Splitting) {
    struct Case {
        std::string line;
        std::vector<std::string> cells;
    };
    // Quote characters never reach a cell; they only switch comma protection on and off, so
    // """q""" collapses to q and a"b" to ab. Apostrophes are dropped anywhere, an unclosed quote
    // runs to the line end, and spaces around cells are kept.
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,", {"a"}},
        {",,x", {"", "", "x"}},
        {"\"x, y\",z", {"x, y", "z"}},
        {"\"\",z", {"", "z"}},
        {"\"\"\"q\"\"\",z", {"q", "z"}},
        {"it's,\"don't\",o'k", {"its", "dont", "ok"}},
        {"a\"b\",c", {"ab", "c"}},
        {"\"open to the end", {"open to the end"}},
        {" spaced , kept ", {" spaced ", " kept "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Cells(c.line), c.cells);
    }
}

TEST(StationListHeader, ColumnsAndAcceptance) {
    // Sixty-four filler cells push the real names past the cells the matcher inspects.
    std::string many;
    for (int i = 0; i < 64; ++i) many += "junk" + std::to_string(i) + ",";
    struct Case {
        std::string header;
        size_t entries;
    };
    // Matching ignores case and quotes. The cases fit a rule of at least four recognised names, in
    // any position and with repeats counted. Three names spread among unknown cells, or a misspelt
    // profile, give no entries, while profile, Server, Flow and Mount are enough without Protocol.
    const Case cases[] = {
        {"profile,Server,Protocol,Encoder", 1},
        {"PROFILE,server,pRoToCoL,ENCODER", 1},
        {"\"profile\",\"Server\",Flow,Mount", 1},
        {"x,profile,y,Server,z,Protocol,w", 0},
        {"profile,Server,Protocol,profile", 1},
        {"profil,Server,Protocol,Encoder", 0},
        // Only the first 64 header cells are looked at.
        {many + "profile,Server,Protocol,Encoder", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.substr(0, 60));
        // Every header gets the same data row, so the entry count shows only whether the header
        // was accepted.
        EXPECT_EQ(Parse(c.header + "\r\na,b,rtp,MP2\r\n").size(), c.entries);
    }

    // Unknown cells keep their position as -1, so later row cells stay aligned with their columns;
    // known counts only the recognised names, here 4 of 5.
    const ListHeader h = MatchListHeader("Mount,bogus,profile,opus CBR,flow");
    EXPECT_EQ(h.columns, (std::vector<int>{kColMount, -1, kColProfile, kColOpusCbr, kColFlow}));
    EXPECT_EQ(h.known, 4);
}

TEST(StationListHeader, NamesRoundTrip) {
    // Each column index maps to a name that maps back to the same index. One past the last index
    // gives an empty name, and an empty name gives -1.
    for (int c = 0; c < kStationColumnCount; ++c)
        EXPECT_EQ(StationColumnFor(StationColumnName(c)), c);
    EXPECT_STREQ(StationColumnName(kStationColumnCount), "");
    EXPECT_EQ(StationColumnFor(""), -1);
}

TEST(StationListRows, NumericAndKeywordColumns) {
    using Field = std::function<int64_t(const StationListEntry&)>;
    // Each accessor widens its field to int64_t so one table can cover fields of different widths
    // and signedness.
    const Field protocol = [](const auto& e) { return e.protocol; };
    const Field encoder = [](const auto& e) { return e.encoder; };
    const Field channels = [](const auto& e) { return e.channels; };
    const Field bitrate = [](const auto& e) { return e.bitrate; };
    const Field global = [](const auto& e) { return e.useGlobalRtp; };
    const Field jitter = [](const auto& e) { return e.jitterWord; };
    const Field qos = [](const auto& e) { return e.qosCode; };
    const Field frames = [](const auto& e) { return e.frames; };
    const Field videoBitrate = [](const auto& e) { return e.videoBitrate; };
    // Bitrate cells below 1000 count as kbit/s and are multiplied by 1000, so 128 and 128000 both
    // give 128000 while 1000 stays 1000. Leading spaces and trailing text are skipped, non-numbers
    // give 0, and a too-large number stops at 2147483647.
    struct Case {
        const char* column;
        std::string cell;
        Field field;
        int64_t expected;
    };
    // Unrecognised protocol text, the empty cell included, reads as 32; sip matches in any case,
    // and NaCip gives the same 34. An empty Encoder gives 255. Mode is 1 only for mono in any case
    // and 2 for anything else. Global RTP/UDP is 0 only for no, so yes and empty both give 1,
    // while Send Password stays 0 for a bare y.
    const Case cases[] = {
        {"Protocol", "sip", protocol, 34},
        {"Protocol", "SIP", protocol, 34},
        {"Protocol", "NaCip", protocol, 34},
        {"Protocol", "icecast", protocol, 0},
        {"Protocol", "shoutcast", protocol, 2},
        {"Protocol", "udp", protocol, 33},
        {"Protocol", "mc-src", protocol, 36},
        {"Protocol", "tavo", protocol, 37},
        {"Protocol", "sc-rtp", protocol, 38},
        {"Protocol", "avsip", protocol, 39},
        {"Protocol", "avrtp", protocol, 40},
        {"Protocol", "sc-avrtp", protocol, 41},
        {"Protocol", "srt", protocol, 48},
        {"Protocol", "SRT", protocol, 48},
        {"Protocol", "carrier pigeon", protocol, 32},
        {"Protocol", "", protocol, 32},
        {"Encoder", "", encoder, 255},
        {"Encoder", "Opus Audio", encoder, 20},
        {"Mode", "Mono", channels, 1},
        {"Mode", "mono", channels, 1},
        {"Mode", "stereo", channels, 2},
        {"Mode", "mono-ish", channels, 2},
        {"Mode", "", channels, 2},
        {"Bitrate", "128", bitrate, 128000},
        {"Bitrate", "128000", bitrate, 128000},
        {"Bitrate", "999", bitrate, 999000},
        {"Bitrate", "1000", bitrate, 1000},
        {"Bitrate", " 64kbit", bitrate, 64000},
        {"Bitrate", "fast", bitrate, 0},
        {"Bitrate", "", bitrate, 0},
        {"Bitrate", "99999999999999", bitrate, 2147483647},
        {"Req Bitrate", "", [](const auto& e) { return e.requestedBitrate; }, 64000},
        {"req bitrate", "32", [](const auto& e) { return e.requestedBitrate; }, 32000},
        {"Comp bitrate", "", [](const auto& e) { return e.compatibilityBitrate; }, 64000},
        {"Global RTP/UDP", "NO", global, 0},
        {"Global RTP/UDP", "yes", global, 1},
        {"Global RTP/UDP", "", global, 1},
        {"Upload 64 max", "Yes", [](const auto& e) { return e.upload64Max; }, 1},
        {"Send Password", "y", [](const auto& e) { return e.sendPassword; }, 0},
        {"Filter on Password", "YES", [](const auto& e) { return e.filterOnPassword; }, 1},
        {"Locked", "yes", [](const auto& e) { return e.locked; }, 1},
        {"Pushtotalk", "yes", [](const auto& e) { return e.pushToTalk; }, 1},
        {"AutoRecord", "no", [](const auto& e) { return e.autoRecord; }, 0},
        {"opus cbr", "yes", [](const auto& e) { return e.opusCbr; }, 1},
        {"Extra jitter buffer", "250", jitter, 250},
        {"Extra jitter buffer", "", jitter, 100},
        {"Dynamic jitter buffer", "3", jitter, (3 << 16) | 100},
        {"Extra jitter buffer,Dynamic jitter buffer", "40,2", jitter, (2 << 16) | 40},
        // The extra value replaces the whole word, dynamic part included.
        {"Dynamic jitter buffer,Extra jitter buffer", "2,40", jitter, 40},
        {"Comp mode", "MAYAH", [](const auto& e) { return e.compatibilityMode; }, 1},
        {"Comp mode", "prodys", [](const auto& e) { return e.compatibilityMode; }, 2},
        {"Comp mode", "Comrex", [](const auto& e) { return e.compatibilityMode; }, 3},
        {"Comp mode", "barix", [](const auto& e) { return e.compatibilityMode; }, 0},
        {"Comp Codec", "mp2", [](const auto& e) { return e.compatibilityCodec; }, 0},
        {"Comp Codec", "AAC", [](const auto& e) { return e.compatibilityCodec; }, 2},
        {"Comp Codec", "AAC-LC", [](const auto& e) { return e.compatibilityCodec; }, 2},
        {"Comp Codec", "opus", [](const auto& e) { return e.compatibilityCodec; }, 3},
        {"Comp Codec", "", [](const auto& e) { return e.compatibilityCodec; }, 3},
        {"QOS", "audio/video", qos, 64},
        {"QOS", "Voice", qos, 128},
        {"QOS", "ef", qos, 46},
        {"QOS", "0x2E", qos, 46},
        {"QOS", "0xb8", qos, 0xb8},
        {"QOS", "b8", qos, 0xb8},
        {"QOS", "best", qos, 0},
        {"QOS", "", qos, 0},
        {"Sample-rate", "44100", [](const auto& e) { return e.sampleRate; }, 44100},
        {"Sample-rate", "", [](const auto& e) { return e.sampleRate; }, 48000},
        {"Sample-rate", "fast", [](const auto& e) { return e.sampleRate; }, 0},
        {"req sample-rate", "", [](const auto& e) { return e.requestedSampleRate; }, 48000},
        {"req channels", "Stereo", [](const auto& e) { return e.requestedChannels; }, 2},
        {"req channels", "mono", [](const auto& e) { return e.requestedChannels; }, 1},
        {"req channels", "", [](const auto& e) { return e.requestedChannels; }, 1},
        {"req codec", "g722", [](const auto& e) { return e.requestedCodec; }, 9},
        {"req codec", "", [](const auto& e) { return e.requestedCodec; }, 255},
        {"Answer mode", "Symmetric", [](const auto& e) { return e.answerMode; }, 255},
        {"Answer mode", "force format", [](const auto& e) { return e.answerMode; }, 0},
        {"Answer mode", "", [](const auto& e) { return e.answerMode; }, 0},
        {"Frames", "3", frames, 3},
        {"Frames", "4", frames, 4},
        {"Frames", "9", frames, 4},
        {"Frames", "", frames, 0},
        {"Video bitrate", "", videoBitrate, 256},
        {"Video bitrate", "383", videoBitrate, 256},
        {"Video bitrate", "384", videoBitrate, 512},
        {"Video bitrate", "767", videoBitrate, 512},
        {"Video bitrate", "768", videoBitrate, 1000},
        {"Video bitrate", "1499", videoBitrate, 1000},
        {"Video bitrate", "1500", videoBitrate, 2000},
        {"Video bitrate", "2999", videoBitrate, 2000},
        {"Video bitrate", "3000", videoBitrate, 4000},
        {"Video resolution", "1280x720", [](const auto& e) { return e.videoWidth; }, 1280},
        {"Video resolution", "1280x720", [](const auto& e) { return e.videoHeight; }, 720},
        {"Video resolution", "640X480", [](const auto& e) { return e.videoHeight; }, 0},
        {"Video resolution", "640X480", [](const auto& e) { return e.videoWidth; }, 640},
        {"Video resolution", "", [](const auto& e) { return e.videoWidth; }, 0},
        {"ptime", "20", [](const auto& e) { return e.ptime; }, 20},
        {"Video FF interval", "5", [](const auto& e) { return e.videoFfInterval; }, 5},
        {"Video Framerate", "25", [](const auto& e) { return e.videoFramerate; }, 25},
    };
    // The jitter word keeps the extra buffer in its low 16 bits, 100 when empty, and the dynamic
    // buffer above them; dynamic 3 over the default gives (3 << 16) | 100 = 196708. An empty Comp
    // Codec gives 3. QOS takes the names audio/video, voice and ef, or a hex code with or without
    // 0x, and gives 0 otherwise. An empty sample rate gives 48000, but a non-number gives 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.cell);
        // Frames reads 9 as 4 and an empty cell as 0. Video bitrate falls into bands: below 384
        // gives 256, below 768 gives 512, below 1500 gives 1000, below 3000 gives 2000, and 3000
        // or more gives 4000; an empty cell also gives 256. A resolution written with an
        // upper-case X still gives the width 640 but leaves the height 0.
        EXPECT_EQ(c.field(ParseOne(c.column, c.cell)), c.expected);
    }
}

TEST(StationListRows, CodecNames) {
    struct Case {
        const char* name;
        int id;
    };
    // Encoder and req codec share one name table. Matching ignores case, as aac-he shows, and
    // names outside the table give 255, including close variants such as AAC-LDOLD.
    const Case cases[] = {
        {"MP2", 0},
        {"AAC", 2},
        {"aac-he", 3},
        {"AAC-HEv2", 4},
        {"G711-A", 7},
        {"G711-u", 8},
        {"G722", 9},
        {"L16", 10},
        {"ULCC", 11},
        {"ULCC-24", 12},
        {"ULCC-s", 16},
        {"FLAC", 17},
        {"Opus Low delay", 18},
        {"Opus Voice", 19},
        {"Opus Audio", 20},
        {"L24", 21},
        {"AAC-LC", 22},
        {"AAC-LD", 23},
        {"AAC-ELD", 24},
        {"AAC-LDOLD", 255},
        {"HQ SBR", 255},
        {"eAPTX", 255},
        {"Follow caller", 255},
        {"No encoding", 255},
        {"Vorbis", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both columns are checked with the same name and the same expected id.
        EXPECT_EQ(ParseOne("Encoder", c.name).encoder, c.id);
        EXPECT_EQ(ParseOne("req codec", c.name).requestedCodec, c.id);
    }
}

TEST(StationListRows, TextColumns) {
    using Field = std::function<std::string(const StationListEntry&)>;
    struct Case {
        const char* column;
        std::string cell;
        Field field;
        std::string expected;
    };
    // 255 characters is the longest text a column keeps; one more character empties the field,
    // whether quoted or not.
    const std::string s255(255, 'a');
    // Apostrophes are removed from text cells as well, and an empty Stream Title gets a fixed
    // default title rather than staying empty.
    const Case cases[] = {
        {"User", "bob", [](const auto& e) { return e.user; }, "bob"},
        {"Password", "pa'ss", [](const auto& e) { return e.password; }, "pass"},
        {"Description", "\"Live, from here\"", [](const auto& e) { return e.description; },
         "Live, from here"},
        {"Description", "", [](const auto& e) { return e.description; }, "n"},
        {"Stream Title", "", [](const auto& e) { return e.streamTitle; }, "Tavo Vemo"},
        {"Stream Title", "Morning", [](const auto& e) { return e.streamTitle; }, "Morning"},
        {"STUN server", "stun.example:3478", [](const auto& e) { return e.stunServer; },
         "stun.example:3478"},
        {"Folder", "\"News\"", [](const auto& e) { return e.folder; }, "News"},
        {"Secure Seed", "s33d", [](const auto& e) { return e.secureSeed; }, "s33d"},
        {"User", s255, [](const auto& e) { return e.user; }, s255},
        {"User", s255 + "b", [](const auto& e) { return e.user; }, ""},
        {"Folder", "\"" + s255 + "b\"", [](const auto& e) { return e.folder; }, ""},
        // An over-long description is empty, so it takes the name.
        {"Description", s255 + "b", [](const auto& e) { return e.description; }, "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.cell.substr(0, 30));
        EXPECT_EQ(c.field(ParseOne(c.column, c.cell)), c.expected);
    }
}

TEST(StationListRows, DescriptionFallsBackToNameWhateverTheColumnOrder) {
    // Description comes first in the header and profile last, so the fallback can only be applied
    // after the whole row has been read.
    const auto entries =
        Parse("Description,Mount,Server,Protocol,profile\r\n,m,h,rtp,Studio A\r\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].description, "Studio A");
}

TEST(StationListRows, AbsentColumnsKeepStartValues) {
    for (uint8_t locked : {0, 1}) {
        // This header has no Protocol, Encoder or Description column, and its lines end in \n\r.
        // An absent column leaves the StartEntry value in place (protocol 0, empty description),
        // unlike an empty cell, which gives protocol 32 and the name as description.
        const auto entries = Parse("profile,Server,User,Password\n\rA,B,C,D\n\r", locked);
        ASSERT_EQ(entries.size(), 1u);
        StationListEntry expected = StartEntry(locked);
        expected.name = "A";
        expected.server = "B";
        expected.user = "C";
        expected.password = "D";
        EXPECT_EQ(entries[0], expected);
        EXPECT_EQ(entries[0].protocol, 0);
        EXPECT_EQ(entries[0].encoder, 0);
        EXPECT_EQ(entries[0].jitterWord, 100u);
        EXPECT_EQ(entries[0].requestedCodec, 255);
        EXPECT_EQ(entries[0].answerMode, 255);
        EXPECT_EQ(entries[0].sampleRate, 48000);
        EXPECT_EQ(entries[0].locked, locked);
        EXPECT_EQ(entries[0].description, "");
    }
}

TEST(StationListRows, ShortRowsLongRowsAndUnknownCells) {
    // The junk column is skipped by position, and cells beyond the header are ignored. The row
    // holding only a name reads its other cells as empty, so it gets the empty-cell values, not
    // the StartEntry ones.
    const auto entries = Parse(
        "profile,junk,Server,Protocol,Description,Mode\r\n"
        "one,IGNORED,host1,udp,d,mono,extra,cells\r\n"
        "two\r\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].server, "host1");
    EXPECT_EQ(entries[0].protocol, 33);
    EXPECT_EQ(entries[0].description, "d");
    EXPECT_EQ(entries[0].channels, 1);
    // The missing cells read as empty cells.
    EXPECT_EQ(entries[1].name, "two");
    EXPECT_EQ(entries[1].server, "");
    EXPECT_EQ(entries[1].protocol, 32);
    EXPECT_EQ(entries[1].description, "two");
    EXPECT_EQ(entries[1].channels, 2);
}

TEST(StationListRows, EmptyLineEndsTheList) {
    // The blank line between the rows ends reading, so the second row is never seen.
    const auto entries =
        Parse("profile,Server,Protocol,Encoder\r\na,h,rtp,MP2\r\n\r\nb,h,rtp,MP2\r\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a");
}

TEST(StationListRows, AtMost4096Entries) {
    std::string text = "profile,Server,Protocol,Encoder\n";
    // 5000 rows meet a cap of 4096; the last kept name, s4095, shows that the first rows are the
    // ones kept.
    for (int i = 0; i < 5000; ++i) text += "s" + std::to_string(i) + ",h,rtp,AAC\n";
    const auto entries = Parse(text);
    ASSERT_EQ(entries.size(), 4096u);
    EXPECT_EQ(entries.back().name, "s4095");
}

TEST(StationListRows, FixUps) {
    const std::string header =
        "profile,Server,Protocol,Encoder,Global RTP/UDP,Upload 64 max,Send Password,"
        "Filter on Password,Extra jitter buffer,Dynamic jitter buffer,Comp mode,Comp Codec,"
        "Comp bitrate,QOS\r\n";
    struct Case {
        std::string row;
        int32_t protocol;
        uint8_t encoder;
        bool rtpValuesKept;
    };
    // mc-rcv (35) forces encoder 26 whatever the Encoder cell holds, even when it is empty, while
    // mc-src (36) keeps AAC as 2. When Global RTP/UDP reads as 1, from yes or from an empty cell,
    // the per-station RTP values from the row are reset: flags become 0, jitter returns to 100 and
    // compatibility values become 0. With no they survive, and the jitter word is built as (2 <<
    // 16) | 300.
    const Case cases[] = {
        {"a,h,mc-rcv,AAC,no,yes,yes,yes,300,2,mayah,mp2,128,Voice", 35, 26, true},
        {"a,h,MC-RCV,,yes,yes,yes,yes,300,2,mayah,mp2,128,Voice", 35, 26, false},
        {"a,h,mc-src,AAC,no,yes,yes,yes,300,2,mayah,mp2,128,Voice", 36, 2, true},
        {"a,h,rtp,AAC,,yes,yes,yes,300,2,mayah,mp2,128,Voice", 32, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const auto entries = Parse(header + c.row + "\r\n");
        ASSERT_EQ(entries.size(), 1u);
        const StationListEntry& e = entries[0];
        EXPECT_EQ(e.protocol, c.protocol);
        EXPECT_EQ(e.encoder, c.encoder);
        if (c.rtpValuesKept) {
            EXPECT_EQ(e.useGlobalRtp, 0);
            EXPECT_EQ(e.upload64Max, 1);
            EXPECT_EQ(e.sendPassword, 1);
            EXPECT_EQ(e.filterOnPassword, 1);
            EXPECT_EQ(e.jitterWord, (2u << 16) | 300u);
            EXPECT_EQ(e.compatibilityMode, 1);
            EXPECT_EQ(e.compatibilityCodec, 0);
            EXPECT_EQ(e.compatibilityBitrate, 128000);
        } else {
            EXPECT_EQ(e.useGlobalRtp, 1);
            EXPECT_EQ(e.upload64Max, 0);
            EXPECT_EQ(e.sendPassword, 0);
            EXPECT_EQ(e.filterOnPassword, 0);
            EXPECT_EQ(e.jitterWord, 100u);
            EXPECT_EQ(e.compatibilityMode, 0);
            EXPECT_EQ(e.compatibilityCodec, 0);
            EXPECT_EQ(e.compatibilityBitrate, 0);
        }
        // The QoS code is not among the values put back.
        EXPECT_EQ(e.qosCode, 128);
    }
}

TEST(StationListAppend, BitrateIndex) {
    struct Case {
        int32_t bitrate;
        bool mp2;
        int index;
    };
    // Without MP2 the AAC table is used: 16000 is index 0, 64000 index 6, and 256000 or more all
    // give 14, while a rate not in the table, or 0, gives 6. With MP2, 16000 up to 48000 all give
    // 1, 56000 gives 2, 384000 gives 13, and an unknown rate gives 3.
    const Case cases[] = {
        {16000, false, 0},   {64000, false, 6}, {256000, false, 14}, {320000, false, 14},
        {384000, false, 14}, {12345, false, 6}, {0, false, 6},       {16000, true, 1},
        {32000, true, 1},    {48000, true, 1},  {56000, true, 2},    {128000, true, 7},
        {384000, true, 13},  {12345, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitrate) + (c.mp2 ? " mp2" : ""));
        EXPECT_EQ(ListBitrateIndex(c.bitrate, c.mp2), c.index);
    }
    // An MP2 station of 32 kbit/s comes back at the table's 48 kbit/s.
    EXPECT_EQ(codecs::kMp2Bitrates[ListBitrateIndex(32000, true)], 48000);
    // Rates that are in a table map back to themselves through it; this is checked for one MP2
    // rate and one AAC rate.
    EXPECT_EQ(codecs::kMp2Bitrates[ListBitrateIndex(128000, true)], 128000);
    EXPECT_EQ(codecs::kAacBitrates[ListBitrateIndex(96000, false)], 96000);
}

TEST(StationListAppend, QosClass) {
    // Code 0 is class 0 and 64 is class 1; every other code tried here (128, 46 and 0xb8) is class
    // 2.
    const std::pair<uint8_t, int32_t> cases[] = {{0, 0}, {64, 1}, {128, 2}, {46, 2}, {0xb8, 2}};
    for (const auto& [code, cls] : cases) EXPECT_EQ(QosClassForCode(code), cls) << int(code);
}

TEST(StationListAppend, TextConversion) {
    // Text that is already valid UTF-8 is kept byte for byte. In the other cases each byte is
    // converted on its own as a Windows-1252 character, so an invalid three-byte sequence grows to
    // seven bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"K\xC3\xB6ln", "K\xC3\xB6ln"},                    // already UTF-8
        {"K\xF6ln", "K\xC3\xB6ln"},                        // Latin-1 byte
        {"\x80 5", "\xE2\x82\xAC 5"},                      // Windows-1252 euro sign
        {"\xC3", "\xC3\x83"},                              // cut UTF-8 sequence
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // encoded surrogate is not UTF-8
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ListTextToUtf8(in), out);
}

TEST(StationListAppend, StationFromEntry) {
    StationListEntry e = StartEntry(0);
    e.name = "N\xE9";
    e.server = "host:5004";
    e.user = "u";
    e.password = "p";
    e.mount = "/m";
    e.description = "d";
    e.stunServer = "stun";
    e.protocol = 34;
    e.encoder = 2;
    e.channels = 2;
    e.sampleRate = 44100;
    e.bitrate = 96000;
    e.upload64Max = 1;
    e.sendPassword = 1;
    e.filterOnPassword = 1;
    // The low word 255 becomes Jitter10ms 25 by whole division by 10.
    e.jitterWord = (7u << 16) | 255u;
    e.compatibilityMode = 2;
    e.compatibilityCodec = 0;
    e.compatibilityBitrate = 128000;
    e.qosCode = 64;

    // The RTP port comes from the second argument, the name passes through ListTextToUtf8 and the
    // STUN server is not copied. BitrateIndex 8 is the non-MP2 index of 96000, since the encoder
    // is 2.
    Station own = StationFromEntry(e, 6000);
    EXPECT_EQ(own.Name, "N\xC3\xA9");
    EXPECT_EQ(own.Server, "host:5004");
    EXPECT_EQ(own.User, "u");
    EXPECT_EQ(own.Password, "p");
    EXPECT_EQ(own.Mount, "/m");
    EXPECT_EQ(own.Description, "d");
    EXPECT_EQ(own.StunServer, "");
    EXPECT_EQ(own.Protocol, 34);
    EXPECT_EQ(own.Codec, 2);
    EXPECT_EQ(own.Channels, 2);
    EXPECT_EQ(own.SampleRate, 44100);
    EXPECT_EQ(own.BitrateIndex, 8);
    EXPECT_EQ(own.Ttl, 255);
    EXPECT_EQ(own.RtpPort, 6000);
    EXPECT_EQ(own.UseGlobalRtp, 0);
    EXPECT_EQ(own.Upload64Max, 1);
    EXPECT_EQ(own.SendPassword, 1);
    EXPECT_EQ(own.FilterOnPassword, 1);
    EXPECT_EQ(own.Jitter10ms, 25);
    EXPECT_EQ(own.Compatibility, 2);
    EXPECT_EQ(own.RequestMode, 0);
    EXPECT_EQ(own.RequestBitrateIndex, 7);  // MP2 rule: 10 - 3
    // Qos is the class of code 64 from QosClassForCode, that is 1.
    EXPECT_EQ(own.Qos, 1);
    EXPECT_EQ(own.FlowControl, 0);
    EXPECT_EQ(own.LastUsed, StationTime{});
    EXPECT_EQ(own.ExtraDelayMs, 0);

    // With compatibility codec 3, the request index for 128000 becomes 10 instead of the MP2
    // table's 7.
    e.compatibilityCodec = 3;
    EXPECT_EQ(StationFromEntry(e, 6000).RequestBitrateIndex, 10);

    // Setting useGlobalRtp zeroes every per-station RTP value, the QoS class included, while Ttl
    // and the bitrate index stay as before.
    e.useGlobalRtp = 1;
    Station global = StationFromEntry(e, 6000);
    EXPECT_EQ(global.UseGlobalRtp, 1);
    EXPECT_EQ(global.Upload64Max, 0);
    EXPECT_EQ(global.SendPassword, 0);
    EXPECT_EQ(global.FilterOnPassword, 0);
    EXPECT_EQ(global.Jitter10ms, 0);
    EXPECT_EQ(global.Compatibility, 0);
    EXPECT_EQ(global.RequestMode, 0);
    EXPECT_EQ(global.RequestBitrateIndex, 0);
    EXPECT_EQ(global.Qos, 0);
    EXPECT_EQ(global.Ttl, 255);
    EXPECT_EQ(global.BitrateIndex, 8);
}

std::vector<StationListEntry> NamedEntries(int n) {
    // Entries e0, e1 and so on, built from StartEntry(0), so the slots AppendStations wrote can be
    // told apart by name.
    std::vector<StationListEntry> out(n, StartEntry(0));
    for (int i = 0; i < n; ++i) out[i].name = "e" + std::to_string(i);
    return out;
}

TEST(StationListAppend, TableLimits) {
    struct Case {
        int firstSlot;
        int entries;
        int written;
        int count;
    };
    // Writing stops at the last table slot, so 998 + 5 writes 2 and the count ends at 1000. The
    // count becomes the start slot plus the entries written, capped at the table size. This holds
    // even when the result is below the old count of 3 or nothing is written. A negative start
    // slot counts as 0.
    const Case cases[] = {
        {3, 4, 4, 7},       {0, 0, 0, 0},       {5, 0, 0, 5},  {998, 5, 2, 1000},
        {1000, 3, 0, 1000}, {1200, 3, 0, 1000}, {-4, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.firstSlot) + " + " + std::to_string(c.entries));
        Settings s;
        s.RtpPort = 5010;
        s.StationCount = 3;
        s.Stations[0].Name = "kept";
        // Each slot gets a nonzero LastUsed year, so the checks can tell overwritten slots (year
        // 0) from the slot after the written run, which is left alone.
        for (auto& st : s.Stations) st.LastUsed.year = 2001;
        EXPECT_EQ(AppendStations(s, c.firstSlot, NamedEntries(c.entries)), c.written);
        EXPECT_EQ(s.StationCount, c.count);
        ASSERT_EQ(s.Stations.size(), static_cast<size_t>(kMaxStations));
        const int first = std::max(c.firstSlot, 0);
        for (int i = 0; i < c.written; ++i) {
            EXPECT_EQ(s.Stations[first + i].Name, "e" + std::to_string(i));
            EXPECT_EQ(s.Stations[first + i].LastUsed.year, 0);
            // Written stations take the RTP port from the settings, not a per-entry value.
            EXPECT_EQ(s.Stations[first + i].RtpPort, 5010);
        }
        if (first > 0) {
            EXPECT_EQ(s.Stations[0].Name, "kept");
        }
        if (first + c.written < kMaxStations) {
            EXPECT_EQ(s.Stations[first + c.written].LastUsed.year, 2001);
        }
    }
}

TEST(StationListImport, Files) {
    test::TempDir dir;
    Settings s;
    s.StationCount = 2;
    s.Stations[2].Name = "old";
    // A missing file returns false and leaves both the count and the slot contents untouched.
    EXPECT_FALSE(ImportStationList(dir / "missing.txt", 2, s, Full()));
    EXPECT_EQ(s.StationCount, 2);
    EXPECT_EQ(s.Stations[2].Name, "old");

    test::WriteFileBytes(dir / "servers.txt",
                         "Profile,Server,Protocol,Encoder,Mode,Bitrate\r\n"
                         "\"One, two\",a.example,sip,AAC,stereo,96\r\n"
                         "Three,b.example:8000,icecast,MP2,mono,128\r\n");
    // Entries go in from slot 2 on and the count becomes 4. The quoted name keeps its comma, 96
    // kbit/s AAC maps to index 8 and 128 kbit/s MP2 to 7; the header's capital P still matches
    // profile.
    EXPECT_TRUE(ImportStationList(dir / "servers.txt", 2, s, Full()));
    EXPECT_EQ(s.StationCount, 4);
    EXPECT_EQ(s.Stations[2].Name, "One, two");
    EXPECT_EQ(s.Stations[2].Protocol, 34);
    EXPECT_EQ(s.Stations[2].Codec, 2);
    EXPECT_EQ(s.Stations[2].Channels, 2);
    EXPECT_EQ(s.Stations[2].BitrateIndex, 8);
    EXPECT_EQ(s.Stations[3].Server, "b.example:8000");
    EXPECT_EQ(s.Stations[3].BitrateIndex, 7);
    EXPECT_EQ(s.Stations[3].Channels, 1);

    // A header that names too few columns yields nothing: the count falls back to the slot.
    test::WriteFileBytes(dir / "bad.txt", "Name,Host,Protocol,Encoder\r\nx,y,rtp,MP2\r\n");
    // The file was read, so the call still returns true even though no entry came out of it.
    EXPECT_TRUE(ImportStationList(dir / "bad.txt", 1, s, Full()));
    EXPECT_EQ(s.StationCount, 1);
}

TEST(StationListWrite, HeaderRow) {
    std::string out = "before";
    AppendListHeaderRow(out);
    EXPECT_EQ(out,
              "beforeprofile,Server,User,Password,Mount,Description,Protocol,Encoder,Mode,Bitrate,"
              "Global RTP/UDP,Upload 64 max,Send Password,Filter on Password,Extra jitter buffer,"
              "Comp mode,Comp Codec,Comp bitrate,QOS,Flow,Sample-rate,Stream Title,req codec,"
              "req bitrate,req channels,req sample-rate,STUN server,Answer mode,Frames,Folder,"
              "Locked,Dynamic jitter buffer,Video resolution,Video bitrate,ptime,Secure Seed,"
              "Video FF interval,Video Framerate,Pushtotalk,AutoRecord,opus cbr,\n\r");
    // Offset 6 skips "before" and the length cuts the two line-end characters (size - 6 - 2). That
    // leaves the trailing comma, which adds no cell, so every written name has to be recognised.
    const ListHeader h = MatchListHeader(out.substr(6, out.size() - 8));
    EXPECT_EQ(h.known, kStationColumnCount);
}

TEST(StationListWrite, Cells) {
    using Set = std::function<void(StationListEntry&)>;
    struct Case {
        const char* column;
        Set set;
        std::string cell;
    };
    // Each case writes one column for a default-constructed entry, not a StartEntry one. Text
    // cells are always quoted, and quotes, apostrophes and CR/LF are removed. Leading commas are
    // dropped while later ones stay, and text over 255 characters is written empty.
    const Case cases[] = {
        {"profile", [](auto& e) { e.name = "A, b"; }, "\"A, b\""},
        {"profile", [](auto& e) { e.name = "say \"hi\""; }, "\"say hi\""},
        {"Folder", [](auto&) {}, "\"\""},
        {"Server", [](auto& e) { e.server = "h:1"; }, "\"h:1\""},
        // Texts are quoted, so commas stay; what the reader can not keep is left out.
        {"Password", [](auto& e) { e.password = "a,b'c\"d"; }, "\"a,bcd\""},
        {"User", [](auto& e) { e.user = ",,u,"; }, "\"u,\""},
        {"Mount", [](auto& e) { e.mount = "/live\r\n"; }, "\"/live\""},
        {"STUN server", [](auto& e) { e.stunServer = std::string(256, 's'); }, "\"\""},
        {"Protocol", [](auto& e) { e.protocol = 34; }, "nacip"},
        {"Protocol", [](auto& e) { e.protocol = 41; }, "sc-avrtp"},
        {"Protocol", [](auto& e) { e.protocol = 48; }, "srt"},
        {"Protocol", [](auto& e) { e.protocol = 0; }, "icecast"},
        {"Protocol", [](auto& e) { e.protocol = 7; }, "rtp"},
        {"Encoder", [](auto& e) { e.encoder = 22; }, "AAC-LC"},
        {"Encoder", [](auto& e) { e.encoder = 255; }, "MP2"},
        {"Encoder", [](auto& e) { e.encoder = 27; }, "MP2"},
        {"req codec", [](auto& e) { e.requestedCodec = 19; }, "Opus Voice"},
        {"req codec", [](auto& e) { e.requestedCodec = 255; }, ""},
        {"Mode", [](auto& e) { e.channels = 2; }, "stereo"},
        {"Mode", [](auto& e) { e.channels = 1; }, "mono"},
        {"req channels", [](auto& e) { e.requestedChannels = 2; }, "stereo"},
        {"Global RTP/UDP", [](auto& e) { e.useGlobalRtp = 1; }, "yes"},
        {"Locked", [](auto&) {}, "no"},
        {"Extra jitter buffer", [](auto& e) { e.jitterWord = (3u << 16) | 250u; }, "250"},
        {"Dynamic jitter buffer", [](auto& e) { e.jitterWord = (3u << 16) | 250u; }, "3"},
        {"Comp mode", [](auto& e) { e.compatibilityMode = 3; }, "Comrex"},
        {"Comp mode", [](auto&) {}, ""},
        {"Comp Codec", [](auto&) {}, "MP2"},
        {"Comp Codec", [](auto& e) { e.compatibilityCodec = 22; }, "AAC-LC"},
        {"Comp Codec", [](auto& e) { e.compatibilityCodec = 3; }, "AAC-HE"},
        {"Comp Codec", [](auto& e) { e.compatibilityCodec = 9; }, ""},
        {"QOS", [](auto& e) { e.qosCode = 64; }, "Audio/Video"},
        {"QOS", [](auto& e) { e.qosCode = 46; }, "EF"},
        {"QOS", [](auto& e) { e.qosCode = 0xB8; }, "b8"},
        {"QOS", [](auto&) {}, ""},
        {"Answer mode", [](auto& e) { e.answerMode = 255; }, "symmetric"},
        {"Answer mode", [](auto& e) { e.answerMode = 1; }, "force format"},
        {"Frames", [](auto& e) { e.frames = 9; }, "9"},
        {"Frames", [](auto& e) { e.frames = 10; }, ""},
        {"Frames", [](auto&) {}, ""},
        {"Video resolution", [](auto& e) { e.videoWidth = 1920, e.videoHeight = 1080; },
         "1920x1080"},
        {"Video resolution", [](auto&) {}, ""},
        {"Bitrate", [](auto&) {}, "0"},
        {"Sample-rate", [](auto&) {}, ""},
        {"ptime", [](auto& e) { e.ptime = -20; }, "-20"},
        {"Flow", [](auto&) {}, ""},
        {"no such column", [](auto& e) { e.name = "x"; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // Some write-side mappings differ from the read side. 34 is written as nacip, an unknown
        // protocol such as 7 as rtp, and an unknown or 255 encoder as MP2, but a requested codec
        // of 255 as an empty cell. 0xB8 is written as bare lower-case hex, which the QOS reader
        // accepts again. Frames of 10 and a default entry's Frames are written empty.
        StationListEntry e;
        c.set(e);
        std::string out;
        // The column argument is read as a header line, so one name yields one cell and an unknown
        // name an empty cell.
        AppendListRow(out, e, std::string_view(c.column));
        EXPECT_EQ(out, c.cell + ",\n\r");
    }
}

TEST(StationListWrite, RowOrder) {
    StationListEntry e = StartEntry(0);
    e.name = "Studio";
    e.server = "h";
    e.protocol = 32;
    e.encoder = 3;
    e.channels = 2;
    e.bitrate = 64000;
    std::string out;
    AppendListRow(out, e);
    // Cells follow the AppendListHeaderRow order. Text columns are quoted even when empty, while
    // empty numeric or keyword cells are bare, and StartEntry values such as jitter 100 and 48000
    // Hz appear.
    EXPECT_EQ(
        out,
        "\"Studio\",\"h\",\"\",\"\",\"\",\"\",rtp,AAC-HE,stereo,64000,no,no,no,no,100,,MP2,,,,"
        "48000,\"\",,,mono,,\"\",symmetric,,\"\",no,0,,,,\"\",,,no,no,no,\n\r");

    out.clear();
    // Only the first line of the custom header counts, and quotes around profile are ignored;
    // bogus and Flow both write empty cells.
    AppendListRow(out, e, std::string_view("Server,bogus,\"profile\",Flow\r\nleft over"));
    EXPECT_EQ(out, "\"h\",,\"Studio\",,\n\r");
}

TEST(StationListWrite, RoundTrip) {
    StationListEntry full = StartEntry(1);
    full.folder = "Remote, far";
    full.name = "Studio 1";
    full.server = "user@sip.example:5060";
    full.user = "u";
    full.password = "pw";
    full.mount = "/live";
    full.description = "The desc";
    full.streamTitle = "Title";
    full.secureSeed = "seed";
    full.stunServer = "stun.example:3478";
    full.protocol = 39;
    full.upload64Max = 1;
    full.sendPassword = 1;
    full.filterOnPassword = 1;
    full.jitterWord = (5u << 16) | 300u;
    full.bitrate = 128000;
    full.compatibilityMode = 1;
    full.compatibilityCodec = 2;
    full.compatibilityBitrate = 96000;
    full.encoder = 20;
    full.channels = 2;
    full.sampleRate = 44100;
    full.requestedCodec = 9;
    full.requestedChannels = 1;
    full.requestedBitrate = 64000;
    full.requestedSampleRate = 16000;
    full.answerMode = 0;
    full.qosCode = 0x11;
    full.frames = 2;
    full.locked = 1;
    full.videoWidth = 1280;
    full.videoHeight = 720;
    full.videoBitrate = 2000;
    full.videoFfInterval = 30;
    full.videoFramerate = 25;
    full.ptime = 20;
    full.pushToTalk = 1;
    full.autoRecord = 1;
    full.opusCbr = 1;

    // This entry holds the values the parser produces for an mc-rcv row that uses the global RTP
    // settings. It has encoder 26, a reset compatibility bitrate, the description taken from the
    // name and the read-side defaults for title and requested values, so writing and reading it
    // must give it back unchanged.
    StationListEntry global = StartEntry(0);
    global.name = "Global";
    global.description = "Global";
    global.streamTitle = "Tavo Vemo";
    global.protocol = 35;
    global.encoder = 26;
    global.channels = 1;
    global.useGlobalRtp = 1;
    global.bitrate = 256000;
    global.compatibilityBitrate = 0;
    global.requestedChannels = 1;
    global.requestedBitrate = 64000;
    global.requestedSampleRate = 48000;
    global.answerMode = 255;
    global.qosCode = 128;
    global.videoBitrate = 256;

    // Written with all columns and with a shuffled header of its own.
    const std::string shuffled =
        "opus cbr,AutoRecord,Pushtotalk,Video Framerate,Video FF interval,Secure Seed,ptime,"
        "Video bitrate,Video resolution,Dynamic jitter buffer,Locked,Folder,Frames,Answer mode,"
        "STUN server,req sample-rate,req channels,req bitrate,req codec,Stream Title,Sample-rate,"
        "Flow,QOS,Comp bitrate,Comp Codec,Comp mode,Extra jitter buffer,Filter on Password,"
        "Send Password,Upload 64 max,Global RTP/UDP,Bitrate,Mode,Encoder,Protocol,Description,"
        "Mount,Password,User,Server,profile,";
    // Both passes parse with lockedDefault 0, while full is locked, so only the written Locked
    // cell can restore that flag.
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "own header" : "table order");
        std::string text;
        if (own)
            text = shuffled + "\r\n";
        else
            AppendListHeaderRow(text);
        // Passing the shuffled header makes AppendListRow write cells in that order, matching the
        // header line above; nullopt uses the table order.
        for (const auto* e : {&full, &global})
            AppendListRow(text, *e, own ? std::optional<std::string_view>(shuffled) : std::nullopt);
        const auto back = Parse(text, 0);
        ASSERT_EQ(back.size(), 2u);
        StationListEntry expected = full;
        // This header has the dynamic column first; the extra column then clears it.
        if (own)
            expected.jitterWord &= 0xFFFFu;
        EXPECT_EQ(back[0], expected);
        EXPECT_EQ(back[1], global);
    }
}

}  // namespace
}  // namespace tavo::stations
