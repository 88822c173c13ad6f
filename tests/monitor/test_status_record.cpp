/*
 * Tests the fixed 920-byte status record and the small parsers beside it. Each field of
 * EncodeStatusRecord's output is read back at a hard-coded offset, either as a little-endian word
 * or as zero-terminated text. DecodeStatusRecord is checked to round-trip that output and to
 * refuse a wrong length or identifier. SipCallState, ParseConnectionItems and ParseDecimal are
 * driven by case tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "monitor/connection_items.h"
#include "monitor/status_record.h"

namespace tavo::monitor {
namespace {

// Joins four bytes low byte first, so bytes 06 10 00 00 give 0x1006; the caller keeps offset + 4
// inside the record.
uint32_t At(const StatusRecordBytes& b, size_t offset) {
    return static_cast<uint32_t>(b[offset]) | static_cast<uint32_t>(b[offset + 1]) << 8 |
           static_cast<uint32_t>(b[offset + 2]) << 16 | static_cast<uint32_t>(b[offset + 3]) << 24;
}

// Reads a text field up to its first zero byte, or up to size bytes if it has none, so a field
// filled to the end yields all of it.
std::string Text(const StatusRecordBytes& b, size_t offset, size_t size) {
    return std::string(reinterpret_cast<const char*>(b.data() + offset),
                       strnlen(reinterpret_cast<const char*>(b.data() + offset), size));
}

// Each field gets a distinct value so a misplaced offset shows up as a wrong value; status -1 also
// checks that a negative value is stored as 0xFFFFFFFF.
StatusRecord Sample() {
    StatusRecord r;
    r.receivedCodec = 9;
    r.receivedBitrateKbps = 64;
    r.receivedChannels = 1;
    r.outputDevice = 3;
    r.status = -1;
    r.inputDevice = 2;
    r.configName = "studio";
    r.processId = 4242;
    r.lastConnectionIp = "Failover! 10.1.2.3";
    r.codec = 0;
    r.networkRate = 48000;
    r.bitrate = 128000;
    r.channels = 2;
    r.receivedNetworkRate = 16000;
    r.outputDeviceName = "hw:0";
    r.inputDeviceName = "file:in.wav";
    r.stationName = "Studio A";
    r.sipUser = "reporter";
    r.server = "10.1.2.3:5004";
    r.callState = 5;
    r.peakJitterMs = 17;
    r.peers = 1;
    r.audioDriver = "ALSA";
    return r;
}

// Hand-written offsets of the record, one by one.
TEST(StatusRecord, EveryFieldSitsAtItsOffset) {
    const StatusRecordBytes b = EncodeStatusRecord(Sample());
    ASSERT_EQ(b.size(), 920u);
    EXPECT_EQ(At(b, 0), 0x1006u);
    EXPECT_EQ(At(b, 4), 9u);
    EXPECT_EQ(At(b, 8), 64u);
    EXPECT_EQ(At(b, 12), 1u);
    EXPECT_EQ(At(b, 16), 3u);
    EXPECT_EQ(At(b, 20), 0xFFFFFFFFu);
    EXPECT_EQ(At(b, 24), 2u);
    EXPECT_EQ(Text(b, 28, 64), "studio");
    EXPECT_EQ(At(b, 92), 4242u);
    EXPECT_EQ(Text(b, 96, 64), "Failover! 10.1.2.3");
    EXPECT_EQ(At(b, 160), 0u);
    EXPECT_EQ(At(b, 164), 48000u);
    EXPECT_EQ(At(b, 168), 128000u);
    EXPECT_EQ(At(b, 172), 2u);
    EXPECT_EQ(At(b, 176), 16000u);
    EXPECT_EQ(Text(b, 180, 128), "hw:0");
    EXPECT_EQ(Text(b, 308, 128), "file:in.wav");
    EXPECT_EQ(Text(b, 436, 64), "Studio A");
    // The words at 500, 568 and 828 are not set by Sample and stay zero.
    EXPECT_EQ(At(b, 500), 0u);
    EXPECT_EQ(Text(b, 504, 64), "reporter");
    EXPECT_EQ(At(b, 568), 0u);
    EXPECT_EQ(Text(b, 572, 256), "10.1.2.3:5004");
    EXPECT_EQ(At(b, 828), 0u);
    EXPECT_EQ(At(b, 832), 5u);
    // The words at 836 to 844 are written by the encoder without being set in Sample; the decode
    // test reads 22 back as version[2].
    EXPECT_EQ(At(b, 836), 4u);
    EXPECT_EQ(At(b, 840), 6u);
    EXPECT_EQ(At(b, 844), 22u);
    EXPECT_EQ(At(b, 848), 17u);
    EXPECT_EQ(At(b, 852), 1u);
    EXPECT_EQ(Text(b, 856, 64), "ALSA");
}

TEST(StatusRecord, LongTextsAreCutAtACharacterWithTheLastFourBytesZero) {
    StatusRecord r = Sample();
    // The field is 64 bytes and its last four must be zero, leaving 60. Cutting at 60 would split
    // the first é (bytes 59 and 60), so only the 59 x's may survive.
    r.configName = std::string(59, 'x') + "\xC3\xA9\xC3\xA9";  // 63 bytes: é at 59 and 61
    r.server = std::string(1000, 's');
    const StatusRecordBytes b = EncodeStatusRecord(r);
    EXPECT_EQ(Text(b, 28, 64), std::string(59, 'x'));  // no half é
    // The 256-byte server field minus its four zero bytes leaves 252.
    EXPECT_EQ(Text(b, 572, 256), std::string(252, 's'));
    for (size_t i = 88; i < 92; ++i) EXPECT_EQ(b[i], 0) << i;
    // Bytes 824 to 827 end the server field; 828 to 831 are the zero word after it.
    for (size_t i = 824; i < 832; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(StatusRecord, DecodesWhatItEncodesAndRefusesOtherBytes) {
    const StatusRecordBytes b = EncodeStatusRecord(Sample());
    std::string why;
    const std::optional<StatusRecord> r = DecodeStatusRecord(b.data(), b.size(), &why);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->configName, "studio");
    EXPECT_EQ(r->status, -1);
    EXPECT_EQ(r->audioDriver, "ALSA");
    EXPECT_EQ(r->version[2], 22);
    // 919 is one byte short of the 920 the decoder requires.
    EXPECT_FALSE(DecodeStatusRecord(b.data(), 919, &why));
    EXPECT_EQ(why, "wrong length");
    StatusRecordBytes other = b;
    other[0] = 0x07;
    EXPECT_FALSE(DecodeStatusRecord(other.data(), other.size(), &why));
    EXPECT_EQ(why, "wrong record identifier");
    // A null buffer with no reason pointer must still be refused, with nothing written.
    EXPECT_FALSE(DecodeStatusRecord(nullptr, 0, nullptr));
    // A text that fills its field without a zero ends at the field.
    std::memset(other.data() + 28, 'a', 64);
    // Restores the identifier so the unterminated text is the only difference.
    other[0] = 0x06;
    EXPECT_EQ(DecodeStatusRecord(other.data(), other.size(), &why)->configName,
              std::string(64, 'a'));
}

TEST(StatusRecord, SipCallStateFollowsTheController) {
    const struct {
        int state;
        bool refused;
        int32_t expected;
    } cases[] = {
        {0, false, 0}, {0, true, 4},  // offline; offline after a refused registration
        {1, true, 4},  {2, false, 1}, {3, false, 5}, {4, false, 5}, {5, false, 5}, {10, false, 5},
    };
    // Refused matters only at states 0 and 1 (giving 4); 2 gives 1, and 3 and above give 5.
    for (const auto& c : cases)
        EXPECT_EQ(SipCallState(c.state, c.refused), c.expected)
            << "state " << c.state << (c.refused ? " refused" : "");
}

TEST(ConnectionItems, SplitsNamesAndValues) {
    const struct {
        const char* text;
        std::vector<std::pair<std::string, std::string>> items;
    } cases[] = {
        {"A:G722,M:M", {{"A", "G722"}, {"M", "M"}}},
        {"\"S\":\"48000\",M:S,B:128000", {{"S", "48000"}, {"M", "S"}, {"B", "128000"}}},
        {"D:sip:user@host", {{"D", "sip:user@host"}}},
        {"no colon,A:,:X,\"\":\"\",B:\"", {{"", "X"}}},
        {"", {}},
        {",,,", {}},
        {"\"", {}},
    };
    // The fourth text keeps only ":X": items with no colon, an empty value, a value of just "" or
    // an unmatched quote are dropped, while an empty name is accepted.
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const ConnectionItem& it : ParseConnectionItems(c.text))
            got.push_back({it.name, it.value});
        EXPECT_EQ(got, c.items) << c.text;
    }
    // The text ends at a zero byte.
    EXPECT_EQ(ParseConnectionItems(std::string("A:G722\0,M:M", 11)).size(), 1u);
    // 60 KiB of empty separators must be skipped, not counted or stopped at.
    EXPECT_EQ(ParseConnectionItems(std::string(60 * 1024, ',') + "A:X").size(), 1u);
}

TEST(ConnectionItems, NumbersAreWholeOrNothing) {
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"48000", true, 48000},
        {"+128000", true, 128000},
        {"-5", true, -5},
        {"0", true, 0},
        {"12345678901234567890", false, 0},
        {"2147483648", false, 0},
        {"48k", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {" 1", false, 0},
    };
    for (const auto& c : cases) {
        // 77 marks the untouched value: a failed parse must leave v as it was. 2147483648 is one
        // above the int32 maximum, and a leading space fails while a leading plus passes.
        int32_t v = 77;
        EXPECT_EQ(ParseDecimal(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 77) << c.text;
    }
}

}  // namespace
}  // namespace tavo::monitor
