#pragma once
// The audio I/O chooser's lists without Qt: which items each list holds (wave devices, or the
// driver host's channels in pairs), which one is selected, and what "Ok" stores.
#include <string>
#include <vector>

#include "core/settings.h"

namespace tavo::ui {

// One list item: its text and its parameter (device number, or channel pair number).
struct AudioIoItem {
    std::string text;
    int param = 0;
    std::string detail;  // what a person reads about it (tooltip); may be empty
    bool operator==(const AudioIoItem&) const = default;
};

struct AudioDevice {
    std::string name;         // what the device is opened and saved by
    std::string description;  // what a person reads
};

// Where the lists come from: the wave devices, or the channels of the driver host.
class AudioDeviceSource {
  public:
    virtual ~AudioDeviceSource() = default;
    virtual std::vector<AudioDevice> CaptureDevices() = 0;
    virtual std::vector<AudioDevice> PlaybackDevices() = 0;
    // Channel names of the driver `driverName`; false when it can not be reached.
    virtual bool DriverChannels(const std::string& driverName, std::vector<std::string>& inputs,
                                std::vector<std::string>& outputs) = 0;
};

// Channel names are shown with at most this many characters, and a saved pair name matches
// an item on this many.
constexpr size_t kChannelNameChars = 32;
constexpr size_t kPairMatchChars = 30;
// Saved device names hold at most this many bytes.
constexpr size_t kDeviceNameBytes = 255;

// Wave devices: the text is the device name, the parameter its number.
std::vector<AudioIoItem> WaveDeviceItems(const std::vector<AudioDevice>& devices);
// Channels 0 and 1, 2 and 3, ...: "%s , %s" with the pair number; a last channel without a
// partner stands alone (the driver host then runs it as one channel).
std::vector<AudioIoItem> ChannelPairItems(const std::vector<std::string>& channels);

// Sorted by text, letter case ignored (stable).
void SortAudioIoItems(std::vector<AudioIoItem>& items);

// The item to show selected for a saved name, -1 for none. Pairs: the saved name equals the
// text in its first 30 characters. Devices: the text begins with the saved name, a text equal
// to it preferred (so "default" does not pick "default:CARD=...").
int SelectedAudioIoItem(const std::vector<AudioIoItem>& items, const std::string& savedName,
                        bool channelPairs);

// "Ok" with the chosen items (nullptr where nothing is selected: that side keeps its values).
void StoreAudioIoChoice(Settings& settings, const AudioIoItem* input, const AudioIoItem* output);

}  // namespace tavo::ui
