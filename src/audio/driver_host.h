#pragma once
// The audio driver host (a JACK server in the role of the original ASIO driver) and the two
// calls it makes into the wave engine. The host moves audio between the server's buffers and
// the engine's buffer records, and hands completed records to the engine from its worker thread.
#include <string>
#include <vector>

#include "platform/wave_device.h"

namespace tavo::audio {

// Implemented by the wave engine: the same two handlers the wave devices drive.
class DriverHostClient {
  public:
    virtual ~DriverHostClient() = default;
    // A capture record holds WAVEDATABUFFERSIZE bytes of 32-bit interleaved samples.
    virtual void WimDataMsg(platform::WaveHeader* header) = 0;
    // A playback record has been played out.
    virtual void WomDoneMsg(platform::WaveHeader* header) = 0;
};

struct DriverInfo {
    std::string name;
    std::string description;
};

}  // namespace tavo::audio
