#pragma once
// Sample rates carried in the payload headers and the "TA" format extension of the RTP kinds:
// shared by the incoming-stream format detection and the SRT framing of RTP payloads.
#include <cstdint>

namespace tavo::net {

// MPEG-4 sampling-frequency index of an ADTS header; the indexes 13 to 15 are reserved and
// each caller decides what they mean.
inline constexpr int kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};

constexpr int AdtsRate(int index, int reserved) {
    return index >= 0 && index < 13 ? kAdtsRates[index] : reserved;
}

// Rate of the payload-type-22 header byte's rate code.
constexpr int Pt22Rate(int code) {
    switch (code) {
        case 0:
            return 44100;
        case 2:
            return 88200;
        case 3:
            return 96000;
        case 4:
            return 176400;
        case 5:
            return 192000;
        case 6:
            return 384000;
        default:
            return 48000;
    }
}

// Rate code of the "TA" format extension; `otherwise` for codes it does not define.
constexpr int TaRate(int code, int otherwise) {
    switch (code) {
        case 0:
            return 44100;
        case 1:
            return 48000;
        case 2:
            return 88200;
        case 3:
            return 96000;
        default:
            return otherwise;
    }
}

// Sample rate of an MPEG audio frame header (`b` at its sync byte); 0 for the reserved code.
constexpr int MpegAudioRate(const uint8_t* b) {
    constexpr int kMpeg1[4] = {44100, 48000, 32000, 0};
    constexpr int kLowSampling[4] = {22050, 24000, 16000, 0};
    const int code = (b[2] >> 2) & 3;
    return (b[1] & 0x08) ? kMpeg1[code] : kLowSampling[code];
}

}  // namespace tavo::net
