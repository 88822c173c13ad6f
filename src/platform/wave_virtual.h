#pragma once
// Virtual wave devices: "null", "tone:FREQ", "file:PATH.wav", each optionally behind "fast:".
#include <memory>
#include <string>

#include "platform/wave_device.h"

namespace tavo::platform {

struct VirtualDeviceSpec {
    enum class Kind { kNull, kTone, kFile };
    Kind kind = Kind::kNull;
    // No clock: every queued buffer completes as soon as the I/O thread takes it.
    bool fast = false;
    std::string argument;  // FREQ text of tone:, PATH of file:
};

// True when the name is a virtual device (recognised by its prefix alone; a bad argument is
// reported when the device is opened).
bool ParseVirtualDeviceName(const std::string& name, VirtualDeviceSpec* spec);

// Capture: null gives silence; tone gives a sine at -6 dBFS in every channel (a frequency that
// does not parse opens as MMSYSERR_BADDEVICEID, one at or above half the rate as
// WAVERR_BADFORMAT); file reads a 16-bit PCM WAV of the opened rate and channels once, then
// gives silence (missing file: MMSYSERR_BADDEVICEID, other rate, channels or sample size:
// WAVERR_BADFORMAT, malformed: MMSYSERR_ERROR, with the reason in the log).
std::unique_ptr<WaveIn> CreateVirtualWaveIn(const VirtualDeviceSpec& spec);
// Playback: null and tone discard; file writes a 16-bit PCM WAV, sizes fixed up on Close
// (file that can not be created: MMSYSERR_BADDEVICEID when its folder is missing, else
// MMSYSERR_ERROR).
std::unique_ptr<WaveOut> CreateVirtualWaveOut(const VirtualDeviceSpec& spec);

// The value of the generated tone's peak: -6 dBFS of 16-bit full scale.
constexpr double kToneAmplitude = 32767.0 * 0.50118723362727224;

}  // namespace tavo::platform
