/*
 * Formats the panel's texts (knob dB, times, battery, clocks) and derives the numbers behind them:
 * recording time left from free disk space, the rows of a progress wipe, the battery charge read
 * from a power-supply directory, and meter levels packed into one integer. The functions share no
 * state; disk and battery figures come from statvfs, a directory scan and reads of the first line
 * of files.
 */
#include "ui/model/panel_texts.h"

#include <dirent.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "core/text.h"
#include "ui/model/meter.h"

namespace tavo::ui {

std::string KnobText(int value) {
    // Step 20 is 0 dB, so step 26 shows +6dB and step 0 shows -20dB.
    return Format("%+2ddB", value - 20);
}

int64_t RemainingRecordSeconds(uint64_t free_bytes, int record_format, int bitrate, int channels,
                               int sample_rate) {
    const uint64_t kb = free_bytes >> 10;
    // One megabyte of free space is held back, and 1 MB or less gives no time at all.
    const int64_t k = kb <= 1024 ? 0 : static_cast<int64_t>(kb - 1024);
    if (record_format == 3) {
        const int64_t per = bitrate / 64;
        // With format 3 the bitrate decides: at 128000 bit/s, per is 2000, so 10240 KB beyond the
        // reserve gives 10240 x 128 / 2000 = 655 seconds.
        return per <= 0 ? 0 : k * 128 / per;
    }
    // Other formats use channels and sample rate: stereo at 44100 gives per 882, so 10240 KB gives
    // 59 seconds.
    const double per = static_cast<double>(channels) * sample_rate / 100.0;
    if (per <= 0)
        return 0;
    return static_cast<int64_t>(static_cast<double>(k) * 5.12 / per);
}

std::string MaxTimeText(int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    // Hours are not wrapped and seconds are dropped: 3725 s shows 01h:02m Max.
    return Format("%.2dh:%.2dm Max.", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60));
}

std::string RecTimeText(int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    // Minutes are not wrapped at 60, so 3725 s shows 62m:05s; the cap keeps the int cast in range.
    return Format("%.2dm:%.2ds", static_cast<int>(std::min<int64_t>(seconds / 60, INT32_MAX)),
                  static_cast<int>(seconds % 60));
}

std::string PlayTimeText(int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    return Format("%.2d:%.2d", static_cast<int>(std::min<int64_t>(seconds / 60, INT32_MAX)),
                  static_cast<int>(seconds % 60));
}

int64_t FramesToSeconds(int64_t frames, int rate) {
    // Whole seconds, truncated; a negative count or a rate of zero or below gives 0.
    return rate > 0 && frames > 0 ? frames / rate : 0;
}

// Example: 50 done of 200 on a 40-row area wipes 10 rows, and finishing gives the full height.
int WipeRows(int64_t done, int64_t total, int height) {
    if (total <= 0 || done <= 0 || height <= 0)
        return 0;
    if (done >= total)
        return height;
    // done < total: the product stays below total * height, far inside 64 bits for any file.
    return static_cast<int>(done * height / total);
}

std::string ClockText(int64_t seconds) {
    seconds = std::max<int64_t>(seconds, 0);
    // Hours are not wrapped at 24.
    return Format("%.2d:%.2d:%.2d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

std::optional<uint64_t> FreeBytes(const std::string& path) {
    struct statvfs vfs {};
    // An empty path queries the current directory.
    if (::statvfs(path.empty() ? "." : path.c_str(), &vfs) != 0)
        return std::nullopt;
    // Free space open to unprivileged users: available blocks times the fragment size.
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

int BatteryPercent(const std::string& power_supply_dir) {
    DIR* d = ::opendir(power_supply_dir.c_str());
    if (!d)
        return 0;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        // Entries starting with a dot are skipped, including . and ..; sorting then makes the
        // choice of the first battery independent of directory order.
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string dir = power_supply_dir + "/" + name;
        if (FirstLine(dir + "/type") != "Battery")
            continue;
        const std::string capacity = FirstLine(dir + "/capacity");
        // The first entry of type Battery decides: an empty or over-long capacity gives 0 without
        // trying later entries.
        if (capacity.empty() || capacity.size() > 9)
            return 0;
        // atoi reads the leading digits, and the result is held to 0..100.
        return std::clamp(std::atoi(capacity.c_str()), 0, 100);
    }
    return 0;
}

std::string BatteryText(int percent) {
    return Format("Batt:%d%%  ", percent);
}

LevelPair DecodeLevels(uintptr_t levels) {
    const auto one = [](uintptr_t v) {
        // Each level is the low 16 bits of its field, capped at the silence index 79.
        return static_cast<int>(std::min<uintptr_t>(v & 0xFFFF, kSilenceIndex));
    };
    // The high field comes first, so 0x0003000A decodes to 3 and 10.
    return {one(levels >> 16), one(levels)};
}

LevelTarget LevelTargetOf(intptr_t which) {
    // Any value other than 1 or 2, 0 and negatives included, selects the first pair.
    if (which == 2)
        return LevelTarget::kResetFirstPair;
    if (which == 1)
        return LevelTarget::kSecondPair;
    return LevelTarget::kFirstPair;
}

}  // namespace tavo::ui
