/*
 * Tests the station table's round trip through a CSV station list file. ExportStationFile writes a
 * Settings table, ImportStationFile reads it back into another Settings, and the stations
 * library's own parser reads the same file. Parameterized suites check the bitrate each codec and
 * list index exports, and how import reacts to files it cannot use or must shorten. Other tests
 * cover text fields holding commas and quotes, a row too wide for a list line, the global RTP set
 * copied into exported entries, and the messages for unreadable or unwritable paths. Each file
 * test works inside its own TempDir, so the counts of files it finds there are exact.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "setup/model/station_transfer.h"
#include "stations/station_list.h"
#include "support/temp_dir.h"

namespace tavo::setup {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// One ExportBitrate expectation. The name generator below turns name into the test's suffix, so
// each name must be unique and usable as an identifier.
struct BitrateCase {
    const char* name;
    int codec;
    int index;
    int32_t sampleRate;
    int channels;
    int32_t bitrate;
};

// Makes gtest print only the case name in failure output, instead of the struct's raw bytes.
void PrintTo(const BitrateCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportBitrates : public ::testing::TestWithParam<BitrateCase> {};

// The result is in bits per second, for a codec number, a bitrate list index, a sample rate and a
// channel count.
TEST_P(ExportBitrates, FollowTheCodecsFormula) {
    const BitrateCase& c = GetParam();
    EXPECT_EQ(ExportBitrate(c.codec, c.index, c.sampleRate, c.channels), c.bitrate);
}

// Mp2IndexPastTheList expects index 40 to give the same 384000 as index 13, so an index past the
// list's end yields the list's last entry. The L16 and L24 values equal rate × channels × bits:
// 48000×2×16 = 1536000 and 44100×2×24 = 2116800.
INSTANTIATE_TEST_SUITE_P(
    Codecs, ExportBitrates,
    ::testing::Values(
        BitrateCase{"Mp2Index7", 0, 7, 48000, 2, 128000},
        BitrateCase{"Mp2Index13", 0, 13, 48000, 2, 384000},
        BitrateCase{"Mp2IndexPastTheList", 0, 40, 48000, 2, 384000},
        BitrateCase{"AacLcIndex10", 2, 10, 48000, 2, 128000},
        BitrateCase{"OpusIndex0", 19, 0, 48000, 1, 16000},
        BitrateCase{"AacEldIndex14", 24, 14, 48000, 1, 256000},
        BitrateCase{"Eaptx", 6, 0, 48000, 2, 384000}, BitrateCase{"L16", 10, 0, 48000, 2, 1536000},
        BitrateCase{"UlccStereo", 11, 0, 48000, 2, 492000},
        BitrateCase{"UlccMono", 11, 0, 48000, 1, 252000},
        BitrateCase{"Ulcc24Stereo", 12, 0, 48000, 2, 540000},
        BitrateCase{"Ulcc24Mono", 12, 0, 48000, 1, 276000},
        BitrateCase{"UlccS", 16, 0, 48000, 1, 51200}, BitrateCase{"Flac", 17, 0, 48000, 1, 384000},
        BitrateCase{"L24", 21, 0, 44100, 2, 2116800}, BitrateCase{"G722", 9, 5, 16000, 1, 64000},
        BitrateCase{"OldAacLd", 1, 5, 48000, 1, 64000}),
    [](const ::testing::TestParamInfo<BitrateCase>& info) { return info.param.name; });

// Stations of every protocol, codec family and channel value, with names and servers.
std::unique_ptr<Settings> FullTable() {
    // Stations are filled from index 0 in order, and n counts them. Only the final StationCount
    // tells export how many rows are valid.
    auto s = std::make_unique<Settings>();
    // Each protocol value gets one station with codec 0 at list index 7, stereo, 48000 Hz. The
    // servers use n+1, so no two rows are alike.
    const int protocols[] = {0, 2, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41};
    const int codecs[] = {0, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const int channels[] = {1, 2, 5, 9, 13, 18, 22};
    const int32_t rates[] = {48000, 44100, 32000, 16000};
    int n = 0;
    for (int p : protocols) {
        Station& st = s->Stations[n];
        st.Name = "Proto " + std::to_string(p);
        st.Server = "192.0.2." + std::to_string(n + 1) + ":5004";
        st.Protocol = p;
        st.Codec = 0;
        st.BitrateIndex = 7;
        st.Channels = 2;
        st.SampleRate = 48000;
        ++n;
    }
    // Sample rates cycle by i mod 4; for example, i = 5 gets 44100. Codec 0 takes index 7 and
    // every other codec takes 10. User and Password are set so the round trip compares them too.
    for (size_t i = 0; i < std::size(codecs); ++i) {
        Station& st = s->Stations[n];
        st.Name = "Codec " + std::to_string(codecs[i]);
        st.Server = "studio" + std::to_string(i) + ".example:5004";
        st.User = "u" + std::to_string(i);
        st.Password = "p" + std::to_string(i);
        st.Protocol = 32;
        st.Codec = static_cast<uint8_t>(codecs[i]);
        st.Channels = 2;
        st.SampleRate = rates[i % std::size(rates)];
        st.BitrateIndex = static_cast<uint8_t>(codecs[i] == 0 ? 7 : 10);
        ++n;
    }
    // Channel values above 2 exercise the import rule checked below, which brings them back as 1.
    for (int ch : channels) {
        Station& st = s->Stations[n];
        st.Name = "Channels " + std::to_string(ch);
        st.Server = "10.0.0.1";
        st.Protocol = 34;
        st.Codec = 22;
        st.Channels = static_cast<uint8_t>(ch);
        st.SampleRate = 48000;
        ++n;
    }
    // The final station uses Codec 254. The round trip expects it back as 255.
    Station& follow = s->Stations[n++];
    follow.Name = "Follows the input";
    follow.Server = "10.0.0.2";
    follow.Protocol = 32;
    follow.Codec = 254;
    // 12 protocols + 20 codecs + 7 channel values + 1 gives 40 stations.
    s->StationCount = n;
    return s;
}

// Exports the full table, checks the file is owner-only, imports it into a fresh Settings and
// compares station by station.
TEST(StationTransfer, ExportThenImportKeepsTheTable) {
    TempDir dir;
    auto before = FullTable();
    std::string message;
    ASSERT_TRUE(ExportStationFile(*before, dir / "list.csv", message)) << message;
    // Only the permission bits are compared, masked with 0777.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "list.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the rows hold passwords

    // The target starts with 3 stations, so matching counts afterwards shows the import replaces
    // the table rather than appending to it.
    auto after = std::make_unique<Settings>();
    after->StationCount = 3;
    const ImportOutcome outcome = ImportStationFile(dir / "list.csv", *after);
    EXPECT_TRUE(outcome.changed);
    EXPECT_EQ(outcome.message, "");
    ASSERT_EQ(after->StationCount, before->StationCount);
    for (int i = 0; i < before->StationCount; ++i) {
        const Station& b = before->Stations[i];
        const Station& a = after->Stations[i];
        SCOPED_TRACE(b.Name);
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.Server, b.Server);
        EXPECT_EQ(a.User, b.User);
        EXPECT_EQ(a.Password, b.Password);
        EXPECT_EQ(a.Protocol, b.Protocol);
        // The exceptions are checked in this order. Codec 254 comes back as 255. Any protocol 35
        // station comes back as 26, whatever its codec. Codec 6 comes back as 255. Every other
        // station keeps its codec and sample rate.
        if (b.Codec == 254) {
            EXPECT_EQ(a.Codec, 255);  // "Follow caller" is not imported: "New project"
            continue;
        }
        if (b.Protocol == 35) {
            EXPECT_EQ(a.Codec, 26);  // a multicast receiver encodes nothing
            continue;
        }
        if (b.Codec == 6) {
            EXPECT_EQ(a.Codec, 255);  // the list's codec set does not offer eAPTX
            continue;
        }
        EXPECT_EQ(a.Codec, b.Codec);
        EXPECT_EQ(a.SampleRate, b.SampleRate);
        // For example, the "Channels 5" station comes back with Channels 1.
        if (b.Channels <= 2)
            EXPECT_EQ(a.Channels, b.Channels);
        else
            EXPECT_EQ(a.Channels, 1);  // the file's Mode column holds mono or stereo only
        // BitrateIndex is compared only for codecs 0, 2–5 and 18–24 except 21. For the rest, such
        // as 10, 11, 17 and 21, the index is not checked.
        const bool listRate = b.Codec == 0 || (b.Codec >= 2 && b.Codec <= 5) ||
                              (b.Codec >= 18 && b.Codec <= 24 && b.Codec != 21);
        if (listRate) {
            EXPECT_EQ(a.BitrateIndex, b.BitrateIndex);
        }
    }

    // The codec reads the export as its station list file with the same code.
    auto codec = std::make_unique<Settings>();
    // The stations library reads the export directly. It must find all 40 rows, starting with the
    // first protocol station.
    ASSERT_TRUE(stations::ImportStationList(dir / "list.csv", 0, *codec, codecs::CodecCapsFor(5)));
    EXPECT_EQ(codec->StationCount, before->StationCount);
    EXPECT_EQ(codec->Stations[0].Name, "Proto 0");
}

// Texts with commas, apostrophes and quotes in every text field. Commas survive in quoted
// cells; what a station list can not keep is named in a warning, and the rest of the row and
// the table still read back as they were.
TEST(StationTransfer, TextsWithCommasQuotesAndApostrophesReadBackOrAreNamed) {
    using Field = std::string Station::*;
    // Member pointers let every text field receive the same test text in one loop.
    const std::pair<const char*, Field> fields[] = {
        {"Name", &Station::Name},
        {"Server", &Station::Server},
        {"User", &Station::User},
        {"Password", &Station::Password},
        {"Mount", &Station::Mount},
        {"Description", &Station::Description},
        {"StunServer", &Station::StunServer},
    };
    // Where readBack differs from text, something was dropped, and the export must warn about that
    // station and field. Commas survive, while apostrophes, double quotes and a leading comma are
    // removed.
    const struct {
        std::string text;  // every field gets it, with the field's name in front
        std::string readBack;
    } kinds[] = {
        {"a,b, c,", "a,b, c,"},
        {"it's, isn't", "its, isnt"},
        {"say \"hi\", twice", "say hi, twice"},
        {",lead", "lead"},
        {"plain", "plain"},
    };
    auto s = std::make_unique<Settings>();
    int n = 0;
    for (const auto& k : kinds) {
        Station& st = s->Stations[n++];
        // For example, the "plain" kind gives Name "plain Name" and Password "plain Password".
        for (const auto& [name, field] : fields) st.*field = k.text + " " + name;
        st.Protocol = 32;
        st.Codec = 0;
        st.BitrateIndex = 7;
        st.Channels = 2;
        st.SampleRate = 48000;
    }
    // A row the reader would cut in two is left out; the stations behind it are kept.
    Station& wide = s->Stations[n++];
    // Seven 100-character fields make this row longer than a list line. It must be skipped, so one
    // fewer row is exported.
    for (const auto& [name, field] : fields) wide.*field = std::string(100, 'w');
    wide.Protocol = 32;
    // A copy of station 0 placed after the skipped row. Its Server "a,b, c, Server" shows that
    // later rows still read back intact.
    Station& last = s->Stations[n++];
    last = s->Stations[0];
    last.Name = "Last";
    // 5 kinds + wide + last gives n = 7 stations, of which 6 are exported.
    s->StationCount = n;

    TempDir dir;
    std::string warnings;
    int exported = 0;
    ASSERT_TRUE(ExportStationFile(*s, dir / "list.csv", warnings, &exported)) << warnings;
    EXPECT_EQ(exported, n - 1);

    auto after = std::make_unique<Settings>();
    const ImportOutcome outcome = ImportStationFile(dir / "list.csv", *after);
    ASSERT_TRUE(outcome.changed) << outcome.message;
    ASSERT_EQ(after->StationCount, n - 1);
    // The import keeps no STUN server: it is compared in the parsed rows.
    const std::vector<stations::StationListEntry> rows =
        stations::ParseStationList(ReadFileBytes(dir / "list.csv"), codecs::CodecCapsFor(5), 0);
    ASSERT_EQ(rows.size(), static_cast<size_t>(n - 1));
    for (size_t i = 0; i < std::size(kinds); ++i) {
        SCOPED_TRACE(kinds[i].text);
        const Station& a = after->Stations[i];
        for (const auto& [name, field] : fields) {
            const std::string want = kinds[i].readBack + " " + name;
            if (field == &Station::StunServer)
                EXPECT_EQ(rows[i].stunServer, want);
            else
                EXPECT_EQ(a.*field, want) << name;
            // The expected warning prefix is the index, the original name in quotes, the field
            // name and "holds". For "a,b, c," no warning may appear; for "it's, isn't" one appears
            // for every field.
            const std::string warning = "station " + std::to_string(i) + " \"" +
                                        s->Stations[i].Name + "\": " + name + " holds";
            EXPECT_EQ(warnings.find(warning) != std::string::npos,
                      kinds[i].readBack != kinds[i].text)
                << name << "\n"
                << warnings;
        }
        EXPECT_EQ(a.Protocol, 32);
        EXPECT_EQ(a.Codec, 0);
        EXPECT_EQ(a.BitrateIndex, 7);
        EXPECT_EQ(a.Channels, 2);
        EXPECT_EQ(a.SampleRate, 48000);
    }
    // The wide station sits at index n-2 = 5 and must be named with the "left out" warning.
    EXPECT_NE(warnings.find("station " + std::to_string(n - 2) + " \"" + wide.Name +
                            "\": the row is longer than a station list line holds; left out"),
              std::string::npos)
        << warnings;
    // With the wide row skipped, "Last" moves up to index 5.
    EXPECT_EQ(after->Stations[n - 2].Name, "Last");
    EXPECT_EQ(after->Stations[n - 2].Server, "a,b, c, Server");
    // Warnings name fields, never their values.
    EXPECT_EQ(warnings.find("isn't Password"), std::string::npos);
    EXPECT_EQ(warnings.find("twice Password"), std::string::npos);
}

// With UseGlobalRtp set, ExportEntry takes jitter, send-password and compatibility values from
// Settings; with it clear, from the station. jitterWord is Jitter10ms × 10: 25 gives 250 and 7
// gives 70. The compatibility bitrate matches the bitrate cases above: codec 2 at index 10 and
// codec 0 at index 7 both give 128000.
TEST(StationTransfer, GlobalRtpSetIsExportedForStationsThatUseIt) {
    Settings s;
    s.Jitter10ms = 25;
    s.iCompatibility = 1;
    s.RequestMode = 2;
    s.RequestBitrateIndex = 10;
    s.SendPassword = 1;
    Station st;
    st.Jitter10ms = 7;
    st.Codec = 0;
    st.Compatibility = 2;
    st.RequestMode = 0;
    st.RequestBitrateIndex = 7;
    st.UseGlobalRtp = 1;
    stations::StationListEntry e = ExportEntry(st, s);
    EXPECT_EQ(e.useGlobalRtp, 1);
    EXPECT_EQ(e.jitterWord, 250u);
    EXPECT_EQ(e.sendPassword, 1);
    EXPECT_EQ(e.compatibilityMode, 1);
    EXPECT_EQ(e.compatibilityCodec, 2);
    EXPECT_EQ(e.compatibilityBitrate, 128000);
    EXPECT_EQ(e.answerMode, 255);
    EXPECT_EQ(e.locked, 0);

    // The same station is exported again with the flag cleared, so only the station's own values
    // can appear.
    st.UseGlobalRtp = 0;
    e = ExportEntry(st, s);
    EXPECT_EQ(e.jitterWord, 70u);
    EXPECT_EQ(e.sendPassword, 0);
    EXPECT_EQ(e.compatibilityMode, 2);
    EXPECT_EQ(e.compatibilityCodec, 0);
    EXPECT_EQ(e.compatibilityBitrate, 128000);  // MP2 list entry 7
}

// Uses the library's own header row, so hand-built rows are recognised as a station list.
std::string Header() {
    std::string h;
    stations::AppendListHeaderRow(h);
    return h;
}

std::string Rows(int count) {
    std::string out = Header();
    for (int i = 0; i < count; ++i) {
        stations::StationListEntry e;
        e.name = "S" + std::to_string(i);
        e.server = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        e.protocol = 32;
        stations::AppendListRow(out, e);
    }
    return out;
}

struct BadCsvCase {
    const char* name;
    std::string bytes;
    // -1 means the import must refuse the file. Any other value is the StationCount it must leave.
    int count;            // stations afterwards; -1: the table as it was
    const char* message;  // part of the message
};

void PrintTo(const BadCsvCase& c, std::ostream* os) {
    *os << c.name;
}

class BadCsv : public ::testing::TestWithParam<BadCsvCase> {};

// The table starts with 2 stations and "Keep me" at index 0. A refused file must leave both
// untouched, and a shortened import must hold S0 through S999.
TEST_P(BadCsv, GivesAMessageAndKeepsOrLimitsTheTable) {
    const BadCsvCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir / "in.csv", c.bytes);
    auto s = std::make_unique<Settings>();
    s->StationCount = 2;
    s->Stations[0].Name = "Keep me";
    const ImportOutcome outcome = ImportStationFile(dir / "in.csv", *s);
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
    if (c.count < 0) {
        EXPECT_FALSE(outcome.changed);
        EXPECT_EQ(s->StationCount, 2);
        EXPECT_EQ(s->Stations[0].Name, "Keep me");
    } else {
        EXPECT_EQ(s->StationCount, c.count);
        EXPECT_EQ(s->Stations[0].Name, "S0");
        EXPECT_EQ(s->Stations[999].Name, "S999");
    }
}

// 70000 bytes from a fixed arithmetic pattern, with no header row anywhere.
std::string Binary() {
    std::string b;
    for (int i = 0; i < 70000; ++i) b += static_cast<char>((i * 7919) & 0xFF);
    return b;
}

// Every case except FiveThousandRows is refused with "No stations found in". The long line is 10
// << 20 = 10485760 bytes with no newline. Of 5000 rows, only the first 1000 are imported, and the
// message says so.
INSTANTIATE_TEST_SUITE_P(
    Files, BadCsv,
    ::testing::Values(
        BadCsvCase{"NoHeader", "Studio,10.0.0.1,RTP\nOther,10.0.0.2,RTP\n", -1,
                   "No stations found in"},
        BadCsvCase{"Binary", Binary(), -1, "No stations found in"},
        BadCsvCase{"Empty", "", -1, "No stations found in"},
        BadCsvCase{"TenMegabyteLine", std::string(10 << 20, 'x'), -1, "No stations found in"},
        BadCsvCase{"FiveThousandRows", Rows(5000), 1000, "the first 1000 were imported"}),
    [](const ::testing::TestParamInfo<BadCsvCase>& info) { return info.param.name; });

// After the header come three lines with unmatched quotes. At most 3 stations may result, and
// changed must be true exactly when any station was read.
TEST(StationTransfer, UnbalancedQuotesNeitherCrashNorOverrunTheTable) {
    TempDir dir;
    WriteFileBytes(dir / "in.csv", Header() + "\"Studio,10.0.0.1,rtp\n\"\"\",\"\n,\"x\n");
    auto s = std::make_unique<Settings>();
    const ImportOutcome outcome = ImportStationFile(dir / "in.csv", *s);
    EXPECT_LE(s->StationCount, 3);
    EXPECT_EQ(outcome.changed, s->StationCount > 0);
}

// Each failure message must name the file and give the system's reason, and failed calls must
// leave the table and any existing files unchanged.
TEST(StationTransfer, UnreadableAndUnwritableFilesNameFileAndReason) {
    TempDir dir;
    auto s = FullTable();
    const int count = s->StationCount;
    ImportOutcome outcome = ImportStationFile(dir / "missing.csv", *s);
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(s->StationCount, count);
    EXPECT_NE(outcome.message.find(dir / "missing.csv"), std::string::npos);
    EXPECT_NE(outcome.message.find("No such file"), std::string::npos) << outcome.message;

    // The TempDir's own folder is passed as the file to import.
    outcome = ImportStationFile(dir.path(), *s);  // a folder
    EXPECT_FALSE(outcome.changed);
    EXPECT_NE(outcome.message.find("directory"), std::string::npos) << outcome.message;

    // An export that fails leaves an existing file as it was.
    WriteFileBytes(dir / "old.csv", "old");
    // A folder named "taken" stands where the export file would go, so the export cannot write it.
    std::filesystem::create_directories(dir / "taken");
    std::string message;
    EXPECT_FALSE(ExportStationFile(*s, dir / "taken", message));
    EXPECT_NE(message.find(dir / "taken"), std::string::npos) << message;
    EXPECT_FALSE(ExportStationFile(*s, dir / "no/such/folder.csv", message));
    EXPECT_NE(message.find("No such file"), std::string::npos) << message;
    EXPECT_EQ(ReadFileBytes(dir / "old.csv"), "old");
    // Only old.csv and the "taken" folder may remain, so the count must be exactly 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);  // no temporary file left behind
}

}  // namespace
}  // namespace tavo::setup
