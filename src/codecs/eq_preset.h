#pragma once
// The processing preset file (INI text beside the settings file). Its values are held in memory
// only; no processing step applies them.
#include <array>
#include <string>
#include <string_view>

namespace tavo::codecs {

struct EqPresetBand {
    int type = 0;
    int freq = 1000;  // Hz
    double gainDb = 0.0;
    double q = 1.0;
    bool operator==(const EqPresetBand&) const = default;
};

struct EqPresetMode {
    double trimGain = 0.0;
    std::array<EqPresetBand, 7> bands{};
    bool operator==(const EqPresetMode&) const = default;
};

constexpr int kEqPresetModeCount = 21;
// Section names in mode index order.
extern const std::array<const char*, kEqPresetModeCount> kEqPresetModeNames;

struct EqPreset {
    double masterGain = 0.0;
    bool audioOutput = false;  // AudioInputOrOutput: only "Output" selects the output
    bool limiter = true;       // only "Off" turns it off
    int mode = 4;              // index into kEqPresetModeNames, -1 when the name matches none
    std::array<EqPresetMode, kEqPresetModeCount> modes{};
    bool operator==(const EqPreset&) const = default;
};

// Reads the preset file; a missing or unreadable file gives the defaults. Section and key names
// match case-insensitively; the first occurrence of a section or key counts; lines longer than
// 1024 characters are cut there and files beyond 1 MiB are read up to that size.
EqPreset LoadEqPreset(const std::string& path);
// The same on text already in memory.
EqPreset ParseEqPreset(std::string_view text);

}  // namespace tavo::codecs
