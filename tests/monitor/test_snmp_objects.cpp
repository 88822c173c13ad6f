/*
 * Checks the BER encoders in `ber` and SnmpObjectsV1, which builds an SNMPv1 SetRequest message
 * from them. The encoders are plain functions that return byte vectors. SnmpObjectsV1 keeps the
 * session, the binding list and the message as state from Create until Free, and its log is
 * captured for the checks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/snmp_objects.h"
#include "support/captured_log.h"

namespace tavo::monitor {
namespace {

using Bytes = std::vector<uint8_t>;

// The encoding is tag 0x02, a length, then the shortest two's-complement bytes. A leading byte
// stays only when dropping it would change the sign: 128 needs 0x00 before 0x80, and 0xFFFFFFFF
// needs five bytes, while -128 fits in one.
TEST(Ber, IntegersTakeTheFewestTwosComplementBytes) {
    const struct {
        int64_t value;
        Bytes encoded;
    } cases[] = {
        {0, {0x02, 0x01, 0x00}},
        {127, {0x02, 0x01, 0x7F}},
        {128, {0x02, 0x02, 0x00, 0x80}},
        {256, {0x02, 0x02, 0x01, 0x00}},
        {-1, {0x02, 0x01, 0xFF}},
        {-128, {0x02, 0x01, 0x80}},
        {-129, {0x02, 0x02, 0xFF, 0x7F}},
        {0x55555555, {0x02, 0x04, 0x55, 0x55, 0x55, 0x55}},
        {0xFFFFFFFF, {0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {INT64_MIN, {0x02, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(ber::Integer(c.value), c.encoded) << c.value;
}

// Below 128 the length is a single byte. From 128 on, the first byte is 0x80 plus the count of
// big-endian bytes that follow, so 300 = 0x012C gives 0x82 0x01 0x2C. That is why a 200-byte
// string has a three-byte header.
TEST(Ber, LengthsUseTheLongFormFrom128) {
    const struct {
        size_t length;
        Bytes encoded;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {255, {0x81, 0xFF}},
        {300, {0x82, 0x01, 0x2C}},
        {70000, {0x83, 0x01, 0x11, 0x70}},
    };
    for (const auto& c : cases) {
        Bytes out;
        ber::AppendLength(out, c.length);
        EXPECT_EQ(out, c.encoded) << c.length;
    }
    Bytes big = ber::OctetString(std::string(200, 'x'));
    ASSERT_EQ(big.size(), 203u);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 3), (Bytes{0x04, 0x81, 0xC8}));
    EXPECT_EQ(ber::Null(), (Bytes{0x05, 0x00}));
}

// The first two arcs combine as 40 × first + second, so "1.3" gives 43 = 0x2B. Each value is then
// written in base 128 with the high bit set on every byte but the last: 311 = 2 × 128 + 55 gives
// 0x82 0x37.
TEST(Ber, ObjectIdentifiers) {
    const struct {
        const char* text;
        Bytes encoded;
    } cases[] = {
        {"1.3.6.1.4.2", {0x06, 0x05, 0x2B, 0x06, 0x01, 0x04, 0x02}},
        {"1.3.6.1.4.1.311", {0x06, 0x07, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37}},
        {"2.999.3", {0x06, 0x03, 0x88, 0x37, 0x03}},
        {"0.0", {0x06, 0x01, 0x00}},
        {"1.2.4294967295", {0x06, 0x06, 0x2A, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> arcs;
        ASSERT_TRUE(ber::ParseOid(c.text, arcs)) << c.text;
        EXPECT_EQ(ber::ObjectIdentifier(arcs), c.encoded) << c.text;
    }
}

TEST(Ber, RejectsTextThatIsNoObjectIdentifier) {
    // Rejected are fewer than two arcs, empty arcs, letters, signs, surrounding spaces, a first
    // arc above 2, a second arc of 40 or more under first arc 1, and any arc beyond 32 bits.
    for (const char* text : {"", "1", "1.", ".1.3", "1..3", "1.3.", "a.b", "1.3.x", "3.1", "1.40",
                             "1.3.-6", "1.3.+6", "1.3.4294967296", " 1.3", "1.3 "}) {
        std::vector<uint32_t> arcs;
        EXPECT_FALSE(ber::ParseOid(text, arcs)) << '"' << text << '"';
    }
}

class SnmpObjectsTest : public test::CapturedLogTest {};

TEST_F(SnmpObjectsTest, CreateBuildsTheSetRequestMessage) {
    // Written out by hand: message, version 0, community, SetRequest with request id 0, no
    // error, one binding of 1.3.6.1.4.2 to INTEGER 0x55555555.
    const Bytes expected = {
        0x30, 0x27,                                     // message
        0x02, 0x01, 0x00,                               // version-1
        0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',  // community
        0xA3, 0x1A,                                     // SetRequest
        0x02, 0x01, 0x00,                               // request id
        0x02, 0x01, 0x00,                               // error status
        0x02, 0x01, 0x00,                               // error index
        0x30, 0x0F,                                     // binding list
        0x30, 0x0D,                                     // binding
        0x06, 0x05, 0x2B, 0x06, 0x01, 0x04, 0x02,       // name
        0x02, 0x04, 0x55, 0x55, 0x55, 0x55,             // value
    };
    SnmpObjectsV1 snmp;
    EXPECT_TRUE(snmp.Message().empty());
    snmp.Create();
    EXPECT_EQ(snmp.Message(), expected);
    EXPECT_TRUE(snmp.SessionOpen());
    EXPECT_EQ(snmp.DestinationAddress(), "127.0.0.1");
    EXPECT_EQ(snmp.DestinationPort(), 162);
    EXPECT_EQ(snmp.Community().size(), 6u);
    EXPECT_EQ(snmp.BindingCount(), 1u);
    EXPECT_NE(LogContents().find("VBL size=1"), std::string::npos);

    // Creating again starts over rather than adding a second binding.
    snmp.Create();
    EXPECT_EQ(snmp.Message(), expected);
    EXPECT_EQ(snmp.BindingCount(), 1u);

    // Free clears the message, the session and the bindings, and a second Free must not fail.
    snmp.Free();
    EXPECT_TRUE(snmp.Message().empty());
    EXPECT_FALSE(snmp.SessionOpen());
    EXPECT_EQ(snmp.BindingCount(), 0u);
    snmp.Free();  // freeing twice is harmless
}

TEST_F(SnmpObjectsTest, BadValueNameStopsBeforeTheBinding) {
    // ParseOid rejects this value name, so Create stops after opening the session. It adds no
    // binding and builds no message, logs the error line instead of the VBL size line, and the
    // session stays open until Free.
    SnmpObjectsV1 snmp("1.3.six");
    snmp.Create();
    EXPECT_TRUE(snmp.Message().empty());
    EXPECT_EQ(snmp.BindingCount(), 0u);
    // What was made before stays until it is freed.
    EXPECT_TRUE(snmp.SessionOpen());
    const std::string log = LogContents();
    EXPECT_NE(log.find("snmp, can't make value name, error=9"), std::string::npos) << log;
    EXPECT_EQ(log.find("VBL size"), std::string::npos) << log;
    snmp.Free();
    EXPECT_FALSE(snmp.SessionOpen());
}

}  // namespace
}  // namespace tavo::monitor
