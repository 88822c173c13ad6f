#pragma once
// ALSA PCM devices behind WaveIn / WaveOut: S16_LE interleaved at the format's channels and
// rate, one I/O thread per open device, one queued buffer at a time (period = buffer length).
#include <memory>
#include <string>
#include <vector>

#include "platform/wave_device.h"

namespace tavo::platform {

// PCM devices from the ALSA configuration's hints, "default" first.
std::vector<WaveDeviceInfo> EnumerateAlsaDevices(bool capture);

// Opens the device numbered in the enumerated list (kWaveMapper: "default").
std::unique_ptr<WaveIn> CreateAlsaWaveIn();
std::unique_ptr<WaveOut> CreateAlsaWaveOut();

// Result code for a negative errno from snd_pcm_open: missing device MMSYSERR_BADDEVICEID,
// busy MMSYSERR_ALLOCATED, no memory MMSYSERR_NOMEM, else MMSYSERR_ERROR.
int MapAlsaOpenError(int err);
// Result code for a negative errno while setting the hardware parameters: a refused value is
// WAVERR_BADFORMAT; busy, missing and memory errors as for open.
int MapAlsaFormatError(int err);

}  // namespace tavo::platform
