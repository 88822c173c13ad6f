/*
 * Checks an MP2 file's first frame header field by field against the running stream, and sizes a
 * frame from its header through the codec library.
 */
#include "recording/mp2_check.h"

#include "codecs/mp2_codec.h"

namespace tavo::recording {
namespace {

// Sampling-frequency bits of a rate: MPEG-1 44.1/48/32 kHz, MPEG-2 22.05/24/16 kHz.
int RateBits(int rate) {
    switch (rate) {
        case 44100:
        case 22050:
            return 0;
        case 48000:
        case 24000:
            return 1;
        case 32000:
        case 16000:
            return 2;
        default:
            return 3;
    }
}

}  // namespace

const char* CheckMp2Header(const uint8_t h[4], const Mp2Stream& s) {
    // w1 and w2 are the header word's second and third bytes, lining up with header bytes 1 and 2.
    const uint8_t w1 = static_cast<uint8_t>(s.headerWord >> 8);
    const uint8_t w2 = static_cast<uint8_t>(s.headerWord >> 16);
    // Masking with 0xFE compares sync, version and layer, leaving the protection bit to the next
    // check.
    if (h[0] != 0xFF || (h[1] & 0xFE) != (w1 & 0xFE))
        return "No mp2 file";
    if ((h[1] & 0x01) == 0)
        return "CRC-check is On.\nNot supported.";
    if ((h[2] >> 4) != (w2 >> 4))
        return "Wrong bitrate.";
    if (((h[2] >> 2) & 3) != RateBits(s.sampleRate))
        return "Wrong sample-rate.";
    // Mode 3 is single channel; any other mode must go with a two-channel stream.
    const bool single = (h[3] >> 6) == 3;
    if (single != (s.channels != 2))
        return "Wrong number of channels";
    return nullptr;
}

int Mp2FrameBytesOf(const uint8_t header[4]) {
    const codecs::Mp2Header h = codecs::ParseMp2Header(header);
    // The 0x06 mask keeps only Layer II, and bit rate indexes 0 and 15 are refused before the
    // lookup shifts the index down by one.
    if (!h.valid || (header[1] & 0x06) != 0x04 || h.bitrateIndex < 1 || h.bitrateIndex > 14)
        return 0;
    return codecs::Mp2FrameBytes(h, codecs::Mp2Bitrate(h.bitrateIndex - 1, h.sampleRate));
}

}  // namespace tavo::recording
