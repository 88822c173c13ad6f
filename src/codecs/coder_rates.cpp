/*
 * Sets the active coder's bit-rate index and the values derived from it, using the encoder type
 * and network rate the caller stored in the CoderRates fields beforehand. Both setters read only
 * encoderType, sampleRate and buffersPerSecond, and report their results through the other fields.
 */
#include "codecs/coder_rates.h"

#include <algorithm>

#include "codecs/codec_table.h"
#include "core/log.h"

namespace tavo::codecs {
namespace {

// Layer II, no CRC, mono mode bits preset; 0xF5 marks the MPEG-2 low sampling frequencies.
uint32_t Mp2HeaderWord(int index, int sampleRate) {
    const uint32_t base = sampleRate < 32000 ? 0xC004F5FFu : 0xC004FDFFu;
    // The index plus one goes into bits 20 and up, so index 3 ORs 4 << 20 into the base word.
    return (static_cast<uint32_t>(index + 1) << 20) | base;
}

}  // namespace

void CoderRates::SetBitRate(int index) {
    Log("SetBitRate %d", index);
    if (UsesMp2Table(encoderType)) {
        // An index outside 0 to 11 is ignored without changing any field.
        if (index < 0 || index > 11)
            return;
        bitrateIndex = index;
        bitrate = Mp2TableBitrate(index, sampleRate);
        mp2Header = Mp2HeaderWord(index, sampleRate);
        return;
    }
    bitrateIndex = std::clamp(index, 0, static_cast<int>(kAacBitrates.size()) - 1);
    bitrate = AacTableBitrate(bitrateIndex);
}

bool CoderRates::SetCoderBitRate(int index, bool compressed) {
    Log("SetBitRate %d", index);
    if (compressed) {
        bitrateIndex = std::clamp(index, 0, static_cast<int>(kAacBitrates.size()) - 1);
        bitrate = AacTableBitrate(bitrateIndex);
        return true;
    }
    // sampleRate must be positive because it divides the frame size below.
    if (index < 0 || index > 13 || sampleRate <= 0)
        return false;
    bitrateIndex = index;
    bitrate = Mp2TableBitrate(index, sampleRate);
    // At 128000 bit/s and 48000 Hz this gives 128000 × 1152 / 48000 / 8 = 384 bytes, and 41
    // buffers per second give 128000 / 328 = 390 coded bytes per buffer.
    mp2FrameBytes = static_cast<int>(static_cast<int64_t>(bitrate) * 1152 / sampleRate / 8);
    Log("mp2framenrbyte@SetCoderBitRate=%d", mp2FrameBytes);
    codedBytesPerBuffer = buffersPerSecond > 0 ? bitrate / (buffersPerSecond * 8) : 0;
    mp2Header = Mp2HeaderWord(index, sampleRate);
    return true;
}

}  // namespace tavo::codecs
