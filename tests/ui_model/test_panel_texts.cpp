/*
 * Checks the pure text and number helpers behind the panel. These cover knob and level decoding,
 * remaining record time, the time displays, the progress wipe of a button, battery reading from a
 * power-supply folder, and the rows of the two info pages. Each test feeds fixed values and
 * compares strings or numbers exactly, so padding and truncation are part of what is pinned.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "ui/model/info_pages.h"
#include "ui/model/panel_texts.h"

namespace tavo::ui {
namespace {

TEST(PanelTexts, KnobTextAndLevels) {
    EXPECT_EQ(KnobText(20), "+0dB");  // DigitalGain 20: plus 0 dB
    // One knob step is one decibel either way from 20, so 0 and 40 are the ends at -20 and +20 dB.
    EXPECT_EQ(KnobText(0), "-20dB");
    EXPECT_EQ(KnobText(40), "+20dB");
    // The left index sits in the upper 16 bits of the packed value, the right one in the lower 16.
    const LevelPair p = DecodeLevels((12u << 16) | 60u);
    EXPECT_EQ(p.left, 12);
    EXPECT_EQ(p.right, 60);
    // Out of range indices are silence, never past the bar.
    const LevelPair q = DecodeLevels((0xFFFFu << 16) | 80u);
    EXPECT_EQ(q.left, 79);
    EXPECT_EQ(q.right, 79);
    // Value 2 resets the first pair, 1 selects the second, and 0 or any negative value falls back
    // to the first.
    EXPECT_EQ(LevelTargetOf(2), LevelTarget::kResetFirstPair);
    EXPECT_EQ(LevelTargetOf(1), LevelTarget::kSecondPair);
    EXPECT_EQ(LevelTargetOf(0), LevelTarget::kFirstPair);
    EXPECT_EQ(LevelTargetOf(-5), LevelTarget::kFirstPair);
}

TEST(PanelTexts, RemainingRecordTime) {
    struct Case {
        uint64_t free_bytes;
        int format, bitrate, channels, rate;
        int64_t seconds;
    };
    // Worked for the second case: one megabyte is held back, leaving 960 * 1024 = 983040 bytes. At
    // 48000 frames of 2 bytes each that is 10.24 s, cut to 10, and stereo halves it to 5.12, cut
    // to 5. The 128 kbit/s case takes 1024000 bytes * 8 / 128000 = 64 s.
    const Case cases[] = {
        {1024 * 1024, 1, 0, 2, 48000, 0},                    // 1 MB: nothing beyond the reserve
        {(1024 + 960) * 1024ull, 1, 0, 1, 48000, 10},        // 960 kB of 16-bit mono at 48 kHz
        {(1024 + 960) * 1024ull, 1, 0, 2, 48000, 5},         // stereo: half
        {(1024 + 1000) * 1024ull, 3, 128000, 1, 48000, 64},  // coded at 128 kbit/s
        {(1024 + 1000) * 1024ull, 3, 0, 1, 48000, 0},        // no bit rate: no time, no fault
        {(1024 + 1000) * 1024ull, 1, 0, 0, 48000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemainingRecordSeconds(c.free_bytes, c.format, c.bitrate, c.channels, c.rate),
                  c.seconds)
            << c.free_bytes << " " << c.format;
    // Seconds are dropped, not rounded: 59 seconds past 03:25 still reads 03h:25m.
    EXPECT_EQ(MaxTimeText(3 * 3600 + 25 * 60 + 59), "03h:25m Max.");
    EXPECT_EQ(ClockText(3 * 3600 + 25 * 60 + 9), "03:25:09");
}

TEST(PanelTexts, TimeDisplaysAndWipe) {
    struct Case {
        int64_t seconds;
        const char* rec;
        const char* play;
    };
    const Case cases[] = {
        {0, "00m:00s", "00:00"},          {59, "00m:59s", "00:59"},
        {60, "01m:00s", "01:00"},         {61 * 60 + 5, "61m:05s", "61:05"},
        {100 * 60, "100m:00s", "100:00"},  // minutes go on past 99
        {-5, "00m:00s", "00:00"},          // never a negative time
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecTimeText(c.seconds), c.rec) << c.seconds;
        EXPECT_EQ(PlayTimeText(c.seconds), c.play) << c.seconds;
    }
    // Frames are cut to whole seconds: 143999 / 48000 is 2.99, shown as 2.
    EXPECT_EQ(FramesToSeconds(48000 * 3 - 1, 48000), 2);
    EXPECT_EQ(FramesToSeconds(1000, 0), 0);  // rate unknown
    struct Wipe {
        int64_t done, total;
        int height, rows;
    };
    // Rows are done * height / total, cut down: 99 * 78 / 100 = 77.22 gives 77, and the result is
    // held between 0 and height.
    const Wipe wipes[] = {
        {0, 100, 78, 0},
        {50, 100, 78, 39},
        {99, 100, 78, 77},
        {100, 100, 78, 78},
        {500, 100, 78, 78},  // past the end: all wiped, never beyond the button
        {50, 0, 78, 0},      // length unknown: nothing wiped
        {int64_t{1} << 40, (int64_t{1} << 40) + 1, 78, 77},  // long files do not overflow
    };
    for (const Wipe& w : wipes)
        EXPECT_EQ(WipeRows(w.done, w.total, w.height), w.rows) << w.done << "/" << w.total;
}

TEST(PanelTexts, BatteryFromPowerSupplyFolder) {
    test::TempDir dir;
    namespace fs = std::filesystem;
    // A missing folder reads as 0 percent rather than failing.
    EXPECT_EQ(BatteryPercent(dir / "missing"), 0);
    fs::create_directories(dir / "AC");
    // Each temporary stream closes at the end of its statement, so the file is complete before
    // BatteryPercent reads it, and reopening replaces the old content.
    std::ofstream(dir / "AC/type") << "Mains\n";
    // A folder holding only a mains entry gives no battery reading.
    EXPECT_EQ(BatteryPercent(dir.path()), 0);
    fs::create_directories(dir / "BAT0");
    std::ofstream(dir / "BAT0/type") << "Battery\n";
    std::ofstream(dir / "BAT0/capacity") << "57\n";
    EXPECT_EQ(BatteryPercent(dir.path()), 57);
    std::ofstream(dir / "BAT0/capacity") << "130\n";
    // Capacities above 100 are held at 100, and text that is not a number gives 0.
    EXPECT_EQ(BatteryPercent(dir.path()), 100);
    std::ofstream(dir / "BAT0/capacity") << "garbage-and-more-than-nine\n";
    EXPECT_EQ(BatteryPercent(dir.path()), 0);
    // The text ends in two spaces.
    EXPECT_EQ(BatteryText(57), "Batt:57%  ");
}

TEST(InfoPages, DevicePageRows) {
    DeviceFacts f;
    // Equal free space for the current and recording folders ends the value in an asterisk; the
    // number is right-aligned in seven characters.
    f.free_mb_current = 1234;
    f.free_mb_recording = 1234;
    f.busy_us = 250;
    f.idle_us = 750;
    f.battery = 80;
    f.input_device = "plughw:CARD=Headset,DEV=0 long";
    f.output_device = "default";
    InfoPage p = DevicePage(f);
    EXPECT_EQ(p.title, "Available memory in MByte");
    EXPECT_EQ(p.rows[0], (InfoRow{"Main memory", "   1234*"}));
    // Load is busy / (busy + idle): 250 / 1000 = 25 percent.
    EXPECT_EQ(p.rows[1], (InfoRow{"Processor-load", "25%"}));
    EXPECT_EQ(p.rows[2], (InfoRow{"Battery", "80%"}));
    // Device names are cut to 20 characters.
    EXPECT_EQ(p.rows[3], (InfoRow{"Audio-in", "plughw:CARD=Headset,"}));
    EXPECT_EQ(p.rows[4], (InfoRow{"Audio-out", "default"}));
    EXPECT_EQ(p.rows[6], (InfoRow{" ", " "}));
    f.free_mb_recording = 99;
    f.busy_us = f.idle_us = 0;
    p = DevicePage(f);
    // Different free space swaps the asterisk for a space, and zero busy and idle time gives 0
    // percent instead of a division by zero.
    EXPECT_EQ(p.rows[0].value, "   1234 ");
    EXPECT_EQ(p.rows[1].value, "0%");
    // A server view shows nine blank rows under the title it had.
    f.server_view = true;
    f.previous_title = "kept";
    p = DevicePage(f);
    EXPECT_EQ(p.title, "kept");
    for (const InfoRow& r : p.rows) EXPECT_EQ(r, (InfoRow{" ", " "}));
}

TEST(InfoPages, ProjectPageRows) {
    ProjectFacts f;
    f.record_base_name = "Interview";
    f.record_folder = "/home/reporter/recordings/today/";
    f.encoder_label = "AAC";
    f.channels = 2;
    f.bitrate = 128000;
    f.protocol = 34;
    f.remaining_seconds = 3661;
    f.eq_profile = "Voice";
    InfoPage p = ProjectPage(f);
    EXPECT_EQ(p.title, "Interview");
    // The record folder is cut to its first 20 characters.
    EXPECT_EQ(p.rows[0], (InfoRow{"At: ", "/home/reporter/recor"}));
    EXPECT_EQ(p.rows[1], (InfoRow{"Encoder format", "AAC"}));
    EXPECT_EQ(p.rows[2], (InfoRow{"", "Stereo"}));
    EXPECT_EQ(p.rows[3], (InfoRow{"Bitrate (kbit/s)", "128"}));
    EXPECT_EQ(p.rows[4], (InfoRow{"Protocol", "SIP"}));
    // 3661 seconds shows as 01:01:01.
    EXPECT_EQ(p.rows[5], (InfoRow{"Max. Recording time", "01:01:01"}));
    // A disabled equaliser adds (Off) after the profile name.
    EXPECT_EQ(p.rows[6], (InfoRow{"Input EQ", "Voice(Off)"}));
    // Mono and a kind without a label: two rows fewer, the rest blank to row 6.
    f.channels = 1;
    f.protocol = 37;
    f.eq_enabled = true;
    p = ProjectPage(f);
    EXPECT_EQ(p.rows[2].label, "Bitrate (kbit/s)");
    EXPECT_EQ(p.rows[3].label, "Max. Recording time");
    EXPECT_EQ(p.rows[4], (InfoRow{"Input EQ", "Voice"}));
    EXPECT_EQ(p.rows[5], (InfoRow{" ", " "}));
    EXPECT_EQ(p.rows[6], (InfoRow{" ", " "}));
    // Rows past the blank filler stay default-constructed.
    EXPECT_EQ(p.rows[7], (InfoRow{}));
}

}  // namespace
}  // namespace tavo::ui
