/*
 * Checks the setup page rules. Typed numbers are parsed, clamped, scaled and shown back by
 * StoreEdit and ShowEdit. The output format lists carry fixed stored identifiers. Bitrate indices
 * shift when switching between the MP2 and AAC lists. Bitrate, sample rate and channel lists hide
 * or force values depending on the codec.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/model/edit_rules.h"
#include "setup/model/format_lists.h"

namespace tavo::setup {
namespace {

struct EditCase {
    const char* name;
    NumberEdit edit;
    std::string typed;
    bool accepted;
    int32_t stored;
    std::string shown;
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class NumberEdits : public ::testing::TestWithParam<EditCase> {};

// A refused entry must carry a message. An accepted one must show a text that fits the edit's
// width and reads back to the same stored value.
TEST_P(NumberEdits, StoreAndShowAsTheEditTableSays) {
    const EditCase& c = GetParam();
    const EditValue v = StoreEdit(c.edit, c.typed);
    EXPECT_EQ(v.accepted, c.accepted);
    if (!c.accepted) {
        EXPECT_FALSE(v.message.empty());
        return;
    }
    EXPECT_EQ(v.stored, c.stored);
    EXPECT_EQ(ShowEdit(c.edit, v.stored), c.shown);
    // What is shown fits the edit, so it reads back to the same value.
    EXPECT_LE(c.shown.size(), static_cast<size_t>(EditCharacters(c.edit)));
    EXPECT_EQ(StoreEdit(c.edit, c.shown).stored, v.stored);
}

// Jitter is stored in tens and read from at most four characters: "1234" stores 123 and shows
// 1230, "15" rounds up to 2, "12345" is read as 1234, 2500 clamps to 200 and text without digits
// gives 0. Ttl, ExtraDelay and AudioBuffer clamp to 255, 10000 and 1000, even for 258 nines.
// RtpPort is the one edit here that refuses out-of-range or empty input instead of clamping.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberEdits,
    ::testing::Values(
        EditCase{"Jitter1234", NumberEdit::Jitter, "1234", true, 123, "1230"},
        EditCase{"Jitter2500", NumberEdit::Jitter, "2500", true, 200, "2000"},
        EditCase{"JitterRoundsUp", NumberEdit::Jitter, "15", true, 2, "20"},
        EditCase{"JitterFifthCharacterIgnored", NumberEdit::Jitter, "12345", true, 123, "1230"},
        EditCase{"JitterNoNumber", NumberEdit::Jitter, "abc", true, 0, "0"},
        EditCase{"Ttl254", NumberEdit::Ttl, "254", true, 254, "254"},
        EditCase{"Ttl300", NumberEdit::Ttl, "300", true, 255, "255"},
        EditCase{"ExtraDelay9999", NumberEdit::ExtraDelay, "9999", true, 9999, "9999"},
        EditCase{"ExtraDelay12000", NumberEdit::ExtraDelay, "12000", true, 10000, "10000"},
        EditCase{"MicFade9999", NumberEdit::MicFade, "9999", true, 9999, "9999"},
        EditCase{"AudioBuffer5000", NumberEdit::AudioBuffer, "5000", true, 1000, "1000"},
        EditCase{"AudioBufferHugeNumber", NumberEdit::AudioBuffer, std::string(258, '9'), true,
                 1000, "1000"},
        EditCase{"ErrorField1000", NumberEdit::ErrorSignalling, "1000", true, 100, "100"},
        EditCase{"RtpPort50000", NumberEdit::RtpPort, "50000", true, 50000, "50000"},
        EditCase{"RtpPort70000Refused", NumberEdit::RtpPort, "70000", false, 0, ""},
        EditCase{"RtpPort0Refused", NumberEdit::RtpPort, "0", false, 0, ""},
        EditCase{"RtpPortEmptyRefused", NumberEdit::RtpPort, "", false, 0, ""}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; });

TEST(FormatLists, StoredIdentifiersOfTheOutputFormats) {
    const auto station = StationFormats(32);
    // The station list has 20 entries: the two special choices come first, so AAC-LD sits at index
    // 3 with value 23.
    ASSERT_EQ(station.size(), 20u);
    EXPECT_EQ(station[0].value, kCodecFollowInput);
    EXPECT_EQ(station[1].value, kCodecNewProject);
    EXPECT_EQ(std::string(station[3].text), "AAC-LD");
    EXPECT_EQ(station[3].value, 23);
    EXPECT_EQ(station[4].value, 24);
    EXPECT_EQ(station[19].value, 18);
    EXPECT_EQ(StationFormats(0).size(), 4u);  // Icecast
    EXPECT_EQ(StationFormats(2).size(), 4u);  // Shoutcast
    EXPECT_EQ(ProjectFormats()[10].value, 21);
    std::vector<int> channels;
    for (const ListItem& item : ChannelValues()) channels.push_back(item.value);
    EXPECT_EQ(channels, (std::vector<int>{1, 2, 5, 9, 13, 18, 22}));
}

TEST(FormatLists, BitrateListsAndTheirOffset) {
    // AAC-LC at 128 kbit/s (index 10) switched to MP2 is 128 kbit/s (index 7), and back.
    const int mp2 = RebaseBitrateIndex(2, 0, 10);
    EXPECT_EQ(mp2, 7);
    EXPECT_EQ(BitrateChoices(0, 2, false, 32, true)[mp2], 128);
    EXPECT_EQ(RebaseBitrateIndex(0, 2, mp2), 10);
    // Going from list 2 to list 1 (an MP2-list type) subtracts 3, and 1 - 3 is clamped to 0; 2 and
    // 3 share the AAC list, so the index is kept.
    EXPECT_EQ(RebaseBitrateIndex(2, 1, 1), 0);  // below 0 becomes 0
    EXPECT_EQ(RebaseBitrateIndex(2, 3, 9), 9);  // same list: unchanged

    // The MP2 list of a station: 12 entries for the mono variants, 14 up to 384 otherwise.
    for (int ch : {1, 5, 9, 13}) EXPECT_EQ(BitrateChoices(0, ch, false, 32, true).size(), 12u);
    for (int ch : {2, 18, 22}) {
        const std::vector<int> list = BitrateChoices(0, ch, false, 32, true);
        ASSERT_EQ(list.size(), 14u);
        EXPECT_EQ(list.back(), 384);
    }
    // With the last argument false, stereo MP2 stops at 12 entries instead of 14.
    EXPECT_EQ(BitrateChoices(0, 2, false, 32, false).size(), 12u);  // "New Project"
    EXPECT_EQ(BitrateChoices(2, 2, false, 32, true).size(), 15u);
    EXPECT_EQ(BitrateChoices(4, 2, false, 32, true).back(), 80);  // AAC-HEv2
    // Upload64Max: the first 3 or 6 entries, except towards a streaming server.
    EXPECT_EQ(BitrateChoices(0, 2, true, 32, true), (std::vector<int>{32, 48, 56}));
    EXPECT_EQ(BitrateChoices(2, 2, true, 34, true).back(), 56);
    // With 0 as the fourth argument the Upload64Max cap does not apply, so the full 15 entries
    // remain.
    EXPECT_EQ(BitrateChoices(2, 2, true, 0, true).size(), 15u);
}

TEST(FormatLists, HiddenListsAndStoredValues) {
    for (int codec : {kCodecFollowInput, kCodecNewProject, 21, 17, 16, 6, 7, 8, 9, 10, 11, 12}) {
        EXPECT_TRUE(BitrateListHidden(codec, true)) << codec;
        EXPECT_TRUE(SampleRateListHidden(codec)) << codec;
    }
    for (int codec : {0, 1, 2, 3, 4, 5, 18, 19, 20, 22, 23, 24})
        EXPECT_FALSE(BitrateListHidden(codec, true)) << codec;
    // The second argument decides L24: its bitrate list shows when that argument is false, while
    // 16 stays hidden either way.
    EXPECT_FALSE(BitrateListHidden(21, false));  // L24 on "New Project"
    EXPECT_TRUE(BitrateListHidden(16, false));

    for (int codec : {7, 8, 9, kCodecFollowInput, kCodecNewProject})
        EXPECT_TRUE(ChannelListHidden(codec)) << codec;
    EXPECT_FALSE(ChannelListHidden(0));
    // Codec 9 forces mono and codecs 4 and 5 force stereo, whatever was asked; codec 0 keeps the
    // requested value, here 13.
    EXPECT_EQ(ChannelsForCodec(9, 2), 1);
    EXPECT_EQ(ChannelsForCodec(4, 1), 2);
    EXPECT_EQ(ChannelsForCodec(5, 13), 2);
    EXPECT_EQ(ChannelsForCodec(0, 13), 13);

    EXPECT_EQ(SampleRateChoices(19), (std::vector<int32_t>{48000}));
    // Codecs 18 and 19 offer only 48000, so 44100 is replaced; codec 2 offers 44100 and keeps it.
    EXPECT_EQ(SampleRateForCodec(18, 44100), 48000);
    EXPECT_EQ(SampleRateChoices(2), (std::vector<int32_t>{44100, 48000}));
    EXPECT_EQ(SampleRateForCodec(2, 44100), 44100);
}

}  // namespace
}  // namespace tavo::setup
