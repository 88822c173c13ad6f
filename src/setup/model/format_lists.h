#pragma once
// The format lists of the "New Project" and "Stations1" pages: output formats with their
// stored identifiers, bit rates, channel values and sample rates, and when each list shows.
#include <cstdint>
#include <span>
#include <vector>

namespace tavo::setup {

// Stored codec values of a station that are no codec of their own.
constexpr int kCodecFollowInput = 254;
constexpr int kCodecNewProject = 255;

struct ListItem {
    const char* text;
    int32_t value;
};

// "Output format" of the "New Project" page (iEncoder).
std::span<const ListItem> ProjectFormats();
// "Output format" of a station for its protocol (Codec): the streaming-server kinds list
// fewer formats.
std::span<const ListItem> StationFormats(int32_t protocol);
// "Mono" 1, "Stereo" 2, "Mono, left" 5, "Mono, right" 9, "Mono, left+right" 13,
// "Stereo, left only" 18, "Stereo, right only" 22.
std::span<const ListItem> ChannelValues();

bool IsStreamingServer(int32_t protocol);
// Codecs whose bit-rate index counts in the MP2 list (32 kbit/s at entry 0); the AAC family
// counts in the AAC list (16 kbit/s at entry 0).
bool UsesMp2List(int codec);

// The bit rates (kbit/s) a bit-rate list offers. stationPage: the "Stations1" rules (AAC-HEv2
// up to 80 kbit/s, the MP2 list by channel value); channels is the stored channel value.
std::vector<int> BitrateChoices(int codec, int channels, bool upload64Max, int32_t protocol,
                                bool stationPage);
// The bit-rate list is hidden for these codecs.
bool BitrateListHidden(int codec, bool stationPage);
// A codec change keeps the bit rate: the index moves by 3 between the two lists, and one
// that falls below 0 becomes 0.
int RebaseBitrateIndex(int oldCodec, int newCodec, int index);

// The channel list of a station is hidden for G.711, G.722, "Follow input" and "New project".
bool ChannelListHidden(int codec);
// The channel value a codec choice stores: 1 for G.711 and G.722, 2 for AAC-HEv2 and HQ SBR,
// else the value chosen.
int ChannelsForCodec(int codec, int chosen);

// "Sample rate:" of a station: 48000 only for Opus, else 44100 and 48000.
std::vector<int32_t> SampleRateChoices(int codec);
// The rate a codec choice stores: 48000 for Opus, else the rate chosen.
int32_t SampleRateForCodec(int codec, int32_t chosen);
bool SampleRateListHidden(int codec);

}  // namespace tavo::setup
