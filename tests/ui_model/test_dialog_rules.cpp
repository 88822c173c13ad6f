/*
 * Checks the pure rules behind the dialogs without opening any windows. These cover where the
 * chooser reopens and how its controls share its size, dialog units from font measures, and how an
 * event name is cut to fit its field. They also cover how audio ports and devices become list
 * items and which one is selected, and how clip and EQ choices turn into text and settings. Most
 * tests walk a table of cases and print the case's name on failure.
 */
#include <gtest/gtest.h>

#include "ui/model/audio_io_lists.h"
#include "ui/model/chooser_layout.h"
#include "ui/model/clip_source.h"
#include "ui/model/eq_choice.h"
#include "ui/model/utf8_cut.h"

namespace tavo::ui {
namespace {

TEST(ChooserPlacement, SavedRectangleRules) {
    struct Case {
        const char* what;
        ChooserRect saved;
        bool move, resize;
        int32_t leftAfter;
    };
    // Against a 1920 x 1080 screen, a left of -1 means never placed. A corner beyond the screen is
    // refused and marks the rectangle unplaced again (its left becomes -1), while one exactly on
    // the edge is kept. A zero size moves the chooser without resizing it.
    const Case cases[] = {
        {"never placed", {-1, 0, 0, 0}, false, false, -1},
        {"placed", {100, 50, 300, 400}, true, true, 100},
        {"right of the screen", {1921, 50, 300, 400}, false, false, -1},
        {"below the screen", {100, 1081, 300, 400}, false, false, -1},
        {"on the right edge still counts", {1920, 1080, 300, 400}, true, true, 1920},
        {"no size kept", {10, 10, 0, 0}, true, false, 10},
    };
    for (const Case& c : cases) {
        ChooserRect r = c.saved;
        const ChooserPlacement p = PlaceChooser(r, 1920, 1080);
        EXPECT_EQ(p.move, c.move) << c.what;
        EXPECT_EQ(p.resize, c.resize) << c.what;
        EXPECT_EQ(r.left, c.leftAfter) << c.what;
        if (p.move) {
            EXPECT_EQ(p.x, c.saved.left) << c.what;
            EXPECT_EQ(p.y, c.saved.top) << c.what;
        }
    }
    // A left of -1 at close is stored as 0, so the saved rectangle does not read back as never
    // placed.
    EXPECT_EQ(ChooserClosedAt(-1, 5, 200, 300), (ChooserRect{0, 5, 200, 300}));
}

TEST(ChooserPlacement, ListsAndOkFollowTheSize) {
    const ChooserControls one = LayoutChooser(300, 400, 40, 100, 28, false);
    // The list height is 400 - 40 - 28 - 12 = 320, leaving room for the 28-pixel OK button and its
    // margins. The button is centred at (300 - 100) / 2 = 100 and sits 4 pixels above the bottom.
    EXPECT_EQ(one.list, (Rect{0, 40, 300, 400 - 40 - 28 - 12}));
    EXPECT_TRUE(one.secondList.Empty());
    EXPECT_EQ(one.ok, (Rect{100, 400 - 28 - 4, 100, 28}));

    const ChooserControls two = LayoutChooser(301, 300, 6, 100, 28, true);
    // Two lists split the width 150 and 151, with the second taking the odd pixel; the height 300
    // - 6 - 40 keeps the same 40 = 28 + 12 below the lists.
    EXPECT_EQ(two.list, (Rect{0, 6, 150, 300 - 6 - 40}));
    EXPECT_EQ(two.secondList, (Rect{150, 6, 151, 300 - 6 - 40}));

    // Smaller than the button: the list vanishes, nothing goes negative.
    const ChooserControls tiny = LayoutChooser(50, 20, 40, 100, 28, false);
    // The height would be 20 - 40 - 28 - 12 = -60, so it is held at 0.
    EXPECT_EQ(tiny.list.h, 0);
}

TEST(ChooserPlacement, DialogUnitsFromFontMeasures) {
    const DialogUnits du = DialogUnitsFrom(6.0, 13);  // the classic 8-point dialog font
    // X(n) is n * 6 / 4 and Y(n) is n * 13 / 8, so 4 horizontal and 8 vertical units give one
    // average character width and height.
    EXPECT_EQ(du.X(4), 6);
    EXPECT_EQ(du.Y(8), 13);
    EXPECT_EQ(du.X(127), 191);  // 190.5 rounded
    // Odd measures are held to a usable range.
    EXPECT_EQ(DialogUnitsFrom(0.0, 0).baseX, 4);
    EXPECT_EQ(DialogUnitsFrom(1e9, 1000).baseY, 24);
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The dialog's cut is the one `tavoctl title` uses (tested with it in the app's tests).
TEST(EventName, CutByWholeCharactersWithinTheField) {
    const std::string e = "\xC3\xA9";         // é, two bytes
    const std::string euro = "\xE2\x82\xAC";  // €, three bytes
    struct Case {
        const char* what;
        std::string in;
        size_t outBytes;
    };
    const Case cases[] = {
        {"short stays", "Evening news", 12},
        {"254 characters stay", std::string(254, 'a'), 254},
        {"255 characters keep 253", std::string(255, 'a'), 253},
        {"two-byte character as the 253rd is kept whole", std::string(252, 'a') + e + "bbb", 254},
        {"254 three-byte characters stay", Repeat(euro, 254), 254 * 3},
        {"300 three-byte characters keep 253", Repeat(euro, 300), 253 * 3},
        {"text after a zero byte dropped", std::string("abc\0def", 7), 3},
    };
    for (const Case& c : cases) {
        const std::string out = EventNameFromEdit(c.in);
        EXPECT_EQ(out.size(), c.outBytes) << c.what;
        // Besides having the expected length, the result must be a prefix of the input.
        EXPECT_EQ(c.in.compare(0, out.size(), out), 0) << c.what;
    }
    EXPECT_EQ(CutUtf8Chars("a" + e + "b", 2), "a" + e);
    // A 3-byte limit holds one é, not one and a half.
    EXPECT_EQ(CutUtf8Bytes(e + e, 3), e);
}

TEST(AudioIoLists, ChannelPairsAndDeviceItems) {
    const std::vector<AudioIoItem> pairs =
        ChannelPairItems({"system:capture_1", "system:capture_2", "system:capture_3"});
    ASSERT_EQ(pairs.size(), 2u);
    // Ports are paired in order and joined with " , ", an odd last port stands alone, and param is
    // the pair's index.
    EXPECT_EQ(pairs[0], (AudioIoItem{"system:capture_1 , system:capture_2", 0, {}}));
    EXPECT_EQ(pairs[1], (AudioIoItem{"system:capture_3", 1, {}}));
    // Names are shown with 32 characters at most.
    const std::vector<AudioIoItem> longPair =
        ChannelPairItems({std::string(40, 'x'), std::string(40, 'y')});
    EXPECT_EQ(longPair[0].text, std::string(32, 'x') + " , " + std::string(32, 'y'));

    std::vector<AudioIoItem> items =
        WaveDeviceItems({{"default", "Default ALSA device"}, {"null", ""}, {"Dmix", ""}});
    // The sort is not plain byte order, which would put "Dmix" before "default". Param keeps each
    // device's place in the input: Dmix was third, so its param is 2.
    SortAudioIoItems(items);
    EXPECT_EQ(items[0].text, "default");
    EXPECT_EQ(items[1].text, "Dmix");
    EXPECT_EQ(items[1].param, 2);
}

TEST(AudioIoLists, SelectedItemForSavedName) {
    const std::vector<AudioIoItem> devices = {
        {"default:CARD=USB", 1, {}}, {"default", 0, {}}, {"hw:CARD=USB,DEV=0", 2, {}}};
    // The result is a position in the list, not a param: "default" sits at position 1 with param
    // 0. An exact name wins over an entry that merely starts with it; otherwise a prefix match is
    // taken, as with "hw:CARD=USB".
    EXPECT_EQ(SelectedAudioIoItem(devices, "default", false), 1);  // exact beats prefix
    EXPECT_EQ(SelectedAudioIoItem(devices, "hw:CARD=USB", false), 2);
    EXPECT_EQ(SelectedAudioIoItem(devices, "", false), -1);
    EXPECT_EQ(SelectedAudioIoItem(devices, "plughw", false), -1);

    const std::vector<AudioIoItem> pairs = {{std::string(30, 'p') + "_1 , x", 0, {}},
                                            {std::string(30, 'p') + "_3 , y", 1, {}}};
    // Only the first 30 characters count for pairs.
    EXPECT_EQ(SelectedAudioIoItem(pairs, std::string(30, 'p') + "_3 , y", true), 0);
    EXPECT_EQ(SelectedAudioIoItem(pairs, "other", true), -1);
}

TEST(AudioIoLists, OkStoresOnlyTheChosenSides) {
    Settings s;
    s.InputDevice = 3;
    s.InputDeviceName = "old in";
    s.OutputDevice = 4;
    s.OutputDeviceName = "old out";
    const AudioIoItem out{std::string(300, 'o'), 1, {}};
    // A null side is left as it was. The output side takes the item's param and its name cut to
    // 255 bytes.
    StoreAudioIoChoice(s, nullptr, &out);
    EXPECT_EQ(s.InputDevice, 3);
    EXPECT_EQ(s.InputDeviceName, "old in");
    EXPECT_EQ(s.OutputDevice, 1);
    EXPECT_EQ(s.OutputDeviceName.size(), 255u);
}

TEST(ClipList, TextsAndSelection) {
    // An entry whose second text is empty shows its first text instead.
    EXPECT_EQ(ClipTexts({{"Take 1", ""}, {"Take 2", "Interview"}}),
              (std::vector<std::string>{"Take 1", "Interview"}));
    // These three cases fit one rule: the second argument is returned when it lies from 0 up to
    // below the third, and otherwise the first argument is returned.
    EXPECT_EQ(ClipSelectionValue(0, 1, 2), 1);
    EXPECT_EQ(ClipSelectionValue(0, 2, 2), 0);
    EXPECT_EQ(ClipSelectionValue(1, -1, 2), 1);
}

TEST(EqChoice, NamesPlaceholdersAndApply) {
    Settings s;
    s.EqProfiles[0].name = "Voice";
    s.EqProfiles[0].enabled = 1;
    s.EqProfiles[0].bands[0].gain = 30;
    s.EqProfiles[1].name = "Music";
    s.EqProfiles[3].name = "Hidden";  // behind an empty name: not offered
    s.SelectedEqProfile = "MUSIC";
    const EqChoices c = EqProfileChoices(s);
    // Empty names show as "EQ" plus their index, and names after the first empty one are replaced
    // as well, so profile 3, "Hidden", shows as EQ3. The saved "MUSIC" selects "Music", so
    // matching the saved name ignores case.
    EXPECT_EQ(c.names, (std::vector<std::string>{"Voice", "Music", "EQ2", "EQ3", "EQ4"}));
    EXPECT_EQ(c.selected, 1);

    EXPECT_FALSE(ApplyEqChoice(s, "voice"));  // exact text only
    EXPECT_EQ(s.SelectedEqProfile, "MUSIC");
    // Applying a choice copies that profile's enabled flag and bands into the active EQ settings.
    EXPECT_TRUE(ApplyEqChoice(s, "Voice"));
    EXPECT_EQ(s.SelectedEqProfile, "Voice");
    EXPECT_EQ(s.EqEnabled, 1);
    EXPECT_EQ(s.EqBands[0].gain, 30);
}

}  // namespace
}  // namespace tavo::ui
