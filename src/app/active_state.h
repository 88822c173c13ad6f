#pragma once
// Working values derived from the stored settings: the global sets kept at start and what
// applying a station sets beside the settings record's own active fields.
#include <cstdint>
#include <string>

namespace tavo {

struct GlobalRtpSet {
    uint8_t Upload64Max = 0;
    uint8_t SendPassword = 0;
    uint8_t FilterOnPassword = 0;
    uint8_t iCompatibility = 0;
    uint8_t RequestMode = 0;
    uint8_t RequestBitrateIndex = 0;
    int32_t Jitter10ms = 10;
    int32_t Qos = 0;
    int32_t FlowControl = 0;
    int32_t Ttl = 255;
};

struct GlobalFormat {
    uint8_t iEncoder = 0;
    uint8_t BitrateIndex = 7;
    uint8_t iChannels = 1;
};

// Input selection of the channel modes.
enum class InputSelection : int { kBoth = 0, kLeft = 1, kRight = 2, kSum = 3 };

struct SipAccount {
    std::string server;
    std::string stunServer;
    std::string netInterface;
    std::string user;
    std::string password;
    std::string registrar;
    int32_t localRtpPort = 5004;
};

struct ActiveState {
    GlobalRtpSet globalRtp;
    GlobalFormat globalFormat;
    int32_t stationsFromSettingsFile = 0;
    int32_t inputSampleRate = 48000;
    int32_t outputSampleRate = 48000;
    int32_t waveInputDevice = 0;
    int32_t waveOutputDevice = 0;
    int32_t outputChannels = 2;
    int32_t sampleRate = 48000;  // of the applied station
    std::string stunServer;
    int32_t inputDelayMs = 0;
    int32_t outputDelayMs = 0;
    bool autoAnswer = false;
    bool waitForCall = false;
    SipAccount sip;
    bool captureStereo = false;  // station codec 254
    int32_t waveInChannels = 1;
    InputSelection inputSelection = InputSelection::kBoth;
    int32_t playBytesPerSecond = 0;
    std::string windowTitle = "Tavo Studio";
    std::string eventName;
};

}  // namespace tavo
