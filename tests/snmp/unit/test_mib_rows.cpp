// The subagent's rows against the MIB text that names them, and the values a snapshot gives.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "snmp/mib_rows.h"

namespace tavo::snmp {
namespace {

// A missing file gives empty text, which the object-count assertion in the first test then
// catches.
std::string MibText() {
    std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/resources/snmp/TAVO-STUDIO-MIB.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `syntax` is the SYNTAX clause up to the end of its line, and `parent` and `arc` come from the
// object's `::= { parent arc }`.
struct MibObject {
    std::string syntax;
    std::string parent;
    uint32_t arc = 0;
};

// "name OBJECT-TYPE SYNTAX ... ::= { parent arc }" of every object in the MIB.
std::map<std::string, MibObject> MibObjects(const std::string& text) {
    std::map<std::string, MibObject> out;
    // The lazy `[\s\S]*?` stops at the object's own `::=`. For example, "tavoPacketsSent
    // OBJECT-TYPE\n SYNTAX Counter64\n ... ::= { tavoInstanceEntry 26 }" yields {"Counter64",
    // "tavoInstanceEntry", 26}.
    const std::regex object(
        R"((\w+)\s+OBJECT-TYPE\s+SYNTAX\s+([^\n]+?)\s*\n[\s\S]*?::=\s*\{\s*(\w+)\s+(\d+)\s*\})");
    for (std::sregex_iterator it(text.begin(), text.end(), object), end; it != end; ++it)
        out[(*it)[1]] = {(*it)[2], (*it)[3], static_cast<uint32_t>(std::stoul((*it)[4]))};
    return out;
}

// Integer and gauge syntaxes may carry a range or an enumeration on the same line, for example
// "Integer32 (-1000..0)", so they are matched by prefix; text, truth and Counter64 must match
// exactly.
bool SyntaxFits(MibKind kind, const std::string& syntax) {
    switch (kind) {
        case MibKind::kText:
            return syntax == "DisplayString";
        case MibKind::kTruth:
            return syntax == "TruthValue";
        case MibKind::kInteger:
            return syntax.rfind("INTEGER", 0) == 0 || syntax == "TavoLevel" ||
                   syntax.rfind("Integer32", 0) == 0;
        case MibKind::kGauge32:
            return syntax.rfind("Gauge32", 0) == 0;
        case MibKind::kCounter64:
            return syntax == "Counter64";
    }
    // Reached only by a kind value outside the listed cases, which then fits no syntax.
    return false;
}

TEST(MibRows, EveryColumnIsTheMibObjectOfThatNumberAndType) {
    const std::map<std::string, MibObject> objects = MibObjects(MibText());
    // The floor of 30 objects guards against a missing file or a regex that matches nothing,
    // either of which would leave the loops below with nothing to check.
    ASSERT_GT(objects.size(), 30u);
    const struct {
        const std::vector<MibColumn>& columns;
        const char* entry;
    } tables[] = {{InstanceColumns(), "tavoInstanceEntry"}, {StatusColumns(), "tavoStatusEntry"}};
    for (const auto& t : tables) {
        size_t readable = 0;
        // Counts the entry's objects except arc 1. Matching this count catches a MIB column the
        // agent lacks, while the loop below catches an agent column the MIB lacks.
        for (const auto& [name, o] : objects)
            if (o.parent == t.entry && o.arc != 1)
                ++readable;
        EXPECT_EQ(t.columns.size(), readable) << t.entry << ": a MIB column the agent lacks";
        for (const MibColumn& c : t.columns) {
            const auto it = objects.find(c.name);
            ASSERT_NE(it, objects.end()) << c.name;
            EXPECT_EQ(it->second.parent, t.entry) << c.name;
            EXPECT_EQ(it->second.arc, c.column) << c.name;
            EXPECT_TRUE(SyntaxFits(c.kind, it->second.syntax))
                << c.name << " " << it->second.syntax;
        }
    }
    // The object identifiers the agent uses are the MIB's.
    EXPECT_NE(MibText().find("::= { enterprises 32473 8286 }"), std::string::npos);
    // OidText prints dotted arcs without the leading dot that snmpwalk shows.
    EXPECT_EQ(OidText(kInstanceEntry), "1.3.6.1.4.1.32473.8286.1.1.1");
    EXPECT_EQ(OidText(kStatusEntry), "1.3.6.1.4.1.32473.8286.1.2.1");
    EXPECT_EQ(objects.at("tavoAlarmKind").parent, "tavoObjects");
    EXPECT_EQ(objects.at("tavoAlarmKind").arc, kAlarmKind.back());
}

// Chosen to hit edge cases: a packet count and an uptime wider than 32 bits, a -200 level, a
// negative latency, and a take name that must stay hidden while `record` is false.
monitor::FleetSnapshot Snapshot() {
    monitor::FleetSnapshot s;
    s.instanceName = "studio-a";
    s.station = "Newsroom";
    s.sampleRate = 48000;
    s.channels = 2;
    s.connect = true;
    s.noAudio = true;
    s.alarmState = 2;
    s.levelsKnown = true;
    s.inputDbfs = {-12.34, -200};
    s.outputDbfs = {0.5, -0.04};
    s.packetsSent = 0x123456789ull;
    s.uptimeSec = 1ull << 40;
    s.playoutLatencyMs = -5;
    s.recordingName = "take03";
    s.recordingSec = 42;
    s.rows = {{"Audio Input", "hw:1"}, {"Outgoing SampleRate", "48000"}};
    return s;
}

TEST(MibRows, ValuesOfASnapshot) {
    const monitor::FleetSnapshot s = Snapshot();
    const struct {
        uint32_t column;
        MibKind kind;
        std::string text;
        int64_t integer;
        uint64_t number;
    } cases[] = {
        {2, MibKind::kText, "studio-a", 0, 0},
        {4, MibKind::kGauge32, "", 0, UINT32_MAX},  // past 32 bits: the gauge stays at its top
        {5, MibKind::kText, "Newsroom", 0, 0},
        {9, MibKind::kGauge32, "", 0, 48000},
        {11, MibKind::kTruth, "", 1, 0},
        {12, MibKind::kTruth, "", 2, 0},
        {15, MibKind::kInteger, "", 2, 0},
        {16, MibKind::kTruth, "", 1, 0},
        {22, MibKind::kInteger, "", -123, 0},
        {23, MibKind::kInteger, "", -1000, 0},
        {24, MibKind::kInteger, "", 0, 0},
        {25, MibKind::kInteger, "", 0, 0},
        {26, MibKind::kCounter64, "", 0, 0x123456789ull},
        {30, MibKind::kGauge32, "", 0, 0},
        {31, MibKind::kText, "", 0, 0},  // not recording: no take
        {32, MibKind::kGauge32, "", 0, 0},
    };
    // All four fields are compared, so a column must leave the fields of other kinds empty or
    // zero. The level cases fit tenths of a dB held within -1000..0: -12.34 gives -123, -200 stops
    // at -1000, and 0.5 and -0.04 give 0.
    for (const auto& c : cases) {
        const MibValue v = InstanceValue(s, c.column);
        EXPECT_EQ(v.kind, c.kind) << c.column;
        EXPECT_EQ(v.text, c.text) << c.column;
        EXPECT_EQ(v.integer, c.integer) << c.column;
        EXPECT_EQ(v.number, c.number) << c.column;
    }
    // Setting `record` is the only change, so columns 31 and 32 now show the take name and its
    // seconds.
    monitor::FleetSnapshot recording = s;
    recording.record = true;
    EXPECT_EQ(InstanceValue(recording, 31).text, "take03");
    EXPECT_EQ(InstanceValue(recording, 32).number, 42u);
    // With unknown levels the column reads -1000, the same as the floor.
    monitor::FleetSnapshot quiet = s;
    quiet.levelsKnown = false;
    EXPECT_EQ(InstanceValue(quiet, 24).integer, -1000);
}

TEST(MibRows, LeavesAreInOidOrderAndAWalkVisitsEachOnce) {
    const monitor::FleetSnapshot s = Snapshot();
    for (const std::vector<MibLeaf>& leaves : {InstanceLeaves(s, 7), StatusLeaves(s, 7)}) {
        ASSERT_FALSE(leaves.empty());
        // Strictly increasing OIDs also rule out two leaves with the same OID.
        for (size_t i = 1; i < leaves.size(); ++i) EXPECT_LT(leaves[i - 1].oid, leaves[i].oid);
        // A walk by GETNEXT, one column region at a time, as the master asks.
        size_t visited = 0;
        for (size_t i = 0; i < leaves.size(); ++i) {
            // The entry OID fills arcs 0..10, as the dotted text above shows, so arc 11 is the
            // column and arc 12 is this codec's index; the first 13 arcs are this codec's part of
            // one column.
            Oid region(leaves[i].oid.begin(), leaves[i].oid.begin() + 13);
            const MibLeaf* first = FindNext(leaves, region, true, 13);
            // The region start must give the column's first leaf, which is checked only where the
            // column arc changes.
            if (i == 0 || leaves[i - 1].oid[11] != leaves[i].oid[11]) {
                ASSERT_NE(first, nullptr);
                EXPECT_EQ(first->oid, leaves[i].oid);
            }
            // Each leaf's successor is the next leaf of the same column, or none at the column's
            // end.
            const MibLeaf* next = FindNext(leaves, leaves[i].oid, false, 13);
            if (next) {
                EXPECT_EQ(next->oid, leaves[i + 1].oid);
                // Never into another column's region: other codecs' rows may lie between.
                EXPECT_EQ(next->oid[11], leaves[i].oid[11]);
            }
            EXPECT_EQ(FindExact(leaves, leaves[i].oid), &leaves[i]);
            ++visited;
        }
        EXPECT_EQ(visited, leaves.size());
    }
    // Two rows times two columns, ordered by column first: [0] is .2.7.1 "Audio Input", [1] is
    // .2.7.2 "Outgoing SampleRate", and [2] is .3.7.1 "hw:1".
    const std::vector<MibLeaf> status = StatusLeaves(s, 7);
    ASSERT_EQ(status.size(), 4u);
    EXPECT_EQ(OidText(status[1].oid), "1.3.6.1.4.1.32473.8286.1.2.1.2.7.2");
    EXPECT_EQ(status[1].value.text, "Outgoing SampleRate");
    EXPECT_EQ(status[2].value.text, "hw:1");
    // A short OID outside the table finds no leaf.
    EXPECT_EQ(FindExact(status, {1, 3, 6}), nullptr);
}

TEST(MibRows, InstanceIndexIsStableInRangeAndMovesOnOnAClash) {
    EXPECT_EQ(InstanceIndexFor("studio-a"), InstanceIndexFor("studio-a"));
    EXPECT_NE(InstanceIndexFor("studio-a"), InstanceIndexFor("studio-b"));
    // Any name, including the empty one, maps into 1..2147483647, the positive Integer32 range.
    for (const char* name : {"", "a", "Vemo2Ini", "very long name of a codec instance"}) {
        const uint32_t i = InstanceIndexFor(name);
        EXPECT_GE(i, 1u) << name;
        EXPECT_LE(i, 2147483647u) << name;
    }
    EXPECT_EQ(NextInstanceIndex(5), 6u);
    // After the top value, the next index wraps to 1 and never to 0.
    EXPECT_EQ(NextInstanceIndex(2147483647u), 1u);
}

// Cutting at 255 must not split a multi-byte UTF-8 character: 254 'a' plus the two bytes of é
// would make 256, so é is dropped and 254 bytes remain; with 253 'a' it fits exactly at 255, and
// only the "b" is dropped.
TEST(MibRows, DisplayTextStopsAt255BytesOnACharacterBoundary) {
    const struct {
        std::string in;
        size_t size;
    } cases[] = {
        {std::string(255, 'a'), 255},
        {std::string(300, 'a'), 255},
        {std::string(254, 'a') + "\xC3\xA9" + "b", 254},  // é would straddle the limit
        {std::string(253, 'a') + "\xC3\xA9" + "b", 255},
        {"", 0},
    };
    // Sizes are in bytes; the failure message prints the input's length, since the inputs are too
    // long to read.
    for (const auto& c : cases) EXPECT_EQ(DisplayText(c.in).size(), c.size) << c.in.size();
}

}  // namespace
}  // namespace tavo::snmp
