#pragma once
// ADTS framing of the raw AAC access units that a SIP call carries (RTP payloads with an
// AU-header section): a take of such a call is a file players read, not a run of payloads.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavo::recording {

constexpr size_t kAdtsHeaderBytes = 7;

struct AdtsParameters {
    int profile = 1;         // object type - 1 of the core coder (0...3)
    int frequencyIndex = 3;  // of the core coder
    int channelConfig = 2;
};

// From the AudioSpecificConfig in hexadecimal. False when the configuration has no ADTS form
// (object types above 4 such as AAC-LD and AAC-ELD, explicit rates, bad text).
bool AdtsFromConfigText(const std::string& hex, AdtsParameters* out);
// The 7-byte header of a frame of auBytes raw bytes; false when the frame is too long for it.
bool BuildAdtsHeader(const AdtsParameters& p, size_t auBytes, uint8_t out[kAdtsHeaderBytes]);

}  // namespace tavo::recording
