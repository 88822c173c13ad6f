/*
 * Builds the format, bit-rate, channel and sample-rate lists of the setup pages and the rules for
 * when each list shows. CountIn and CodecsIn fill the format lists as compile-time arrays from
 * codecs::kCodecs. A codec joins a list only through its setupLists bits and is placed by its
 * setupOrder. Joined puts two fixed entries ahead of the station list. Bit-rate choices are slices
 * of two fixed tables, and RebaseBitrateIndex moves a stored index between them so the rate stays
 * the same when the codec changes.
 */
#include "setup/model/format_lists.h"

#include <algorithm>
#include <array>

#include "codecs/codec_table.h"
#include "core/station_kind.h"

namespace tavo::setup {
namespace {

// The format lists come from the codec table: the types a list shows, in the table's list
// order, under their configuration names.
constexpr size_t CountIn(unsigned list) {
    // Runs at compile time, so the count can size the array that CodecsIn fills.
    size_t n = 0;
    for (const codecs::CodecInfo& c : codecs::kCodecs)
        if (c.setupLists & list)
            ++n;
    return n;
}

template <unsigned List>
constexpr std::array<ListItem, CountIn(List)> CodecsIn() {
    std::array<ListItem, CountIn(List)> out{};
    size_t n = 0;
    // Scans the whole table once per order value, so entries come out sorted by setupOrder, and
    // codecs sharing an order keep the table's sequence.
    for (int order = 0; order <= codecs::kLastSetupOrder; ++order)
        for (const codecs::CodecInfo& c : codecs::kCodecs)
            if ((c.setupLists & List) && c.setupOrder == order)
                out[n++] = {c.configName, c.type};
    return out;
}

// Concatenates two arrays at compile time: a's entries first, then b's.
template <size_t A, size_t B>
constexpr std::array<ListItem, A + B> Joined(const std::array<ListItem, A>& a,
                                             const std::array<ListItem, B>& b) {
    std::array<ListItem, A + B> out{};
    for (size_t i = 0; i < A; ++i) out[i] = a[i];
    for (size_t i = 0; i < B; ++i) out[A + i] = b[i];
    return out;
}

constexpr auto kProjectFormats = CodecsIn<codecs::kInProjectList>();

constexpr auto kStreamingFormats = CodecsIn<codecs::kInStreamingList>();

// A station may also follow the input or take the new project's format.
constexpr auto kStationFormats =
    Joined(std::array<ListItem, 2>{{{"Follow input", kCodecFollowInput},
                                    {"New project", kCodecNewProject}}},
           CodecsIn<codecs::kInStationList>());

constexpr ListItem kChannelValues[] = {
    {"Mono", 1},
    {"Stereo", 2},
    {"Mono, left", 5},
    {"Mono, right", 9},
    {"Mono, left+right", 13},
    {"Stereo, left only", 18},
    {"Stereo, right only", 22},
};

constexpr std::array<int, 14> kMp2Kbps = {32,  48,  56,  64,  80,  96,  112,
                                          128, 160, 192, 224, 256, 320, 384};
constexpr std::array<int, 15> kAacKbps = {16, 20,  24,  32,  48,  56,  64, 80,
                                          96, 112, 128, 160, 192, 224, 256};
constexpr int kListOffset = 3;  // 32 kbit/s: entry 0 of the MP2 list, entry 3 of the AAC list

// The codecs that SampleRateChoices and SampleRateForCodec fix at 48000 Hz.
bool IsOpus(int codec) {
    return codec >= 18 && codec <= 20;
}

}  // namespace

std::span<const ListItem> ProjectFormats() {
    return kProjectFormats;
}

std::span<const ListItem> StationFormats(int32_t protocol) {
    if (IsStreamingServer(protocol))
        return kStreamingFormats;
    return kStationFormats;
}

std::span<const ListItem> ChannelValues() {
    return kChannelValues;
}

bool IsStreamingServer(int32_t protocol) {
    const StationKindInfo* kind = FindStationKind(protocol);
    return kind && kind->transport == KindTransport::Streaming;
}

bool UsesMp2List(int codec) {
    return codecs::UsesMp2Table(codec);
}

std::vector<int> BitrateChoices(int codec, int channels, bool upload64Max, int32_t protocol,
                                bool stationPage) {
    std::vector<int> list;
    if (UsesMp2List(codec)) {
        // The 384 kbit/s end of the list is for the stereo channel values only.
        const size_t n = stationPage && channels % 2 == 0 ? 14 : 12;
        list.assign(kMp2Kbps.begin(), kMp2Kbps.begin() + n);
    } else if (stationPage && codec == 4) {
        list.assign(kAacKbps.begin(), kAacKbps.begin() + 8);  // AAC-HEv2: 16 to 80
    } else {
        list.assign(kAacKbps.begin(), kAacKbps.end());
    }
    // The upload limit keeps only the first 3 entries of the MP2 list or the first 6 of the AAC
    // list, and it never applies to streaming-server protocols.
    if (upload64Max && !IsStreamingServer(protocol))
        list.resize(std::min<size_t>(list.size(), UsesMp2List(codec) ? 3 : 6));
    return list;
}

bool BitrateListHidden(int codec, bool stationPage) {
    // kCodecFollowInput and kCodecNewProject hide the list only on the station page, the one place
    // they are offered as formats.
    if (stationPage)
        return codec == kCodecFollowInput || codec == kCodecNewProject || codec == 21 ||
               codec == 17 || codec == 16 || codec == 6 || (codec >= 7 && codec <= 12);
    return (codec >= 6 && codec <= 12) || codec == 16 || codec == 17;
}

// Example: MP2 index 0 (32 kbit/s) moving to an AAC codec becomes 3, which is 32 kbit/s there too.
// AAC index 1 (20 kbit/s) moving to MP2 gives -2, which is clamped to 0. Between two codecs of the
// same list the index is unchanged.
int RebaseBitrateIndex(int oldCodec, int newCodec, int index) {
    const bool from = UsesMp2List(oldCodec);
    const bool to = UsesMp2List(newCodec);
    if (from && !to)
        index += kListOffset;
    else if (!from && to)
        index -= kListOffset;
    return std::max(index, 0);
}

bool ChannelListHidden(int codec) {
    return codec == 7 || codec == 8 || codec == 9 || codec == kCodecFollowInput ||
           codec == kCodecNewProject;
}

int ChannelsForCodec(int codec, int chosen) {
    if (codec == 7 || codec == 8 || codec == 9)
        return 1;
    if (codec == 4 || codec == 5)
        return 2;
    return chosen;
}

std::vector<int32_t> SampleRateChoices(int codec) {
    if (IsOpus(codec))
        return {48000};
    return {44100, 48000};
}

int32_t SampleRateForCodec(int codec, int32_t chosen) {
    return IsOpus(codec) ? 48000 : chosen;
}

// Hidden in exactly the cases where the station page hides the bit-rate list.
bool SampleRateListHidden(int codec) {
    return BitrateListHidden(codec, true);
}

}  // namespace tavo::setup
