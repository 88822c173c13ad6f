/*
 * Derives the engine buffer sizes, rates and fade lengths from the active profile, writing only
 * some fields of the AudioSizes it is given. ComputeAudioSizes applies the rate index, then
 * FramesPerBuffer, which may also lower the caller's bit-rate index. It next applies the per-type
 * frame rules, computes the buffer byte size, and from it derives packet rate, file buffer size
 * and fades before logging.
 */
#include "codecs/audio_sizes.h"

#include <algorithm>

#include "codecs/codec_table.h"
#include "core/log.h"

namespace tavo::codecs {
namespace {

constexpr int kSampleRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 384000};

// Codec frames per engine buffer; with the low-bandwidth option the compressed types pack
// several frames into one buffer and are held to 56 kbit/s.
int FramesPerBuffer(const AudioSizeInputs& in) {
    const int type = in.encoderType;
    // Only types 0 to 5 under the low-bandwidth option pack several frames; everything else uses
    // one.
    if (!in.lowBandwidth || type < 0 || type > 5)
        return 1;
    int index = in.bitrateIndex ? *in.bitrateIndex : 0;
    int32_t rate =
        UsesMp2Table(type)
            ? kMp2Bitrates[std::clamp(index, 0, static_cast<int>(kMp2Bitrates.size()) - 1)]
            : AacTableBitrate(index);
    if (rate > 56000) {
        rate = 56000;
        // Capping also rewrites the caller's profile index to 2 when one is given.
        if (in.bitrateIndex)
            *in.bitrateIndex = 2;
    }
    // At 56000, type 2 packs 3 frames and type 4 packs 2; other rates give 2.
    const bool upToLc = type <= 2;
    if (rate == 32000 || rate == 48000)
        return upToLc ? 2 : 1;
    if (rate == 56000)
        return upToLc ? 3 : 2;
    return 2;
}

bool NeverRounded(int type) {
    return type == 18 || type == 19 || type == 20 || type == 23 || type == 24;
}

}  // namespace

int SampleRateForIndex(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kSampleRates)))
        return 0;
    return kSampleRates[index];
}

void ComputeAudioSizes(const AudioSizeInputs& in, AudioSizes& s) {
    if (int rate = SampleRateForIndex(in.sampleRateIndex); rate != 0) {
        s.inputRate = rate;
        s.outputRate = rate;
    }
    const int n = FramesPerBuffer(in);
    s.framesPerBuffer = n;

    s.networkRate = in.profileRate > 0 ? in.profileRate : s.inputRate;
    const FrameRules rules =
        FrameRulesFor(in.encoderType, in.streamChannels, in.protocol, in.asio, in.mp2FrameSize);
    if (rules.frameSize > 0)
        s.Convert_WSIZE = rules.frameSize;
    if (rules.networkFixed48k)
        s.networkRate = 48000;
    else if (rules.networkFromInput)
        s.networkRate = s.inputRate;
    if (rules.receiveFrame == 0)
        s.receiveFrame = s.Convert_WSIZE;
    else if (rules.receiveFrame > 0)
        s.receiveFrame = rules.receiveFrame;

    const int f = s.Convert_WSIZE;
    const int c = in.streamChannels;
    int size;
    if (s.inputRate == 8000 || s.inputRate == 16000) {
        size = f * n * 4 * c;
    } else {
        if (s.inputRate == 44100 && s.networkRate != 44100)
            size = (f * n * 441 / 480 + 15) * c * 4;
        else
            size = f * n * 4 * c;
        if (!NeverRounded(in.encoderType) && size % 256 != 0)
            size = (size / 256 + 1) * 256;
    }
    s.WAVEDATABUFFERSIZE = size;

    // Integer division: 48000 / 1152 gives 41.
    s.packetsPerSecond = f * n > 0 ? s.networkRate / (f * n) : 0;
    s.bytesPerSecond = c * s.inputRate * 4;
    s.WAVEFILEDATABUFFERSIZE = (in.fileBits / 8) * (size / 4) * in.fileChannels;

    // Fade lengths in engine buffers: ms x rate / (ms of audio in one buffer x rate).
    const int64_t bufferUnit = c > 0 ? static_cast<int64_t>(size / 4) * 1000 / c : 0;
    auto buffers = [&](int ms) {
        return bufferUnit > 0
                   ? static_cast<int>(static_cast<int64_t>(ms) * s.inputRate / bufferUnit)
                   : 0;
    };
    s.fadeInBuffers = buffers(in.fadeInMs);
    s.fadeOutBuffers = buffers(in.fadeOutMs);

    Log("iEncoder=%d,Convert_WSIZE=%d,WAVEDATABUFFERSIZE=%d", in.encoderType, s.Convert_WSIZE,
        s.WAVEDATABUFFERSIZE);
}

}  // namespace tavo::codecs
