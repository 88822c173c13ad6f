/*
 * Tests the readers and writers of project files and level files, and PrepareRange, which turns a
 * level file's range and cuts into a play length in samples. BufferStream collects what the
 * writers emit, and MemoryStream feeds bytes back to the readers. Round trips and hand-built byte
 * layouts fix the on-disk format. Parameterized hostile inputs check each refusal code and that a
 * refused read leaves its target untouched. Other tests bound allocation against inflated counts,
 * check that the file writer replaces or deletes the file, and trace worked play-range lengths.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recording/memory_stream.h"
#include "recording/project_file.h"
#include "support/alloc_counter.h"
#include "support/captured_log.h"
#include "support/skip.h"

namespace tavo::recording {
namespace {

// Collects written bytes.
class BufferStream : public JStream {
  public:
    // Marks the stream good and open so the writers treat it as usable; Read does nothing because
    // this stream only collects output.
    BufferStream() { flags = kGood | kOpen; }
    void Read(void*, size_t) override {}
    void Write(const void* p, size_t n) override {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    std::vector<uint8_t> bytes;
};

// Serializes into a fresh buffer, so two calls on equal projects can be compared byte for byte.
std::vector<uint8_t> Bytes(const ProjectFile& p) {
    BufferStream out;
    WriteProjectTo(out, p);
    return out.bytes;
}

ProjectFile Sample() {
    ProjectFile p;
    // The low 16 bits hold 5 and the high word holds 1, so the little-endian header below carries
    // the bytes 05 00 01 00.
    p.bitrateWord = (1u << 16) | 5;
    p.flags = 1;
    p.takeCounter = 3;
    p.takes.push_back({"show00", "/rec/", 0, 441, 7, "", 0});
    // The UTF-8 bytes check that a non-ASCII comment survives the wide-text encoding and comes
    // back unchanged.
    p.takes.push_back({"show01", "/rec/", 10, 900, 0, "Interview \xC3\xA9t\xC3\xA9", 0});
    p.note = "note";
    p.value4 = 42;
    p.text4a = "a";
    p.text4b = "b";
    p.timeMultiple = 2;
    p.value9a = 1;
    p.value9[0] = -1;
    // A negative value and one above 32 bits exercise the sign and the upper half of value9 in the
    // round trip.
    p.value9[1] = 1ll << 40;
    p.value9b = 9;
    return p;
}

TEST(ProjectFile, VersionNineRoundTripGivesTheSameBytes) {
    const std::vector<uint8_t> first = Bytes(Sample());
    MemoryStream in(first.data(), first.size());
    ProjectFile read;
    ASSERT_EQ(ReadProject(in, &read, kProjectVersion), ProjectRead::kOk);
    EXPECT_EQ(read.takes.size(), 2u);
    EXPECT_EQ(read.takes[1].comment, "Interview \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(read.bitrateWord & 0xFFFF, 5u);
    // Writing back what was read reproduces the first bytes, so every field is read into the same
    // place it is written from.
    EXPECT_EQ(Bytes(read), first);
    // The layout's start: magic, version 9, bit-rate word, flags, counter, N.
    const uint8_t head[] = {'J', 'T', 'P', 'R', 9, 0, 0, 0, 5, 0, 1, 0,
                            1,   0,   0,   0,   3, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(first.data(), head, sizeof head));
}

TEST(ProjectFile, VersionFourHasNoRangesAndKeepsTheCurrentTimeMultiple) {
    BufferStream out;
    out.Write("JTPR", 4);
    out.WriteU32(0x7004);  // high bits are not part of the version
    out.WriteU32(1u << 16);
    out.WriteU32(0);
    out.WriteI32(1);
    out.WriteU32(1);
    out.WriteWideText("old00");
    out.WriteWideText("./");
    out.WriteWideText("");
    // A version 4 take carries no begin or end, so this integer becomes value4, and the two texts
    // after it become text4a and text4b.
    out.WriteI32(5);
    out.WriteWideText("");
    out.WriteWideText("x");
    MemoryStream in(out.bytes.data(), out.bytes.size());
    ProjectFile p;
    ASSERT_EQ(ReadProject(in, &p, kProjectVersion), ProjectRead::kOk);
    EXPECT_EQ(p.version, 4u);
    ASSERT_EQ(p.takes.size(), 1u);
    EXPECT_EQ(p.takes[0].end, 0);
    EXPECT_EQ(p.value4, 5);
    EXPECT_EQ(p.text4b, "x");
    // Version 4 stores no time multiple, so the field keeps the zero of a fresh ProjectFile.
    EXPECT_EQ(p.timeMultiple, 0);
}

struct BadProject {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t maxVersion;
    ProjectRead expected;
};

// Lets gtest print a failing case by its name instead of its byte vector.
void PrintTo(const BadProject& c, std::ostream* os) {
    *os << c.name;
}

// Writes magic, version, a zero bit-rate word, zero flags, a zero counter and then the take count,
// with no take data behind it.
std::vector<uint8_t> Header(uint32_t version, uint32_t count) {
    BufferStream out;
    out.Write("JTPR", 4);
    out.WriteU32(version);
    out.WriteU32(0);
    out.WriteU32(0);
    out.WriteU32(0);
    out.WriteU32(count);
    return out.bytes;
}
// Declares one take whose first text claims 0x7FFFFFFF bytes (little-endian FF FF FF 7F), but
// nothing follows.
std::vector<uint8_t> HugeText() {
    auto b = Header(9, 1);
    const uint8_t len[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    b.insert(b.end(), len, len + 4);
    return b;
}

class ProjectRefused : public ::testing::TestWithParam<BadProject> {};

TEST_P(ProjectRefused, Hostile) {
    const BadProject& c = GetParam();
    MemoryStream in(c.bytes.data(), c.bytes.size());
    ProjectFile p;
    // A sentinel value: any refused read must leave *p as it was, which is checked after the call.
    p.takeCounter = 77;
    EXPECT_EQ(ReadProject(in, &p, c.maxVersion), c.expected);
    EXPECT_EQ(p.takeCounter, 77);  // unchanged
}

// Empty and WrongMagic fail at the magic, and version 10 exceeds the limit of 9. A limit of 0 lets
// version 9 headers past the version check, so the read fails on the data instead. Truncated
// claims no takes yet still lacks the fields that follow the take list.
INSTANTIATE_TEST_SUITE_P(
    Files, ProjectRefused,
    ::testing::Values(
        BadProject{"Empty", {}, 9, ProjectRead::kBadMagic},
        BadProject{"WrongMagic", {'J', 'T', 'P', 'X', 9, 0, 0, 0}, 9, ProjectRead::kBadMagic},
        BadProject{"TooNew", Header(10, 0), 9, ProjectRead::kTooNew},
        BadProject{"CountBeyondTheFile", Header(9, 0x7FFFFFFF), 0, ProjectRead::kTruncated},
        BadProject{"TextBeyondTheFile", HugeText(), 0, ProjectRead::kTruncated},
        BadProject{"Truncated", Header(9, 0), 9, ProjectRead::kTruncated}),
    [](const auto& info) { return std::string(info.param.name); });

// A take count that the file could hold only as entries of the smallest size, followed by
// bytes that are no entry: reading stops at the first entry without a reservation that follows
// the claimed count.
TEST(ProjectFile, ClaimedTakeCountReservesNoMoreThanTheFileHolds) {
    // AllocationCounter only sees allocations that go through the plain allocator, so the test
    // cannot measure anything without it.
    if (!test::kAllocationCountingAvailable)
        TAVO_SKIP_BECAUSE("allocation counting needs the plain allocator");
    constexpr size_t kBody = 1 << 20;
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t entryBytes;  // the claimed count times this fills the body
        ProjectRead expected;
    };
    for (const Case c : {Case{"EightBytesAVersionNineEntryCannotBe", 9, 8, ProjectRead::kTruncated},
                         Case{"SmallestVersionNineEntries", 9, 24, ProjectRead::kTruncated},
                         Case{"SmallestVersionFourEntries", 4, 8, ProjectRead::kTruncated}}) {
        // The claim exactly fills the 1 MiB body at the given entry size; at 24 bytes that is
        // 1048576 / 24 = 43690 takes.
        std::vector<uint8_t> bytes = Header(c.version, kBody / c.entryBytes);
        // The first entry's name claims more than the file holds.
        bytes.resize(bytes.size() + kBody, 0xFF);
        MemoryStream in(bytes.data(), bytes.size());
        ProjectFile p;
        test::AllocationCounter counter;
        EXPECT_EQ(ReadProject(in, &p, 0), c.expected) << c.name;
        // The reader must stay under 128 KiB of allocation, so it cannot reserve space from the
        // claimed count before reading any entries.
        EXPECT_LT(counter.bytes(), kBody / 8) << c.name;
    }
}

class ProjectWrite : public test::CapturedLogTest {};

TEST_F(ProjectWrite, ReplacesAtomicallyAndAnEmptyListDeletes) {
    const std::string path = Path("show.tpr");
    ASSERT_TRUE(WriteProject(path, Sample()));
    EXPECT_EQ(ReadBytes(path), Bytes(Sample()));
    // The logged values come from the second sample take: begin 10, end 900 and a fifth field of
    // 0.
    EXPECT_NE(LogContents().find("WriteToStream begin 10 end 900 nrsec 0"), std::string::npos);
    ProjectFile empty;
    // A project with no takes removes the file rather than writing an empty one.
    ASSERT_TRUE(WriteProject(path, empty));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A write that fails leaves the old project and no temporary file, reports the error to the
// caller and shows no box (the caller tells the user once).
TEST_F(ProjectWrite, AFailedWriteLeavesNothingAndShowsNoBox) {
    const std::string path = Path("show.tpr");
    // A non-empty folder at the project's path keeps the write from replacing it.
    std::filesystem::create_directories(path + "/blocked");
    int error = 0;
    EXPECT_FALSE(WriteProject(path, Sample(), &error));
    EXPECT_NE(error, 0);
    EXPECT_TRUE(sink_.boxes.empty());
    size_t files = 0;
    // Counts the entries in the test folder; a temporary file left behind by the failed write
    // would make this count exceed two.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 2u);  // the log and the folder in the project's place
}

// Builds a level file: magic, version, begin, end and level count. From version 2 on, mark and cut
// counts follow, then the marks and the cut triples. Then comes one byte per level, and from
// version 3 on, the time multiple.
std::vector<uint8_t> LevelBytes(uint32_t version, int32_t begin, int32_t end, uint32_t levels,
                                const std::vector<Cut>& cuts, int32_t multiple,
                                uint32_t marks = 1) {
    BufferStream out;
    out.Write("UVTJ", 4);
    out.WriteU32(version);
    out.WriteI32(begin);
    out.WriteI32(end);
    out.WriteU32(levels);
    if (version >= 2) {
        out.WriteU32(marks);
        out.WriteU32(static_cast<uint32_t>(cuts.size()));
        for (uint32_t i = 0; i < marks; ++i) out.WriteU32(i);
        for (const Cut& c : cuts) {
            out.WriteI32(static_cast<int32_t>(c.start));
            out.WriteI32(static_cast<int32_t>(c.end));
            out.WriteI32(c.third);
        }
    }
    for (uint32_t i = 0; i < levels; ++i) out.WriteU8(30);
    if (version >= 3)
        out.WriteI32(multiple);
    return out.bytes;
}

TEST(LevelFile, ReadsCutsAndTimeMultiple) {
    const auto b = LevelBytes(3, 10, 100, 5, {{20, 30, 1}, {40, 50, 2}}, 1);
    MemoryStream in(b.data(), b.size());
    LevelFile f;
    ASSERT_EQ(ReadLevelFile(in, &f), LevelRead::kOk);
    EXPECT_EQ(f.cuts.size(), 2u);
    EXPECT_EQ(f.cuts[1].third, 2);
    EXPECT_EQ(f.timeMultiple, 1);
    // Without level bytes the multiple behind them is not read.
    const auto none = LevelBytes(3, 10, 100, 0, {}, 1);
    MemoryStream in2(none.data(), none.size());
    ASSERT_EQ(ReadLevelFile(in2, &f), LevelRead::kOk);
    EXPECT_EQ(f.timeMultiple, 0);
}

TEST(LevelFile, HostileCountsAreRefused) {
    auto b = LevelBytes(3, 0, 10, 5, {}, 2);
    // Offset 20 falls after magic, version, begin, end and level count, so these bytes set the
    // mark count to 0x7FFFFFFF, which the file cannot hold.
    b[20] = 0xFF;  // marks
    b[21] = 0xFF;
    b[22] = 0xFF;
    b[23] = 0x7F;
    MemoryStream in(b.data(), b.size());
    LevelFile f;
    EXPECT_EQ(ReadLevelFile(in, &f), LevelRead::kTruncated);
    const uint8_t bad[] = {'U', 'V', 'T', 'X'};
    MemoryStream in2(bad, sizeof bad);
    EXPECT_EQ(ReadLevelFile(in2, &f), LevelRead::kBadMagic);
}

struct RangeCase {
    const char* name;
    int32_t begin;
    int32_t end;
    std::vector<Cut> cuts;
    int32_t multiple;
    int64_t length;  // in samples
    size_t cutsLeft;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayRanges : public ::testing::TestWithParam<RangeCase> {};

// PrepareRange measures begin to end minus the cuts inside that span, converts the result to
// samples through the time multiple, and keeps only the cuts that still matter.
TEST_P(PlayRanges, Length) {
    const RangeCase& c = GetParam();
    LevelFile f;
    f.begin = c.begin;
    f.end = c.end;
    f.cuts = c.cuts;
    f.timeMultiple = c.multiple;
    const PlayRange r = PrepareRange(f);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.cuts.size(), c.cutsLeft);
}

// At multiple 2 one unit is 2205 samples, and at multiple 0 it is 8820 (10 units give 88200). In
// ThreeCuts, 900 units minus two cuts of 100 leave 700; the cut before begin is dropped. In
// BeginInsideACut, play starts at 150, so 850 minus 100 leaves 750. The last case needs a 64-bit
// product.
INSTANTIATE_TEST_SUITE_P(
    Cuts, PlayRanges,
    ::testing::Values(
        RangeCase{"NoCuts", 10, 110, {}, 2, 100 * 2205, 0},
        // Three cuts, the first wholly before begin.
        RangeCase{"ThreeCutsFirstBeforeBegin",
                  100,
                  1000,
                  {{10, 50, 0}, {200, 300, 0}, {500, 600, 0}},
                  2,
                  (100 + 200 + 400) * 2205,
                  2},
        RangeCase{
            "BeginInsideACut", 100, 1000, {{50, 150, 0}, {500, 600, 0}}, 2, (350 + 400) * 2205, 1},
        RangeCase{"CutsAfterTheEnd", 0, 100, {{200, 300, 0}}, 2, 100 * 2205, 0},
        RangeCase{"EmptyRange", 100, 100, {}, 2, 0, 0},
        RangeCase{"MultipleZero", 0, 10, {}, 0, 88200, 0},
        RangeCase{"MultipleOf32PlaysNothing", 0, 10, {}, 32, 0, 0},
        RangeCase{"BeginBeyond32Bits", 0x7FFFFFFF, 0x7FFFFFFF, {}, 0, 0, 0},
        RangeCase{"LargeRangeIn64Bits", 0, 0x7FFFFFFF, {}, 0, int64_t{0x7FFFFFFF} * 8820, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo::recording
