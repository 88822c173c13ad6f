/*
 * Checks the knob and keyboard rules. These cover how gain and volume map to a 0..65536 knob
 * position and where the pointer is drawn, and how a drag's offsets become steps. They also cover
 * which keys act on the live and info screens, and how ButtonGuard asks for a second Enter before
 * a guarded action runs. The drag and key tables run as parameterised suites named after each
 * case.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui/model/keys.h"
#include "ui/model/knob.h"

namespace tavo::ui {
namespace {

TEST(Knob, PositionsAndPointer) {
    // Gain maps as gain * 65536 / 40, truncated (1 gives 1638.4, so 1638) and held at 65536.
    // Volume reaches full scale at 20 and is held at 0 below that.
    EXPECT_EQ(GainKnobPosition(20), 32768);
    EXPECT_EQ(GainKnobPosition(1), 1638);
    EXPECT_EQ(GainKnobPosition(40), 65536);
    EXPECT_EQ(GainKnobPosition(99), 65536);
    EXPECT_EQ(VolumeKnobPosition(20), 65536);
    EXPECT_EQ(VolumeKnobPosition(-1), 0);

    const Point c{25, 10};
    // The pointer is 7 pixels long and sweeps 300 degrees, from 240 at position 0 to -60 at 65536,
    // with y growing downward. At 240 degrees, x = 25 - 3.5 comes out as 22 and y = 10 + 6.06 as
    // 16.
    EXPECT_EQ(KnobPointerEnd(c, 32768), (Point{25, 3}));   // 0 dB: straight up
    EXPECT_EQ(KnobPointerEnd(c, 0), (Point{22, 16}));      // 240 degrees: down left
    EXPECT_EQ(KnobPointerEnd(c, 65536), (Point{29, 16}));  // -60 degrees: down right
}

struct DragCase {
    const char* name;
    std::vector<std::pair<int, int>> moves;  // offsets from the press point
    std::vector<int> steps;
};

void PrintTo(const DragCase& c, std::ostream* os) {
    *os << c.name;
}

class KnobDragSteps : public ::testing::TestWithParam<DragCase> {};

TEST_P(KnobDragSteps, StepsFromOffsets) {
    // Worked from the table: after +9 one step of 8 is used up, so +16 gives b = 8 and no step,
    // while +17 gives b = 9 and a second step. A jump to +100 takes 12 steps of 8 at once, and
    // going back to 0 gives b = -96, which is twelve steps back.
    KnobDrag drag;
    drag.Start();
    std::vector<int> steps;
    // Each move passes the total offset from the press point, not the change since the last move.
    for (auto [dx, dy] : GetParam().moves) steps.push_back(drag.Move(dx, dy));
    EXPECT_EQ(steps, GetParam().steps);
}

// b = dx - dy - used; a step needs b > 8 up or b < -7 down.
INSTANTIATE_TEST_SUITE_P(
    Cases, KnobDragSteps,
    ::testing::Values(DragCase{"RightNeedsNine", {{8, 0}, {9, 0}, {16, 0}, {17, 0}}, {0, 1, 0, 1}},
                      DragCase{"UpCountsAsRight", {{0, -9}}, {1}},
                      DragCase{
                          "DownNeedsEight", {{0, 7}, {0, 8}, {0, 15}, {0, 16}}, {0, -1, 0, -1}},
                      DragCase{"BigJumpManySteps", {{100, 0}, {96, 0}, {0, 0}}, {12, 0, -12}},
                      DragCase{"DiagonalCancels", {{20, 20}}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
    const char* name;
    int key;
    LiveKey action;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(LiveKeys, TelephoneKeypadTable) {
    // All four optional actions are switched on, so every key in the table can act.
    const LiveKeyOptions all{true, true, true, true};
    EXPECT_EQ(LiveKeyAction(GetParam().key, all), GetParam().action);
}

// Numpad keys mirror the digit row top to bottom, as on a telephone. Numpad 1 acts as 7, numpad 7
// as 1, numpad 9 as 3 and numpad 3 as 9, while 5 and 0 match their digit keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveKeys,
    ::testing::Values(
        KeyCase{"Enter", vk::kReturn, LiveKey::kConfirm}, KeyCase{"Seven", '7', LiveKey::kRecord},
        KeyCase{"Pad1", VirtualKeyOf('1', true), LiveKey::kRecord},
        KeyCase{"Three", '3', LiveKey::kTransmit}, KeyCase{"Pad9", 0x69, LiveKey::kTransmit},
        KeyCase{"Space", vk::kSpace, LiveKey::kTransmit},
        KeyCase{"LowerM", VirtualKeyOf('m', false), LiveKey::kTransmit},
        KeyCase{"Zero", '0', LiveKey::kStationChooser},
        KeyCase{"Pad0", VirtualKeyOf('0', true), LiveKey::kStationChooser},
        KeyCase{"S", 'S', LiveKey::kStationChooser}, KeyCase{"One", '1', LiveKey::kPlay},
        KeyCase{"Pad7", 0x67, LiveKey::kPlay}, KeyCase{"P", 'P', LiveKey::kPlay},
        KeyCase{"Five", '5', LiveKey::kClipChoice}, KeyCase{"Pad5", 0x65, LiveKey::kClipChoice},
        KeyCase{"L", 'L', LiveKey::kClipChoice}, KeyCase{"Nine", '9', LiveKey::kConnect},
        KeyCase{"Pad3", 0x63, LiveKey::kConnect},
        KeyCase{"LowerC", VirtualKeyOf('c', false), LiveKey::kConnect},
        KeyCase{"A", 'A', LiveKey::kAudioIo}, KeyCase{"Left", vk::kLeft, LiveKey::kVolumeDown},
        KeyCase{"Right", vk::kRight, LiveKey::kVolumeUp}, KeyCase{"Up", vk::kUp, LiveKey::kGainUp},
        KeyCase{"Down", vk::kDown, LiveKey::kGainDown}, KeyCase{"Two", '2', LiveKey::kNone},
        KeyCase{"Pad8", 0x68, LiveKey::kNone}, KeyCase{"X", 'X', LiveKey::kNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveKeys, OptionalActionsNeedTheirSetting) {
    const LiveKeyOptions none{false, false, false, false};
    for (int key : {int{'7'}, int{'A'}, vk::kLeft, vk::kRight, vk::kUp, vk::kDown})
        EXPECT_EQ(LiveKeyAction(key, none), LiveKey::kNone) << key;
    // Connect is not one of the optional actions, so it works with every option off.
    EXPECT_EQ(LiveKeyAction('9', none), LiveKey::kConnect);
}

TEST(LiveKeys, GuardCodes) {
    EXPECT_EQ(GuardCode(LiveKey::kConnect), 1);
    EXPECT_EQ(GuardCode(LiveKey::kTransmit), 2);
    EXPECT_EQ(GuardCode(LiveKey::kStationChooser), 4);
    EXPECT_EQ(GuardCode(LiveKey::kClipChoice), 5);
    EXPECT_EQ(GuardCode(LiveKey::kAudioIo), 7);
    // Record and play have code 0, so they are never guarded.
    EXPECT_EQ(GuardCode(LiveKey::kRecord), 0);
    EXPECT_EQ(GuardCode(LiveKey::kPlay), 0);
}

TEST(InfoKeys, EnterShowsLiveArrowsSwitchPage) {
    EXPECT_EQ(InfoKeyAction(vk::kReturn), InfoKey::kShowLive);
    for (int k : {vk::kLeft, vk::kUp, vk::kRight, vk::kDown})
        EXPECT_EQ(InfoKeyAction(k), InfoKey::kSwitchPage);
    EXPECT_EQ(InfoKeyAction('9'), InfoKey::kNone);
}

using D = ButtonGuard::Decision;

TEST(ButtonGuard, AskConfirmAndExpire) {
    ButtonGuard g;
    // The second argument says whether this action is guarded now; with nothing pending, an
    // unguarded one runs even with code kConnect.
    EXPECT_EQ(g.Request(guard::kConnect, false), D::kRun);  // not guarded: at once
    EXPECT_EQ(g.Request(guard::kConnect, true), D::kAsk);
    EXPECT_TRUE(g.DropsPresses());
    // While an ask is pending, any other nonzero code is ignored, even one passed as unguarded;
    // only kNone still runs.
    EXPECT_EQ(g.Request(guard::kTransmit, true), D::kIgnore);
    EXPECT_EQ(g.Request(guard::kStationChooser, false), D::kIgnore);
    EXPECT_EQ(g.Request(guard::kNone, true), D::kRun);  // unguarded keys still act
    // Confirm hands back the pending code once and then clears it.
    EXPECT_EQ(g.Confirm(), guard::kConnect);
    EXPECT_FALSE(g.DropsPresses());
    EXPECT_EQ(g.Confirm(), guard::kNone);  // a second Enter does nothing

    // The confirmed action ran without leaving a standing permission behind.
    EXPECT_EQ(g.Request(guard::kTransmit, true), D::kAsk);
    // Expire drops the pending ask, so a later Enter confirms nothing.
    g.Expire();
    EXPECT_EQ(g.Confirm(), guard::kNone);
    EXPECT_EQ(g.Request(guard::kClipChoice, true), D::kAsk);
    EXPECT_EQ(g.Confirm(), guard::kClipChoice);
}

TEST(ButtonGuard, ClicksAskOnlyToSwitchOffWithServerView) {
    // From these cases, the first argument picks connect over transmit, and either a true second
    // argument or a false third one means no ask.
    EXPECT_EQ(ButtonClickGuardCode(true, false, true), guard::kConnect);
    EXPECT_EQ(ButtonClickGuardCode(false, false, true), guard::kTransmit);
    EXPECT_EQ(ButtonClickGuardCode(true, true, true), guard::kNone);
    EXPECT_EQ(ButtonClickGuardCode(true, false, false), guard::kNone);
}

}  // namespace
}  // namespace tavo::ui
