/*
 * Checks LoadSettings, SaveSettings and InstallDefaultStations against setup files built by a
 * table-driven writer that is independent of the loader. Entries() lists the file's rows in file
 * order, each with the version it first appears in and its value types. SettingsFileSpec walks
 * that table: it skips rows newer than its version, repeats per-station rows once per station, and
 * takes each value from the overrides map or from a generated value. Values either differ
 * everywhere or are all zero, so a check can prove which file position feeds a field. Other tests
 * cover old-version conversion, missing, foreign, locked, truncated and damaged files, failed
 * saves and the built-in station lists.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "core/file_stream.h"
#include "core/log.h"
#include "core/notice.h"
#include "core/settings_file.h"
#include "core/text.h"
#include "support/captured_log.h"

namespace tavo {
namespace {

// An independent writer of settings files of any version, driven by a layout table: one row
// per entry (or per part of an entry), with the version it appeared in and its value types:
// b byte, w 16-bit, d 32-bit, t text. Station rows repeat once per station.
struct EntryDef {
    // The entry number. Several numbers have both a global row and a per-station row (38, 68, 72,
    // 74, 83).
    int number;
    // The first file version whose files contain this row.
    int from;
    // One letter per value, in file order; b is 1 byte, w is 2 bytes, d is 4 bytes and t is a
    // text.
    std::string layout;
    // Set when the row is written once for each station instead of once overall.
    bool perStation = false;
};

// Concatenates n copies of s; Repeat("tt", 5) gives ten texts.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The table is built once on first use and then shared by every SettingsFileSpec.
const std::vector<EntryDef>& Entries() {
    static const std::vector<EntryDef> kEntries = [] {
        // bands is three groups of w, w, w, d, which is 12 values. profiles repeats bands plus
        // "dtw" five times (5 × 15 = 75 values) and adds "tbwb", giving 79 values. That is why
        // position 78 is the last one and position 75 is the text after the profiles.
        const std::string bands = "wwwdwwwdwwwd";
        const std::string profiles = Repeat(bands + "dtw", 5) + "tbwb";
        // File order follows this list, not the "from" column: entry 73 appears from version 75
        // but is still written before entry 74, which has existed since version 70.
        return std::vector<EntryDef>{
            {1, 1, "b"},
            {2, 1, "b"},
            {3, 1, "tttt"},
            {4, 1, "b"},
            {5, 1, "bbbbbbbb"},
            {6, 2, "b"},
            {7, 3, "t"},
            {8, 4, "bb"},
            {9, 4, "b"},
            {10, 4, "b"},
            {11, 5, "b"},
            {12, 6, "t"},
            {13, 7, "b"},
            {14, 8, "t"},
            {15, 9, "t"},
            {16, 10, "dtt"},
            {17, 11, Repeat("tdtt", 5)},
            {18, 12, Repeat("tt", 5)},
            {19, 13, "dd"},
            {20, 15, "d"},
            {21, 16, bands + "d"},
            {22, 17, "bbb"},
            {23, 18, "t"},
            {24, 19, "b"},
            {25, 20, "tttdb"},
            {26, 21, "t"},
            {27, 22, "t"},
            {28, 23, "t"},
            {29, 24, "d"},
            {30, 25, "b"},
            {31, 26, "db"},
            {32, 27, "b"},
            {33, 28, "db"},
            {34, 29, "d"},
            {35, 30, "b"},
            {36, 31, "d"},
            {37, 32, "b"},
            {38, 33, "d"},
            {38, 33, "ttttttd", true},
            {39, 34, "d"},
            {40, 35, "bb"},
            {41, 36, "bb"},
            {42, 37, "b"},
            {43, 38, "b"},
            {44, 39, "db"},
            {45, 40, "b"},
            {46, 41, profiles},
            {47, 42, "b"},
            {48, 43, "b"},
            {49, 44, "b"},
            {50, 45, "tt"},
            {51, 46, "bbb", true},
            {52, 47, "b"},
            {53, 48, "b"},
            {54, 49, "b"},
            {55, 50, "bd"},
            {56, 51, "dddb"},
            {57, 52, "b"},
            {58, 53, "b"},
            {59, 54, "b"},
            {60, 55, "b"},
            {61, 56, "d"},
            {62, 57, "t"},
            {63, 58, "b"},
            {64, 59, "t"},
            {65, 60, "bbbbdbbb", true},
            {66, 61, "d"},
            {67, 62, "b"},
            {68, 63, "dd"},
            {68, 63, "dd", true},
            {69, 64, "b"},
            {70, 65, "b"},
            {71, 66, "d", true},
            {72, 67, "d", true},
            {72, 67, "d"},
            {73, 75, "dt"},
            {74, 70, "t"},
            {74, 70, "t", true},
            {75, 71, "dddddd"},
            {76, 73, "d", true},
            {77, 74, "bd"},
            {78, 75, "d"},
            {79, 76, "d"},
            {80, 78, "dd"},
            {81, 79, "dbd"},
            {82, 80, std::string(128, 'b')},
            {83, 81, "d"},
            {83, 81, "d", true},
            {84, 82, "t", true},
            {85, 83, "ttt"},
            {86, 84, "b"},
            {87, 85, "b"},
            {88, 86, "t"},
        };
    }();
    return kEntries;
}

// Station index for a global row. In the generated numbers (station + 1) × 13 then contributes 0.
constexpr int kGlobal = -1;
// Position of DigitalGainKnob inside entry 46's 79 values, which entry 49 also stores.
constexpr int kDigitalGainKnobPos = 78;  // last value of entry 46
using Key = std::tuple<int, int, int>;   // entry number, station (kGlobal), position in layout
using Value = std::variant<int64_t, std::string>;

struct SettingsFileSpec {
    int version = 86;
    int stations = 2;
    // With false, every value not overridden is 0 or an empty text. With true, each value is
    // generated from its key, so no two fields share a value by chance.
    bool distinctValues = false;  // every value different, else zeros and empty texts
    // Overrides keyed by entry number, station or kGlobal, and position within the layout.
    std::map<Key, Value> values;

    // Entry 38's global value is forced to the station count, because the loader uses it to know
    // how many station rows follow. Otherwise an override wins, then a generated value. Texts look
    // like "e7s-1p0". Numbers are number × 31 + pos × 7 + (station + 1) × 13, cut to the width:
    // entry 10, global, position 0, byte gives 310 & 0xFF = 54.
    Value At(int number, int station, int pos, char kind) const {
        if (number == 38 && station == kGlobal)
            return int64_t{stations};
        auto it = values.find({number, station, pos});
        if (it != values.end())
            return it->second;
        if (kind == 't') {
            if (!distinctValues)
                return std::string();
            return "e" + std::to_string(number) + "s" + std::to_string(station) + "p" +
                   std::to_string(pos);
        }
        if (!distinctValues)
            return int64_t{0};
        int64_t v = number * 31 + pos * 7 + (station + 1) * 13;
        return kind == 'b' ? (v & 0xFF) : kind == 'w' ? (v & 0xFFFF) : v;
    }
    // Looks up the layout letter so the generated number is cut to the same width Build wrote, and
    // the comparison matches what the loader read.
    int64_t Num(int number, int station, int pos) const {
        const auto& e = Find(number, station);
        return std::get<int64_t>(At(number, station, pos, e.layout[static_cast<size_t>(pos)]));
    }
    std::string Text(int number, int station, int pos) const {
        return std::get<std::string>(At(number, station, pos, 't'));
    }
    // Matches on number and on global versus per-station, so entry 38's global count and its
    // station rows are told apart. A key missing from the table throws.
    static const EntryDef& Find(int number, int station) {
        for (const auto& e : Entries()) {
            if (e.number == number && e.perStation == (station != kGlobal))
                return e;
        }
        throw std::logic_error("no such entry");
    }

    // Writes the four magic bytes and a 32-bit version, then every row the version includes.
    // Integers are little-endian, and texts are a 32-bit UTF-16 count, the units and a zero unit
    // when nonempty: "ab" gives 02 00 00 00 61 00 62 00 00 00.
    std::vector<uint8_t> Build(const char* magic = "TSUP") const {
        std::vector<uint8_t> out(magic, magic + 4);
        auto put = [&](int64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        put(version, 4);
        for (const auto& e : Entries()) {
            if (version < e.from)
                continue;
            int rows = e.perStation ? stations : 1;
            for (int st = 0; st < rows; ++st) {
                int station = e.perStation ? st : kGlobal;
                for (size_t pos = 0; pos < e.layout.size(); ++pos) {
                    char kind = e.layout[pos];
                    Value v = At(e.number, station, static_cast<int>(pos), kind);
                    if (kind == 't') {
                        std::u16string w = Utf8ToUtf16(std::get<std::string>(v));
                        put(static_cast<int64_t>(w.size()), 4);
                        if (!w.empty()) {
                            for (char16_t c : w) put(c, 2);
                            put(0, 2);
                        }
                    } else {
                        put(std::get<int64_t>(v), kind == 'b' ? 1 : kind == 'w' ? 2 : 4);
                    }
                }
            }
        }
        return out;
    }
};

class SettingsFileTest : public test::CapturedLogTest {};

// With distinct values at version 86 and three stations, each check below ties one named field to
// one file position, and the save must then reproduce the input byte for byte.
TEST_F(SettingsFileTest, Version86LoadsEveryFieldAndSavesTheSameBytes) {
    SettingsFileSpec spec;
    spec.stations = 3;
    spec.distinctValues = true;
    // Values that the format itself stores twice must agree for the bytes to come back.
    for (int i = 0; i < 5; ++i) spec.values[{18, kGlobal, 2 * i + 1}] = std::string("shared");
    // Settings keeps one DigitalGainKnob, but the file holds it both at the end of entry 46 and in
    // entry 49. Both are set to 1 so the saved bytes can equal the input.
    spec.values[{46, kGlobal, kDigitalGainKnobPos}] = int64_t{1};
    spec.values[{49, kGlobal, 0}] = int64_t{1};
    const std::vector<uint8_t> bytes = spec.Build();
    WriteBytes(Path("in.sup"), bytes);

    Settings s;
    int version = 0;
    ASSERT_EQ(LoadSettings(s, Path("in.sup"), &version), kLoadSettingsOk);
    EXPECT_EQ(version, 86);

    // Where the named fields sit in the file.
    EXPECT_EQ(s.RecordExtension, spec.Text(7, kGlobal, 0));
    EXPECT_EQ(s.BitrateIndex, spec.Num(10, kGlobal, 0));
    // Band 1 occupies positions 4 to 7 of entry 21, and position 5 is its second 16-bit value. The
    // cast compares it as the signed 16-bit gain.
    EXPECT_EQ(s.EqBands[1].gain, static_cast<int16_t>(spec.Num(21, kGlobal, 5)));
    EXPECT_EQ(s.Server, spec.Text(25, kGlobal, 0));
    EXPECT_EQ(s.Password, spec.Text(25, kGlobal, 2));
    EXPECT_EQ(s.Protocol, spec.Num(25, kGlobal, 4));
    EXPECT_EQ(s.iEncoder, spec.Num(32, kGlobal, 0));
    EXPECT_EQ(s.Jitter10ms, spec.Num(33, kGlobal, 0));
    EXPECT_EQ(s.StationCount, 3);
    EXPECT_EQ(s.Stations[1].Name, spec.Text(38, 1, 0));
    EXPECT_EQ(s.Stations[2].Description, spec.Text(38, 2, 5));
    EXPECT_EQ(s.Stations[1].Protocol, spec.Num(38, 1, 6));
    EXPECT_EQ(s.iChannels, spec.Num(43, kGlobal, 0));
    EXPECT_EQ(s.EqProfiles[2].name, spec.Text(46, kGlobal, 2 * 15 + 13));
    EXPECT_EQ(s.SelectedEqProfile, spec.Text(46, kGlobal, 75));
    EXPECT_EQ(s.DigitalGainKnob, 1);
    EXPECT_EQ(s.Stations[0].Codec, spec.Num(51, 0, 1));
    EXPECT_EQ(s.Stations[2].Jitter10ms, spec.Num(65, 2, 4));
    EXPECT_EQ(s.Stations[1].FlowControl, spec.Num(68, 1, 1));
    EXPECT_EQ(s.Stations[2].Ttl, spec.Num(72, 2, 0));
    EXPECT_EQ(s.Ttl, spec.Num(72, kGlobal, 0));
    EXPECT_EQ(s.LogLevel, spec.Num(73, kGlobal, 0));
    EXPECT_EQ(s.NetInterface, spec.Text(73, kGlobal, 1));
    EXPECT_EQ(s.Failover, spec.Text(74, kGlobal, 0));
    EXPECT_EQ(s.Stations[1].Failover, spec.Text(74, 1, 0));
    EXPECT_EQ(s.SlowRepeatMin, spec.Num(75, kGlobal, 5));
    EXPECT_EQ(s.Stations[0].SampleRate, spec.Num(76, 0, 0));
    EXPECT_EQ(s.FifoDelayMin, spec.Num(79, kGlobal, 0));
    EXPECT_EQ(s.ComDataBits, spec.Num(81, kGlobal, 2));
    EXPECT_EQ(s.RtpPort, spec.Num(83, kGlobal, 0));
    EXPECT_EQ(s.Stations[2].RtpPort, spec.Num(83, 2, 0));
    EXPECT_EQ(s.Stations[1].StunServer, spec.Text(84, 1, 0));
    EXPECT_EQ(s.SipPassword, spec.Text(85, kGlobal, 1));
    EXPECT_EQ(s.ProfileAsTitle, spec.Num(87, kGlobal, 0));
    EXPECT_EQ(s.ServerViewFolder, spec.Text(88, kGlobal, 0));
    // Values without a named field are kept in reserved, which is what lets the save reproduce
    // entries 25 and 82 exactly.
    EXPECT_EQ(s.reserved.entry25, spec.Num(25, kGlobal, 3));
    EXPECT_EQ(s.reserved.entry82[127], spec.Num(82, kGlobal, 127));

    ASSERT_TRUE(SaveSettings(s, Path("out.sup")));
    // The saved file must equal the input byte for byte, which also proves the version, order and
    // text encoding the saver writes.
    EXPECT_EQ(ReadBytes(Path("out.sup")), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(Path("out.sup").c_str(), &st), 0);
    // As with the run-state file, only the owner may read and write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each case writes a file of one old version with a few overrides over zero values. before sets
// fields ahead of the load, to show which ones a file of that version leaves alone, and check
// inspects the result.
TEST_F(SettingsFileTest, OlderVersionsAreConverted) {
    struct Case {
        const char* name;
        int version;
        std::map<Key, Value> values;
        std::function<void(Settings&)> before;
        std::function<void(const Settings&)> check;
    };
    // Default specs have two stations, and each runs f over both of them.
    auto each = [](const Settings& s, const std::function<void(const Station&)>& f) {
        ASSERT_EQ(s.StationCount, 2);
        for (int i = 0; i < 2; ++i) f(s.Stations[static_cast<size_t>(i)]);
    };
    const std::vector<Case> cases = {
        {"v2 record-as-WAVE set",
         2,
         {{{6, kGlobal, 0}, int64_t{1}}},
         nullptr,
         [](const Settings& s) { EXPECT_EQ(s.RecordExtension, "wav"); }},
        {"v2 record-as-WAVE clear",
         2,
         {},
         nullptr,
         [](const Settings& s) { EXPECT_EQ(s.RecordExtension, "mp2"); }},
        {"v3 has the extension text",
         3,
         {{{6, kGlobal, 0}, int64_t{1}}, {{7, kGlobal, 0}, std::string("aac")}},
         nullptr,
         [](const Settings& s) { EXPECT_EQ(s.RecordExtension, "aac"); }},
        {"v45 stations take the global format",
         45,
         {{{10, kGlobal, 0}, int64_t{3}}, {{43, kGlobal, 0}, int64_t{2}}},
         nullptr,
         [&](const Settings& s) {
             // Version 45 has no per-station format (entry 51 starts at 46). Each station takes
             // the global bitrate index from entry 10 and channels from entry 43, and its codec is
             // set to 255.
             each(s, [](const Station& st) {
                 EXPECT_EQ(st.BitrateIndex, 3);
                 EXPECT_EQ(st.Channels, 2);
                 EXPECT_EQ(st.Codec, 255);
             });
         }},
        {"v46 stations have their own format",
         46,
         {{{51, 1, 1}, int64_t{9}}},
         nullptr,
         [](const Settings& s) {
             // Station 0 reads the zero written for it and station 1 its override, so from version
             // 46 no global value is copied in.
             EXPECT_EQ(s.Stations[0].Codec, 0);
             EXPECT_EQ(s.Stations[1].Codec, 9);
         }},
        {"v59 stations take the global RTP values",
         59,
         {{{33, kGlobal, 0}, int64_t{17}},
          {{33, kGlobal, 1}, int64_t{1}},
          {{40, kGlobal, 0}, int64_t{5}},
          {{40, kGlobal, 1}, int64_t{6}},
          {{41, kGlobal, 0}, int64_t{1}},
          {{41, kGlobal, 1}, int64_t{1}},
          {{48, kGlobal, 0}, int64_t{2}}},
         nullptr,
         [&](const Settings& s) {
             // Version 59 has no per-station RTP row (entry 65 starts at 60). Each station is set
             // to use the global values and gets the jitter from entry 33, the request mode and
             // bitrate from entry 40 and the compatibility from entry 48.
             each(s, [](const Station& st) {
                 EXPECT_EQ(st.UseGlobalRtp, 1);
                 EXPECT_EQ(st.Jitter10ms, 17);
                 EXPECT_EQ(st.Upload64Max, 1);
                 EXPECT_EQ(st.SendPassword, 1);
                 EXPECT_EQ(st.FilterOnPassword, 1);
                 EXPECT_EQ(st.Compatibility, 2);
                 EXPECT_EQ(st.RequestMode, 5);
                 EXPECT_EQ(st.RequestBitrateIndex, 6);
             });
         }},
        {"v62 no quality of service, default TTL",
         62,
         {},
         nullptr,
         [&](const Settings& s) {
             // Entry 68's station row starts at 63 and entry 72's at 67, so at 62 the stations get
             // 0 for Qos, FlowControl and ExtraDelayMs, and a TTL of 255.
             each(s, [](const Station& st) {
                 EXPECT_EQ(st.Qos, 0);
                 EXPECT_EQ(st.FlowControl, 0);
                 EXPECT_EQ(st.ExtraDelayMs, 0);
                 EXPECT_EQ(st.Ttl, 255);
             });
         }},
        {"v63 station quality of service",
         63,
         {{{68, 1, 0}, int64_t{2}}},
         nullptr,
         [](const Settings& s) { EXPECT_EQ(s.Stations[1].Qos, 2); }},
        {"v71 always 48 kHz",
         71,
         {{{30, kGlobal, 0}, int64_t{0}}},
         nullptr,
         [&](const Settings& s) {
             // Entry 30 is stored as 0, yet below version 72 the flag is turned on and every
             // station runs at 48000.
             EXPECT_EQ(s.Legacy48k, 1);
             each(s, [](const Station& st) { EXPECT_EQ(st.SampleRate, 48000); });
         }},
        {"v72 Legacy48k off",
         72,
         {{{30, kGlobal, 0}, int64_t{0}}},
         nullptr,
         [&](const Settings& s) {
             // From version 72 the stored flag is honoured: 0 gives stations 44100 and 1 gives
             // 48000.
             EXPECT_EQ(s.Legacy48k, 0);
             each(s, [](const Station& st) { EXPECT_EQ(st.SampleRate, 44100); });
         }},
        {"v72 Legacy48k on",
         72,
         {{{30, kGlobal, 0}, int64_t{1}}},
         nullptr,
         [&](const Settings& s) {
             each(s, [](const Station& st) { EXPECT_EQ(st.SampleRate, 48000); });
         }},
        {"v74 has no log level entry",
         74,
         {{{74, kGlobal, 0}, std::string("backup")}},
         [](Settings& s) { s.LogLevel = 9; },
         [](const Settings& s) {
             // Entry 73 first appears in version 75, so a version-74 file leaves LogLevel at the 9
             // set before loading and NetInterface empty, while entry 74 still supplies the
             // failover.
             EXPECT_EQ(s.LogLevel, 9);
             EXPECT_EQ(s.NetInterface, "");
             EXPECT_EQ(s.Failover, "backup");
         }},
        {"v75 has the log level entry before the failover",
         75,
         {{{73, kGlobal, 0}, int64_t{1}},
          {{73, kGlobal, 1}, std::string("192.0.2.1")},
          {{74, kGlobal, 0}, std::string("backup")}},
         [](Settings& s) { s.LogLevel = 9; },
         [](const Settings& s) {
             // At version 75 entry 73 is read ahead of entry 74, which moves the failover text one
             // row later.
             EXPECT_EQ(s.LogLevel, 1);
             EXPECT_EQ(s.NetInterface, "192.0.2.1");
             EXPECT_EQ(s.Failover, "backup");
         }},
        {"v76 fifo delay in hours",
         76,
         {{{79, kGlobal, 0}, int64_t{5}}},
         nullptr,
         [](const Settings& s) { EXPECT_EQ(s.FifoDelayMin, 300); }},
        {"v77 fifo delay in minutes",
         77,
         {{{79, kGlobal, 0}, int64_t{5}}},
         nullptr,
         [](const Settings& s) { EXPECT_EQ(s.FifoDelayMin, 5); }},
        {"v80 RTP port 5004",
         80,
         {},
         [](Settings& s) { s.RtpPort = 6000; },
         [&](const Settings& s) {
             // Entry 83 starts at 81, so a version-80 file replaces the 6000 set beforehand with
             // 5004 for the global port and each station. Entry 84 is absent too, so each STUN
             // server stays empty.
             EXPECT_EQ(s.RtpPort, 5004);
             each(s, [](const Station& st) {
                 EXPECT_EQ(st.RtpPort, 5004);
                 EXPECT_EQ(st.StunServer, "");
             });
         }},
        {"v81 stored RTP ports",
         81,
         {{{83, kGlobal, 0}, int64_t{6002}}, {{83, 1, 0}, int64_t{7000}}},
         nullptr,
         [](const Settings& s) {
             // From version 81 each port is read as stored. Station 0's 0 stays 0 and is not
             // replaced by the global port.
             EXPECT_EQ(s.RtpPort, 6002);
             EXPECT_EQ(s.Stations[0].RtpPort, 0);
             EXPECT_EQ(s.Stations[1].RtpPort, 7000);
         }},
        {"later DigitalGainKnob wins (set)",
         86,
         {{{46, kGlobal, kDigitalGainKnobPos}, int64_t{0}}, {{49, kGlobal, 0}, int64_t{1}}},
         nullptr,
         [](const Settings& s) { EXPECT_EQ(s.DigitalGainKnob, 1); }},
        {"later DigitalGainKnob wins (clear)",
         86,
         {{{46, kGlobal, kDigitalGainKnobPos}, int64_t{1}}, {{49, kGlobal, 0}, int64_t{0}}},
         nullptr,
         [](const Settings& s) { EXPECT_EQ(s.DigitalGainKnob, 0); }},
        {"v40 profile 1 seeded from the active equaliser",
         40,
         {},
         [](Settings& s) {
             // Version 40 has no profile table (entry 46 starts at 41). The loader builds profile
             // 1 from the selected profile name, the equaliser switch and the default bands, and
             // clears profile 3's enabled flag set here.
             s.SelectedEqProfile = "studio";
             s.EqEnabled = 1;
             s.EqProfiles[2].enabled = 1;
         },
         [](const Settings& s) {
             EXPECT_EQ(s.EqProfiles[0].name, "studio");
             EXPECT_EQ(s.EqProfiles[0].bands, DefaultEqBands());
             EXPECT_EQ(s.EqProfiles[0].enabled, 1);
             EXPECT_EQ(s.EqProfiles[2].enabled, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFileSpec spec;
        spec.version = c.version;
        spec.values = c.values;
        WriteBytes(Path("old.sup"), spec.Build());
        Settings s;
        if (c.before)
            c.before(s);
        int version = 0;
        ASSERT_EQ(LoadSettings(s, Path("old.sup"), &version), kLoadSettingsOk);
        EXPECT_EQ(version, c.version);
        c.check(s);
    }
}

// With no file, the first built-in list is installed, the selection and protocol are reset, and
// the file is written with owner-only access. Loading it again yields the same stations.
TEST_F(SettingsFileTest, MissingFileInstallsTheFirstListAndWritesIt) {
    Settings s;
    s.Protocol = 0;
    s.SelectedStation = 4;
    ASSERT_EQ(LoadSettings(s, Path("Vemo2Ini.sup")), kLoadSettingsOk);
    EXPECT_EQ(s.StationCount, 6);
    EXPECT_EQ(s.SelectedStation, 0);
    EXPECT_EQ(s.Protocol, 32);
    struct stat st {};
    ASSERT_EQ(::stat(Path("Vemo2Ini.sup").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Settings again;
    ASSERT_EQ(LoadSettings(again, Path("Vemo2Ini.sup")), kLoadSettingsOk);
    EXPECT_EQ(again.StationCount, 6);
    EXPECT_EQ(again.Stations, s.Stations);
}

// A wrong fourth magic byte gives the incompatible result and one stop box naming the path, and
// the file is left as it was.
TEST_F(SettingsFileTest, WrongMagicShowsTheIncompatibleBoxAndReturns2) {
    SettingsFileSpec spec;
    const auto bytes = spec.Build("TSUX");
    WriteBytes(Path("bad.sup"), bytes);
    Settings s;
    EXPECT_EQ(LoadSettings(s, Path("bad.sup")), kLoadSettingsIncompatible);
    ASSERT_EQ(sink_.boxes.size(), 1u);
    EXPECT_EQ(sink_.boxes[0].text, "Sorry, this setup file is incompatible:\n" + Path("bad.sup"));
    EXPECT_EQ(sink_.boxes[0].caption, "Error");
    EXPECT_EQ(sink_.boxes[0].icon, NoticeIcon::kStop);
    EXPECT_EQ(ReadBytes(Path("bad.sup")), bytes);
}

// While another JStreamFile holds the path open for writing, loading reports that it cannot open
// the file and shows one box.
TEST_F(SettingsFileTest, AFileThatCanNotBeOpenedGives1) {
    JStreamFile holder;
    ASSERT_TRUE(holder.Open(Path("busy.sup"), false));  // held open for writing
    Settings s;
    EXPECT_EQ(LoadSettings(s, Path("busy.sup")), kLoadSettingsCannotOpen);
    EXPECT_EQ(sink_.boxes.size(), 1u);
}

// Cutting the file in half keeps the early fields. Everything after the cut loads as zero or empty
// rather than failing, and the log notes where the end was met.
TEST_F(SettingsFileTest, TruncatedFileLoadsWithZerosPastItsEnd) {
    SettingsFileSpec spec;
    spec.distinctValues = true;
    auto bytes = spec.Build();
    bytes.resize(bytes.size() / 2);
    WriteBytes(Path("short.sup"), bytes);
    Settings s;
    ASSERT_EQ(LoadSettings(s, Path("short.sup")), kLoadSettingsOk);
    EXPECT_EQ(s.RecordExtension, spec.Text(7, kGlobal, 0));  // before the end
    EXPECT_EQ(s.SipUser, "");
    EXPECT_EQ(s.ServerViewFolder, "");
    EXPECT_EQ(s.ComBaudRate, 0);
    EXPECT_EQ(s.RtpPort, 0);
    EXPECT_NE(LogContents().find("EOF nr "), std::string::npos);
}

// Each count is rejected as damaged, StationCount stays 0, and the station table keeps its fixed
// size.
TEST_F(SettingsFileTest, ImpossibleStationCountsStopTheReading) {
    for (int64_t count : {int64_t{5000}, int64_t{1001}, int64_t{-1}, int64_t{0x7FFFFFFF}}) {
        SCOPED_TRACE(count);
        // A version-86 file up to entry 37, then the count of entry 38 and some filler.
        SettingsFileSpec head;
        head.distinctValues = true;
        // Version 32 includes every row up to entry 37, and entry 38 starts at 33, so the file
        // stops just before the station count.
        head.version = 32;
        auto prefix = head.Build();
        // Byte 4 is the low byte of the version, after the four magic bytes. Setting it to 86
        // makes the loader expect entry 38 next, since the higher version bytes are already zero.
        prefix[4] = 86;  // the version field
        for (int i = 0; i < 4; ++i) prefix.push_back(static_cast<uint8_t>(count >> (8 * i)));
        // Filler after the count means the rejection comes from the count itself, not from
        // reaching the end of the file.
        prefix.insert(prefix.end(), 64, 0x41);
        WriteBytes(Path("count.sup"), prefix);
        Settings s;
        EXPECT_EQ(LoadSettings(s, Path("count.sup")), kLoadSettingsDamaged);
        EXPECT_EQ(s.StationCount, 0);
        EXPECT_EQ(s.Stations.size(), static_cast<size_t>(kMaxStations));
    }
}

// Saving onto a directory, into a missing folder, or into a read-only folder must fail. The
// directory and the old file's bytes must stay as they were.
TEST_F(SettingsFileTest, AFailedSaveLeavesTheOldFileIntact) {
    Settings s;
    InstallDefaultStations(s, 1, 0);
    std::filesystem::create_directory(Path("dir.sup"));
    EXPECT_FALSE(SaveSettings(s, Path("dir.sup")));
    EXPECT_TRUE(std::filesystem::is_directory(Path("dir.sup")));
    EXPECT_FALSE(SaveSettings(s, Path("no/such/folder/x.sup")));

    std::filesystem::create_directory(Path("ro"));
    WriteBytes(Path("ro/old.sup"), {'o', 'l', 'd'});
    ::chmod(Path("ro").c_str(), 0500);
    // Root is not stopped by folder permissions, so the read-only case is checked only for other
    // users.
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_FALSE(SaveSettings(s, Path("ro/old.sup")));
        EXPECT_EQ(ReadBytes(Path("ro/old.sup")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
    // Nothing half-written is left next to the targets.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        // No name in the test folder may contain ".sup." once the failed saves are done.
        EXPECT_EQ(e.path().filename().string().find(".sup."), std::string::npos) << e.path();
    }
}

// Each list row gives, per station, the expected codec, bitrate index and global-RTP flag for the
// six stations that list installs.
TEST_F(SettingsFileTest, DefaultLists) {
    struct Expect {
        int list;
        std::vector<int> codecs;
        std::vector<int> bitrates;
        std::vector<int> useGlobalRtp;
    };
    const Expect cases[] = {
        {1, {2, 0, 0, 2, 9, 9}, {5, 4, 4, 4, 4, 4}, {1, 1, 1, 0, 1, 0}},
        {2, {0, 0, 2, 2, 9, 9}, {4, 4, 4, 4, 4, 4}, {1, 1, 1, 1, 1, 1}},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.list);
        Settings s;
        s.RtpPort = 5020;
        s.StationCount = 9;
        s.Stations[8].Name = "old";
        // Installing a list sets the count to 6 and clears station 8. Every station takes the
        // settings' RTP port of 5020, and stations without global RTP get a jitter of 25.
        InstallDefaultStations(s, c.list, 0);
        ASSERT_EQ(s.StationCount, 6);
        EXPECT_EQ(s.Stations[8], Station{});
        for (int i = 0; i < 6; ++i) {
            const Station& st = s.Stations[static_cast<size_t>(i)];
            EXPECT_EQ(st.Protocol, 32);
            EXPECT_EQ(st.Channels, 1);
            EXPECT_EQ(st.SampleRate, 48000);
            EXPECT_EQ(st.RtpPort, 5020);
            EXPECT_EQ(st.Ttl, 255);
            EXPECT_EQ(st.Codec, c.codecs[static_cast<size_t>(i)]);
            EXPECT_EQ(st.BitrateIndex, c.bitrates[static_cast<size_t>(i)]);
            EXPECT_EQ(st.UseGlobalRtp, c.useGlobalRtp[static_cast<size_t>(i)]);
            EXPECT_EQ(st.Jitter10ms, st.UseGlobalRtp ? 0 : 25);
            EXPECT_FALSE(st.Name.empty());
            EXPECT_FALSE(st.Server.empty());
        }
    }
    EXPECT_EQ(Settings{}.AudioBufferMs, 100);
    // The machine class only raises the audio buffer from its default of 100 ms to 150 ms for
    // classes 1 and up. The station selection and protocol are reset for every class.
    for (int machineClass : {0, 1, 2}) {
        Settings s;
        s.SelectedStation = 3;
        s.Protocol = 0;
        InstallDefaultStations(s, 2, machineClass);
        EXPECT_EQ(s.SelectedStation, 0);
        EXPECT_EQ(s.Protocol, 32);
        EXPECT_EQ(s.AudioBufferMs, machineClass >= 1 ? 150 : 100);
    }
}

}  // namespace
}  // namespace tavo
