/*
 * Checks AdtsFromConfigText and BuildAdtsHeader. AdtsFromConfigText turns an AudioSpecificConfig
 * given as hex text into an ADTS profile, frequency index and channel configuration, and reports
 * whether the config can be framed. BuildAdtsHeader writes the fixed-size header for a given
 * payload length.
 */
#include <gtest/gtest.h>

#include <string>

#include "recording/adts.h"

namespace tavo::recording {
namespace {

struct ConfigCase {
    const char* name;
    const char* hex;
    bool framed;
    int profile;
    int frequencyIndex;
    int channels;
};

// Makes gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class AdtsConfigs : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(AdtsConfigs, FromAudioSpecificConfig) {
    const ConfigCase& c = GetParam();
    AdtsParameters p;
    // For configs that cannot be framed, the expected fields are zero and are never compared.
    ASSERT_EQ(AdtsFromConfigText(c.hex, &p), c.framed);
    // The fields are checked only on success because the parser's output is not defined after a
    // false return.
    if (c.framed) {
        EXPECT_EQ(p.profile, c.profile);
        EXPECT_EQ(p.frequencyIndex, c.frequencyIndex);
        EXPECT_EQ(p.channelConfig, c.channels);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configs, AdtsConfigs,
    ::testing::Values(ConfigCase{"LcStereo48k", "1190", true, 1, 3, 2},
                      ConfigCase{"LcMono44k1", "1208", true, 1, 4, 1},
                      // HE-AAC signalled explicitly: SBR (5), 24 kHz core, 48 kHz output, LC.
                      ConfigCase{"HeExplicit", "2B118800", true, 1, 6, 2},
                      ConfigCase{"Eld", "F8E62000", false, 0, 0, 0},
                      ConfigCase{"Ld", "B98C00", false, 0, 0, 0},
                      ConfigCase{"Empty", "", false, 0, 0, 0},
                      ConfigCase{"NotHex", "1x90", false, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdtsHeader, Bytes) {
    uint8_t h[kAdtsHeaderBytes];
    ASSERT_TRUE(BuildAdtsHeader(AdtsParameters{1, 3, 2}, 100, h));
    // 107 bytes in all: LC, 48 kHz, stereo, fullness 0x7FF, one block.
    const uint8_t expected[kAdtsHeaderBytes] = {0xFF, 0xF1, 0x4C, 0x80, 0x0D, 0x7F, 0xFC};
    for (size_t i = 0; i < kAdtsHeaderBytes; ++i) EXPECT_EQ(h[i], expected[i]) << i;
    // The ADTS frame length field is 13 bits wide, so 0x2000 payload bytes plus the header cannot
    // be encoded and the build must fail.
    EXPECT_FALSE(BuildAdtsHeader(AdtsParameters{}, 0x2000, h));
}

}  // namespace
}  // namespace tavo::recording
