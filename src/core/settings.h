#pragma once
// The settings record shared by the codec and the configuration program, its station table,
// and the run-state record. Member initialisers are the values before any file is read.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavo {

constexpr int kMaxStations = 1000;

// Date and time of a station's last use, in the order the run-state file and the clock give it.
struct StationTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
    bool operator==(const StationTime&) const = default;
};

// An empty station is all zeros: that is what clearing the table gives.
struct Station {
    std::string Name;
    std::string Server;
    std::string Failover;
    std::string User;
    std::string Password;
    std::string Mount;
    std::string Description;
    std::string StunServer;
    int32_t Protocol = 0;
    uint8_t UseGlobalRtp = 0;
    uint8_t Upload64Max = 0;
    uint8_t SendPassword = 0;
    uint8_t FilterOnPassword = 0;
    int32_t Jitter10ms = 0;
    uint8_t Compatibility = 0;
    uint8_t RequestMode = 0;
    uint8_t RequestBitrateIndex = 0;
    uint8_t BitrateIndex = 0;
    uint8_t Codec = 0;
    uint8_t Channels = 0;
    StationTime LastUsed;
    int32_t Qos = 0;
    int32_t FlowControl = 0;
    int32_t ExtraDelayMs = 0;
    int32_t Ttl = 0;
    int32_t SampleRate = 0;
    int32_t RtpPort = 0;
    bool operator==(const Station&) const = default;
};

struct EqBand {
    uint16_t frequency = 0;  // Hz
    int16_t gain = 0;        // tenths of a dB
    uint16_t quality = 0;    // tenths
    int32_t on = 0;
    bool operator==(const EqBand&) const = default;
};

// High, mid, low.
using EqBandSet = std::array<EqBand, 3>;

struct EqProfile {
    EqBandSet bands{};
    int32_t enabled = 0;
    std::string name;
    int16_t overallGain = 0;  // whole dB
    bool operator==(const EqProfile&) const = default;
};

// Entries of the settings file that nothing uses. Held so that a file is written back with
// the same bytes; named after their entry number in the file.
struct SettingsReserved {
    struct Entry17 {
        std::string text1;
        int32_t value = 0;
        std::string text2;
        std::string text3;
        bool operator==(const Entry17&) const = default;
    };
    uint8_t entry1 = 0;
    uint8_t entry2 = 0;
    std::array<std::string, 4> entry3;
    uint8_t entry4 = 0;
    std::array<uint8_t, 8> entry5{};
    uint8_t recordAsWave = 0;  // entry 6; gives RecordExtension in version-2 files
    std::array<uint8_t, 2> entry8{};
    uint8_t entry11 = 0;
    std::string entry12;
    std::string entry15;
    int32_t entry16Value = 0;
    std::array<std::string, 2> entry16Texts;
    std::array<Entry17, 5> entry17;
    std::array<std::string, 5> entry18Texts;
    std::string entry18Shared;  // stored five times, the last one read wins
    int32_t entry20 = 0;
    std::array<uint8_t, 3> entry22{};
    std::string entry23;
    uint8_t entry24 = 0;
    int32_t entry25 = 8000;
    uint8_t entry52 = 0;
    uint8_t entry55 = 0;
    int32_t entry56 = 0;
    uint8_t entry57 = 0;
    uint8_t entry60 = 1;
    uint8_t entry63 = 0;
    int32_t entry78 = 48;
    std::array<uint8_t, 128> entry82{};
    bool operator==(const SettingsReserved&) const = default;
};

inline EqBandSet DefaultEqBands() {
    return {EqBand{5000, 0, 20, 0}, EqBand{1000, 0, 20, 0}, EqBand{250, 0, 20, 0}};
}

struct Settings {
    // Active connection values (those of the applied station).
    std::string Server;
    std::string User;
    std::string Password;
    std::string Mount;
    std::string Description;
    std::string Failover;
    uint8_t Protocol = 32;
    uint8_t iEncoder = 0;
    uint8_t BitrateIndex = 7;
    uint8_t iChannels = 1;
    int32_t Jitter10ms = 10;
    uint8_t Upload64Max = 0;
    uint8_t SendPassword = 0;
    uint8_t FilterOnPassword = 0;
    uint8_t iCompatibility = 0;
    uint8_t RequestMode = 0;
    uint8_t RequestBitrateIndex = 0;
    int32_t Qos = 0;
    int32_t FlowControl = 0;
    int32_t Ttl = 255;
    int32_t RtpPort = 5004;

    // Stations.
    int32_t StationCount = 0;
    int32_t SelectedStation = 0;
    std::vector<Station> Stations = std::vector<Station>(kMaxStations);

    // SIP and network.
    std::string SipUser;
    std::string SipPassword;
    std::string SipServer;
    uint8_t PlayFileOnAutoAnswer = 0;
    std::string StationFileUrl;
    std::string NetInterface;
    int32_t ServerTimeoutSec = 1;

    // Audio devices.
    int32_t InputDevice = 0;
    int32_t OutputDevice = 0;
    std::string InputDeviceName;
    std::string OutputDeviceName;
    int32_t iUseASIO = 0;
    std::string AsioDriverName;
    uint8_t AllowAudioIoChange = 0;
    uint8_t SampleRateIndex = 1;
    int32_t AudioBufferMs = 100;
    uint8_t ForceMonoOutput = 2;
    uint8_t MinimizeCrossTalk = 0;
    int32_t MeasuredInputRate = 48000;
    int32_t MeasuredOutputRate = 48000;
    uint8_t CompensateInput = 0;
    uint8_t CompensateOutput = 0;
    uint8_t Legacy48k = 1;

    // Equaliser.
    EqBandSet EqBands = DefaultEqBands();
    int32_t EqEnabled = 0;
    int16_t OverallGain = 0;
    std::array<EqProfile, 5> EqProfiles{};
    std::string SelectedEqProfile;
    uint8_t AllowEqProfileSelection = 0;

    // Main window.
    uint8_t DigitalGainKnob = 0;
    uint8_t OutputVolumeKnob = 0;
    uint8_t ButtonGuard = 0;
    int32_t ShowMaxRecordTime = 0;
    int32_t ShowBattery = 0;
    uint8_t ShowStatus = 1;
    uint8_t HideMenuBar = 0;
    uint8_t ProfileAsTitle = 1;
    uint8_t ServerView = 0;
    std::string ServerViewFolder;
    uint8_t GoLiveAtStart = 0;
    uint8_t AllowMultipleInstances = 0;
    int32_t LogLevel = 0;

    // Recording and playing.
    std::string RecordBaseName;
    uint8_t RecordFormat = 1;
    uint8_t ProjectMode = 1;
    uint8_t FadeType = 0;
    int32_t MicFadeInMs = 1000;
    int32_t MicFadeOutMs = 1000;
    std::string TemplateText;
    int32_t UseTemplateText = 0;
    std::string RecordExtension;
    uint8_t SpdifCardMode = 0;

    // Alarms and fallback recording.
    int32_t NoAudioLevel = 170;
    int32_t NoAudioPeriodSec = 5;
    int32_t RestoredPeriodSec = 6;
    int32_t FastRepeatSec = 1;
    int32_t FastRepeatCount = 10;
    int32_t SlowRepeatMin = 15;
    uint8_t FifoOn = 0;
    int32_t FifoRepeatHours = 1;
    int32_t FifoDelayMin = 0;

    // Serial metadata port.
    int32_t ComPort = 0;
    int32_t ComBaudRate = 4800;
    int32_t ComStopBits = 1;
    uint8_t ComParity = 0;
    int32_t ComDataBits = 8;

    SettingsReserved reserved;

    bool operator==(const Settings&) const = default;
};

// Position and size of a chooser window; left -1 means not yet placed.
struct ChooserRect {
    int32_t left = -1;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const ChooserRect&) const = default;
};

// What changes while the codec runs ("vemo2set.dat"). SelectedStation, SelectedEqProfile, the
// audio I/O choice and the station last-use times live in the settings record.
struct RunState {
    uint8_t DeviceInputGain = 0;
    uint8_t DeviceOutputVolume = 0;
    int32_t DigitalGain = 20;
    int32_t OutputVolume = 20;
    uint8_t reserved = 0;
    std::string CurrentFile;
    uint8_t StatusWindowOpen = 1;
    ChooserRect StationChooserRect;
    int32_t StationChooserFlags = 2;
    ChooserRect ClipChooserRect;
    std::string PublicAddress;
    ChooserRect AudioIoChooserRect;
    std::string LastRecordBaseName;
    bool operator==(const RunState&) const = default;
};

}  // namespace tavo
