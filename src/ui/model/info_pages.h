#pragma once
// The information screen's two pages as rows of text: the device page (memory, load, battery,
// audio devices) and the project page (recording folder, format, protocol, time left, EQ).
#include <array>
#include <cstdint>
#include <string>

namespace tavo::ui {

constexpr int kInfoRows = 9;        // rows the screen has
constexpr int kInfoFilledRows = 7;  // rows 0..6 are filled or blanked; 7 and 8 stay unused

struct InfoRow {
    std::string label;
    std::string value;
    bool operator==(const InfoRow&) const = default;
};

struct InfoPage {
    std::string title;
    std::array<InfoRow, kInfoRows> rows;
};

struct DeviceFacts {
    bool server_view = false;
    std::string previous_title;   // kept with `ServerView`
    int64_t free_mb_current = 0;  // drive of the working folder
    int64_t free_mb_recording = -1;
    uint64_t busy_us = 0;  // handling wave buffers since the devices started
    uint64_t idle_us = 0;  // between them
    int battery = 0;
    std::string input_device;  // engine's device name, or `InputDeviceName` when set
    std::string output_device;
};

struct ProjectFacts {
    std::string record_base_name;
    std::string record_folder;
    std::string encoder_label;  // main-window name of `iEncoder`
    int channels = 1;
    int bitrate = 0;  // bit/s
    int protocol = 32;
    int64_t remaining_seconds = 0;
    std::string eq_profile;
    bool eq_enabled = false;
};

// The label of a protocol kind on the project page; empty when the row is left out.
const char* ProtocolLabel(int kind);

InfoPage DevicePage(const DeviceFacts& facts);
InfoPage ProjectPage(const ProjectFacts& facts);

}  // namespace tavo::ui
