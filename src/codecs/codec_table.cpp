/*
 * Answers the per-type codec questions of the rest of the program from the kCodecs rows and the
 * fixed bit-rate tables: names, table bit rates, allowed bit-rate lists, main-window rates, table
 * positions and frame rules, each picked by a lookup or a switch on the encoder type. BuildFull
 * fills a capability record for every type, and Build then narrows that array for each profile.
 * CodecCapsFor builds the five profile arrays once and hands out references to them. Apart from
 * those arrays, no function here keeps state between calls.
 */
#include "codecs/codec_table.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "codecs/adapter.h"

namespace tavo::codecs {
namespace {

// Zeroing first and copying at most 15 characters always leaves a terminator, so a longer text is
// cut to its first 15 characters.
void SetText(char (&field)[16], const char* text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

// Zeroing first makes 0 the end marker after the copied values, so an empty list yields a field
// with no entries at all.
void SetList(int32_t (&field)[32], std::initializer_list<int32_t> values) {
    std::fill(std::begin(field), std::end(field), 0);
    std::copy(values.begin(), values.end(), field);
}

// The six rates shared by types 11, 12 and 21 in the full profile.
constexpr std::initializer_list<int32_t> kSixRates = {44100, 48000, 88200, 96000, 176400, 192000};

// The profiles differ only in which rows Build relabels "NI" and which channel and rate lists it
// trims.
enum class Profile { kFull, kDefault, kTelephone, kNarrow };

CodecCapsArray BuildFull() {
    CodecCapsArray caps{};
    for (int t = 0; t < kEncoderTypeCount; ++t) {
        // Each of the 27 rows starts zeroed, so reserved stays 0, and both texts get the
        // capability name, which serves as the default label.
        std::memset(&caps[t], 0, sizeof(CodecCaps));
        SetText(caps[t].name, kCodecs[t].capabilityName);
        SetText(caps[t].label, kCodecs[t].capabilityName);
    }
    // A null label keeps the capability name set above as the label; channels and rates are always
    // replaced, even by an empty list.
    auto set = [&](int t, const char* label, std::initializer_list<int32_t> channels,
                   std::initializer_list<int32_t> rates) {
        if (label)
            SetText(caps[t].label, label);
        SetList(caps[t].channels, channels);
        SetList(caps[t].rates, rates);
    };
    set(0, "MP2", {1, 2}, {16000, 24000, 32000, 44100, 48000});
    set(1, "NI", {}, {44100, 48000});
    set(2, "AAC-LC", {1, 2}, {44100, 48000});
    set(3, "AAC-HE", {1, 2}, {44100, 48000});
    set(4, "AAC-HEv2", {2}, {44100, 48000});
    // These rows end with label "NI" and no channels or rates, so they are neither offered nor
    // usable.
    for (int t : {5, 6, 13, 14, 15}) set(t, "NI", {}, {});
    set(7, nullptr, {1}, {48000});
    set(8, nullptr, {1}, {48000});
    set(9, nullptr, {1}, {48000});
    set(10, "Linear 16 bit", {1, 2}, {44100, 48000});
    set(11, nullptr, {1, 2}, kSixRates);
    set(12, nullptr, {1, 2}, kSixRates);
    set(16, nullptr, {1}, {48000});
    set(17, "FLAC", {1, 2}, {48000});
    set(18, nullptr, {1}, {48000});
    set(19, nullptr, {1}, {48000});
    set(20, nullptr, {1, 2}, {48000});
    set(21, "Linear 24 bit", {1, 2}, kSixRates);
    set(22, "AAC", {1, 2}, {44100, 48000});
    set(23, nullptr, {1, 2}, {44100, 48000});
    set(24, nullptr, {1, 2}, {44100, 48000});
    // Follow caller takes the caller's channels and rate; "No encoding" offers none.
    set(25, "Follow caller", {-1}, {-1});
    set(26, "No encoding", {}, {});
    return caps;
}

// Starts from the full array and only narrows it; the full profile returns it untouched.
CodecCapsArray Build(Profile profile) {
    CodecCapsArray caps = BuildFull();
    if (profile == Profile::kFull)
        return caps;
    auto notOffered = [&](int t) { SetText(caps[t].label, "NI"); };
    auto noChannels = [&](int t) { SetList(caps[t].channels, {}); };
    // MP2 is kept for decoding at the MPEG-1 rates but not offered.
    notOffered(0);
    SetList(caps[0].rates, {32000, 44100, 48000});
    notOffered(1);
    notOffered(2);
    // In the narrow profile, row 1 is renamed AAC-LD and every row from 3 to 24 except 9 and 11 is
    // withdrawn. With 0 to 2 already withdrawn, only 9, 11, 25 and 26 keep their labels, and 11's
    // rates drop to 44100 and 48000.
    if (profile == Profile::kNarrow) {
        SetText(caps[1].name, "AAC-LD");
        for (int t = 3; t <= 24; ++t)
            if (t != 9 && t != 11)
                notOffered(t);
        SetList(caps[11].rates, {44100, 48000});
        return caps;
    }
    // The default and telephone profiles withdraw rows 17 to 20 and show type 22 as AAC-LC.
    for (int t : {17, 18, 19, 20}) notOffered(t);
    SetText(caps[22].label, "AAC-LC");
    // The telephone profile also empties the channel lists of 11, 16 and 24 while keeping their
    // labels, and withdraws 12 and 21.
    if (profile == Profile::kTelephone) {
        noChannels(11);
        SetList(caps[11].rates, {44100, 48000});
        notOffered(12);
        noChannels(16);
        notOffered(21);
        noChannels(24);
    }
    return caps;
}

}  // namespace

// An unknown type number gives "" here and in CapabilityName but nullptr from ConfigListName, the
// value that means "not offered" there.
const char* MainWindowName(int type) {
    const CodecInfo* c = FindCodec(type);
    return c ? c->mainWindowName : "";
}
const char* ConfigListName(int type) {
    const CodecInfo* c = FindCodec(type);
    return c ? c->configName : nullptr;
}
const char* CapabilityName(int type) {
    const CodecInfo* c = FindCodec(type);
    return c ? c->capabilityName : "";
}

// Out-of-range indices are clamped rather than rejected: -3 gives 16000, and 20 gives 256000.
int32_t AacTableBitrate(int index) {
    if (index < 0)
        index = 0;
    if (index >= static_cast<int>(kAacBitrates.size()))
        return kAacBitrates.back();
    return kAacBitrates[index];
}

// The sample rate only chooses the table: index 3 gives 32000 at 24000 Hz and 64000 at 48000 Hz,
// while an index outside 0 to 13 gives 0.
int32_t Mp2TableBitrate(int index, int sampleRate) {
    if (index < 0 || index >= static_cast<int>(kMp2Bitrates.size()))
        return 0;
    return sampleRate < 32000 ? kMp2LowBitrates[index] : kMp2Bitrates[index];
}

int32_t TableBitrate(int type, int index, int sampleRate) {
    return UsesMp2Table(type) ? Mp2TableBitrate(index, sampleRate) : AacTableBitrate(index);
}

// The list starts all zeros, so the written entries are always followed by a 0 terminator; the
// longest list has 13 entries in the 16 slots.
BitrateList AllowedBitrates(int type, int channels, int rate) {
    BitrateList list{};
    auto fill = [&](std::initializer_list<int32_t> values) {
        std::copy(values.begin(), values.end(), list.begin());
    };
    // Any channel count other than 2 takes the mono branch of each case.
    const bool stereo = channels == 2;
    switch (type) {
        case 3:
            fill({12000, 14000, 16000, 20000, 24000, 32000, 40000, 48000, 56000, 64000});
            break;
        case 4:
            fill({18000, 24000, 32000, 40000, 48000, 56000, 64000});
            break;
        case 7:
        case 8:
        case 9:
            fill({64000});
            break;
        case 10:
            // The rate is channels × sample rate × 16 bits, so stereo at 48000 gives 1536000.
            list[0] = channels * rate * 16;
            break;
        case 11:
            // Stereo at 48000 gives 48000 × 328 / 32 = 492000, and mono gives 252000.
            list[0] = stereo ? rate * 328 / 32 : rate * 168 / 32;
            break;
        case 12:
            // Stereo at 48000 gives 540000, and mono gives 276000.
            list[0] = stereo ? rate * 360 / 32 : rate * 184 / 32;
            break;
        case 16:
            // The product is formed in 64 bits; a rate of 48000 gives 51200.
            list[0] = static_cast<int32_t>(static_cast<int64_t>(rate) * 512 / 480);
            break;
        case 18:
        case 19:
            fill({16000, 24000, 32000, 40000, 48000, 56000, 64000});
            break;
        case 20:
            if (!stereo)
                fill({16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,
                      160000, 192000});
            else if (rate == 48000)
                fill({64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000,
                      384000});
            else
                fill({64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000});
            break;
        case 21:
            // Stereo at 48000 gives 2 × 48000 × 24 = 2304000.
            list[0] = channels * rate * 24;
            break;
        case 22:
            if (stereo)
                fill({96000, 128000, 192000, 256000, 384000});
            else
                fill({56000, 64000, 80000, 96000, 128000, 192000, 256000});
            break;
        case 23:
            if (stereo)
                fill({76000, 96000, 128000, 192000, 256000, 384000});
            else
                fill({50000, 64000, 80000, 96000, 128000, 192000});
            break;
        case 24:
            if (stereo)
                fill({32000, 40000, 48000, 56000, 64000, 80000, 96000, 128000});
            else
                fill({18000, 24000, 32000, 40000, 48000, 56000, 64000});
            break;
        default:
            // A -1 at position 0 followed by zeros tells the caller that the type's own table
            // applies.
            list[0] = -1;
            break;
    }
    return list;
}

// Types 0 and 1 always read the MP2 table at 48000, never the low-frequency table, so index 7
// shows 128000.
int32_t MainWindowBitrate(int type, int channels, int bitrateIndex) {
    switch (type) {
        case 0:
        case 1:
            return Mp2TableBitrate(bitrateIndex, 48000);
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 13:
        case 14:
        case 15:
            return AacTableBitrate(bitrateIndex);
        case 7:
        case 8:
        case 9:
            return 64000;
        case 10:
        case 11:
        case 12:
            // Stereo gives 1536000.
            return channels * 768000;
        case 16:
            return 256000;
        case 17:
            return channels * 384000;
        case 21:
            return channels * 1152000;
        default:
            return 64000;
    }
}

// Only exact matches count: 50000 is in neither table and gives -1 for every type.
int BitrateIndexFor(int type, int32_t bitrate) {
    auto find = [bitrate](const auto& table) {
        auto it = std::find(table.begin(), table.end(), bitrate);
        return it == table.end() ? -1 : static_cast<int>(it - table.begin());
    };
    if (type == 0)
        return find(kMp2Bitrates);
    if ((type >= 1 && type <= 5) || (type >= 18 && type <= 20))
        return find(kAacBitrates);
    return -1;
}

// All five arrays are built together on the first call and live for the rest of the program, so
// every call returns a reference to one of the same five objects.
const CodecCapsArray& CodecCapsFor(int compatibility) {
    static const CodecCapsArray full = Build(Profile::kFull);
    static const CodecCapsArray defaults = Build(Profile::kDefault);
    static const CodecCapsArray basic = Build(Profile::kDefault);
    static const CodecCapsArray telephone = Build(Profile::kTelephone);
    static const CodecCapsArray narrow = Build(Profile::kNarrow);
    // For example, compatibility 22 gets the narrow array and 3 gets the default one.
    if (compatibility == 1 || (compatibility >= 21 && compatibility <= 24))
        return narrow;
    if (compatibility == 2)
        return telephone;
    if (compatibility == 5)
        return full;
    if (compatibility == 33)
        return basic;
    return defaults;
}

// Fields a case does not set keep their defaults, so type 1 and any unknown type return -1 for
// both the frame size and the receive frame, meaning keep the previous values.
FrameRules FrameRulesFor(int type, int channels, int protocol, bool asio, int mp2FrameSize) {
    FrameRules r;
    const bool stereo = channels == 2;
    // A SIP kind gives types 23 and 24 a frame of 480 instead of 512, and stops types 10 and 21
    // from taking the input rate.
    const bool sip = IsSipKind(protocol);
    switch (type) {
        case 0:
            r.frameSize = mp2FrameSize;
            break;
        case 1:
            break;
        case 2:
            r.frameSize = 1024;
            break;
        case 3:
        case 4:
            r.frameSize = 2048;
            break;
        case 5:
            r.frameSize = 1024;
            break;
        case 6:
            r.frameSize = 512;
            r.receiveFrame = 512;
            break;
        case 7:
        case 8:
            r.frameSize = 960;
            r.networkFixed48k = true;
            r.receiveFrame = 160;
            break;
        case 9:
            r.frameSize = 960;
            r.networkFixed48k = true;
            r.receiveFrame = 320;
            break;
        case 10:
            // Stereo halves the frame here, 256 against 512; types 17 and 21 do the same.
            r.frameSize = stereo ? 256 : 512;
            r.networkFromInput = !sip;
            r.receiveFrame = 0;
            break;
        case 11:
        case 12:
            // ASIO selects 256-sample frames, otherwise 512.
            r.frameSize = asio ? 256 : 512;
            r.networkFromInput = true;
            r.receiveFrame = 0;
            break;
        case 13:
        case 14:
            r.frameSize = 2048;
            break;
        case 15:
            r.frameSize = 1024;
            break;
        case 16:
            r.frameSize = 640;
            r.networkFromInput = true;
            r.receiveFrame = 320;
            break;
        case 17:
            r.frameSize = stereo ? 576 : 1152;
            r.networkFromInput = true;
            r.receiveFrame = 0;
            break;
        case 18:
            r.frameSize = 240;
            r.networkFixed48k = true;
            r.receiveFrame = 480;
            break;
        case 19:
            r.frameSize = 480;
            r.networkFixed48k = true;
            r.receiveFrame = 320;
            break;
        case 20:
            r.frameSize = 960;
            r.networkFixed48k = true;
            r.receiveFrame = 320;
            break;
        case 21:
            r.frameSize = stereo ? 192 : 384;
            r.networkFromInput = !sip;
            r.receiveFrame = 0;
            break;
        case 22:
            r.frameSize = 1024;
            break;
        case 23:
        case 24:
            r.frameSize = sip ? 480 : 512;
            r.networkFixed48k = true;
            r.receiveFrame = 0;
            break;
        default:
            break;
    }
    return r;
}

}  // namespace tavo::codecs
