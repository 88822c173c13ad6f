#pragma once
// Texts and values the live and information screens show, computed without drawing: gain and
// volume texts, remaining recording time, battery, free space and the level pair of a level
// message.
#include <cstdint>
#include <optional>
#include <string>

namespace tavo::ui {

// "%+2ddB" of a knob value whose middle step (20) is 0 dB.
std::string KnobText(int value);

// Free kilobytes of the recording drive minus 1024 (0 when no more is left) to seconds of
// recording: coded recordings (`RecordFormat` 3) by the bit rate, else 16-bit PCM by channels
// and sample rate. Bad rates give 0.
int64_t RemainingRecordSeconds(uint64_t free_bytes, int record_format, int bitrate, int channels,
                               int sample_rate);
// "%.2dh:%.2dm Max." of a number of seconds.
std::string MaxTimeText(int64_t seconds);
// The live screen's time displays: "RecTime" as "%.2dm:%.2ds", "PlayTime" as "%.2d:%.2d"
// (minutes and seconds; minutes go past 99 rather than wrap).
std::string RecTimeText(int64_t seconds);
std::string PlayTimeText(int64_t seconds);
// Seconds of `frames` at `rate` frames per second; 0 for a rate that is not positive.
int64_t FramesToSeconds(int64_t frames, int rate);
// Rows of a `height`-row button wiped after `done` of `total` (0 while the total is unknown).
int WipeRows(int64_t done, int64_t total, int height);
// "%.2d:%.2d:%.2d" of a number of seconds.
std::string ClockText(int64_t seconds);

// Bytes free for the user on the file system of `path`; nullopt when it can not be read.
std::optional<uint64_t> FreeBytes(const std::string& path);

// Battery percentage from the power-supply class folder (normally /sys/class/power_supply):
// the first battery's capacity, held to 0..100; 0 when there is none or it can not be read.
int BatteryPercent(const std::string& power_supply_dir = "/sys/class/power_supply");
// "Batt:%d%%  " (two blanks at the end).
std::string BatteryText(int percent);

// The two display indices of a level message: left in the high half of wParam, right in the
// low half, each held to 0..79.
struct LevelPair {
    int left = 79;
    int right = 79;
};
LevelPair DecodeLevels(uintptr_t levels);

// Which meter pair a level message sets, from its lParam.
enum class LevelTarget { kFirstPair, kSecondPair, kResetFirstPair };
LevelTarget LevelTargetOf(intptr_t which);

}  // namespace tavo::ui
