/*
 * Checks ComputeAudioSizes, which fills an AudioSizes with frame lengths, rates and buffer sizes
 * from an AudioSizeInputs built by the Inputs helper. Fields the call does not set for a type keep
 * their earlier values, so some tests chain calls on one object and others copy a fresh default
 * for each case. Buffer sizes follow the stream channel count at four bytes a sample. When the
 * input rate differs from the network rate, they also follow the frame scaled to the input rate
 * and a round-up to a multiple of 256. The last test sends logging to a temporary file and looks
 * for the line the call writes.
 */
#include <gtest/gtest.h>

#include <string>

#include "codecs/adapter.h"
#include "codecs/audio_sizes.h"
#include "core/log.h"
#include "support/temp_dir.h"

namespace tavo::codecs {
namespace {

// Sets only the type, the sample-rate index, the stream channel count and the protocol. Every
// other field keeps its default, so each test adds only the options it needs.
AudioSizeInputs Inputs(int type, int rateIndex, int channels, int protocol = 32) {
    AudioSizeInputs in;
    in.encoderType = type;
    in.sampleRateIndex = rateIndex;
    in.streamChannels = channels;
    in.protocol = protocol;
    return in;
}

TEST(AudioSizesTest, SampleRateIndex) {
    // Indexes 0 to 6 map to fixed rates, and index 7 gives 0.
    EXPECT_EQ(SampleRateForIndex(0), 44100);
    EXPECT_EQ(SampleRateForIndex(3), 96000);
    EXPECT_EQ(SampleRateForIndex(6), 384000);
    EXPECT_EQ(SampleRateForIndex(7), 0);

    // The rates start at 16 kHz so that the next call can show an index with no rate leaves them
    // alone.
    AudioSizes s;
    s.inputRate = s.outputRate = 16000;
    ComputeAudioSizes(Inputs(kL16, 9, 1), s);  // unknown index keeps the rates
    EXPECT_EQ(s.inputRate, 16000);
    EXPECT_EQ(s.outputRate, 16000);
    // Index 4 sets the input and output rates together, here to 176400.
    ComputeAudioSizes(Inputs(kL16, 4, 1), s);
    EXPECT_EQ(s.inputRate, 176400);
    EXPECT_EQ(s.outputRate, 176400);
}

TEST(AudioSizesTest, WorkedValues) {
    AudioSizes s;
    // MP2 at index 1 (48 kHz), stereo. The frame is 1152 and the buffer is 1152 × 2 channels × 4
    // bytes = 9216. The byte rate is 48000 × 2 × 4 = 384000, and 48000 / 1152 = 41.67 packets a
    // second, truncated to 41.
    ComputeAudioSizes(Inputs(kMp2, 1, 2), s);
    EXPECT_EQ(s.Convert_WSIZE, 1152);
    EXPECT_EQ(s.WAVEDATABUFFERSIZE, 9216);
    EXPECT_EQ(s.packetsPerSecond, 41);
    EXPECT_EQ(s.bytesPerSecond, 384000);

    // AAC-HE, 44.1 kHz input on a 48 kHz profile: (1881 + 15) x 8 = 15168 -> 15360.
    AudioSizeInputs aacHe = Inputs(kAacHe, 0, 2);
    // The 1881 in the comment above is the 2048-sample frame scaled to the 44.1 kHz input: 2048 ×
    // 44100 / 48000 = 1881.6, truncated.
    aacHe.profileRate = 48000;
    ComputeAudioSizes(aacHe, s);
    EXPECT_EQ(s.networkRate, 48000);
    EXPECT_EQ(s.Convert_WSIZE, 2048);
    EXPECT_EQ(s.WAVEDATABUFFERSIZE, 15360);

    // G.711-A mono gives 960 × 4 = 3840, which is already a multiple of 256.
    ComputeAudioSizes(Inputs(kG711A, 1, 1), s);
    EXPECT_EQ(s.WAVEDATABUFFERSIZE, 3840);
}

TEST(AudioSizesTest, FrameNetworkRateAndReceiveFrame) {
    struct Case {
        int type, rateIndex, channels, protocol;
        bool asio;
        int frame, network, receive, size;
    };
    const AudioSizes fresh;  // F 1152 and receive frame 1152 before the call
    // Unrounded example: Opus audio at 44.1 kHz stereo gives 960 × 44100 / 48000 = 882, and (882 +
    // 15) × 8 = 7176. AAC-ELD gives 512 scaled to 470.
    const Case cases[] = {
        // G.711 at any profile rate: F 960 on a 48 kHz network; the coder decimates by 6.
        {kG711U, 0, 1, 32, false, 960, 48000, 160, 3840},  // (882 + 15) x 4 = 3588 -> 3840
        {kG711U, 3, 1, 32, false, 960, 48000, 160, 3840},
        {kG722, 1, 1, 34, false, 960, 48000, 320, 3840},
        {kL16, 1, 2, 32, false, 256, 48000, 256, 2048},
        {kL16, 3, 1, 34, false, 512, 96000, 512, 2048},
        {kUlcc, 0, 2, 32, false, 512, 44100, 512, 4096},
        {kUlcc24, 1, 2, 32, true, 256, 48000, 256, 2048},
        {kUlccSpch, 1, 1, 32, false, 640, 48000, 320, 2560},
        {kFlac, 1, 2, 32, false, 576, 48000, 576, 4608},
        {kFlac, 1, 1, 32, false, 1152, 48000, 1152, 4608},
        {kOpusLowDelay, 1, 1, 32, false, 240, 48000, 480, 960},
        {kOpusAudio, 0, 2, 32, false, 960, 48000, 320, 7176},  // never rounded
        {kL24, 1, 2, 32, false, 192, 48000, 192, 1536},
        {kFdkAacLd, 1, 1, 34, false, 480, 48000, 480, 1920},    // never rounded
        {kFdkAacEld, 0, 2, 32, false, 512, 48000, 512, 3880},   // (470 + 15) x 8
        {kFdkAacLc, 1, 2, 32, false, 1024, 48000, 1152, 8192},  // receive frame unchanged
        {kAacLdOld, 1, 2, 32, false, 1152, 48000, 1152, 9216},  // frame unchanged
        {kEaptx, 1, 1, 32, false, 512, 48000, 512, 2048},
    };
    for (const Case& c : cases) {
        // Each case starts from the same default object, so no value from the previous case
        // carries over.
        AudioSizes s = fresh;
        AudioSizeInputs in = Inputs(c.type, c.rateIndex, c.channels, c.protocol);
        in.asio = c.asio;
        ComputeAudioSizes(in, s);
        SCOPED_TRACE("type " + std::to_string(c.type));
        EXPECT_EQ(s.Convert_WSIZE, c.frame);
        EXPECT_EQ(s.networkRate, c.network);
        EXPECT_EQ(s.receiveFrame, c.receive);
        EXPECT_EQ(s.WAVEDATABUFFERSIZE, c.size);
        EXPECT_EQ(s.framesPerBuffer, 1);
    }
}

TEST(AudioSizesTest, UnchangedValuesPersistBetweenCalls) {
    AudioSizes s;
    ComputeAudioSizes(Inputs(kG722, 1, 1), s);
    // kFollowCaller changes neither the frame nor the receive frame, so the G.722 values from the
    // call before stay.
    ComputeAudioSizes(Inputs(kFollowCaller, 1, 1), s);
    EXPECT_EQ(s.Convert_WSIZE, 960);
    EXPECT_EQ(s.receiveFrame, 320);
    // AAC-LC sets a new frame but leaves the receive frame from G.722.
    ComputeAudioSizes(Inputs(kAacLc, 1, 1), s);
    EXPECT_EQ(s.Convert_WSIZE, 1024);
    EXPECT_EQ(s.receiveFrame, 320);
}

TEST(AudioSizesTest, LowBandwidthOption) {
    struct Case {
        int type, index;
        int expectedIndex, frames;
    };
    const Case cases[] = {
        {kMp2, 3, 2, 3},     // 64 kbit/s lowered to 56: three frames a buffer
        {kMp2, 1, 1, 2},     // 48 kbit/s
        {kMp2, 0, 0, 2},     // 32 kbit/s
        {kAacHe, 3, 3, 1},   // 32 kbit/s: one frame a buffer
        {kAacHe, 5, 5, 2},   // 56 kbit/s
        {kAacHe, 10, 2, 2},  // 128 kbit/s lowered to 56
        {kAacHe, 2, 2, 2},   // 24 kbit/s: any other rate
        {kAacLc, 4, 4, 2},   // 48 kbit/s
        {kG722, 3, 3, 1},    // not a low-bandwidth type
    };
    for (const Case& c : cases) {
        AudioSizes s;
        uint8_t index = static_cast<uint8_t>(c.index);
        AudioSizeInputs in = Inputs(c.type, 1, 2);
        in.lowBandwidth = true;
        // The call reads the bitrate index through this pointer and may lower it, so the test
        // checks the variable itself afterwards.
        in.bitrateIndex = &index;
        ComputeAudioSizes(in, s);
        SCOPED_TRACE("type " + std::to_string(c.type) + " index " + std::to_string(c.index));
        EXPECT_EQ(index, c.expectedIndex);
        EXPECT_EQ(s.framesPerBuffer, c.frames);
    }
    // MP2 index 3 is lowered to 2 with three frames a buffer. That gives 1152 × 3 × 4 bytes × 2
    // channels = 27648, and 48000 / 3456 = 13 packets a second.
    AudioSizes s;
    uint8_t index = 3;
    AudioSizeInputs in = Inputs(kMp2, 1, 2);
    in.lowBandwidth = true;
    in.bitrateIndex = &index;
    ComputeAudioSizes(in, s);
    EXPECT_EQ(s.WAVEDATABUFFERSIZE, 1152 * 3 * 4 * 2);
    EXPECT_EQ(s.packetsPerSecond, 48000 / 3456);
}

TEST(AudioSizesTest, RoundingTo256) {
    // An MP2 frame-size setting of 1100 gives a size that is not a multiple of 256.
    AudioSizes s;
    AudioSizeInputs in = Inputs(kMp2, 1, 1);
    // 1100 × 4 bytes × 1 channel = 4400, which rounds up to 4608, the next multiple of 256.
    in.mp2FrameSize = 1100;
    ComputeAudioSizes(in, s);
    EXPECT_EQ(s.WAVEDATABUFFERSIZE, 4608);
    // At 16 kHz (and 8 kHz) input nothing is rounded.
    for (int rate : {16000, 8000}) {
        s.inputRate = s.outputRate = rate;
        // An index of -1, like the unknown index in the first test, leaves the rates set on the
        // line above in place.
        in.sampleRateIndex = -1;
        ComputeAudioSizes(in, s);
        EXPECT_EQ(s.WAVEDATABUFFERSIZE, 4400) << rate;
    }
}

TEST(AudioSizesTest, FileBufferAndFades) {
    AudioSizes s;
    AudioSizeInputs in = Inputs(kMp2, 1, 2);
    in.fileBits = 24;
    in.fileChannels = 1;
    in.fadeInMs = 1000;
    in.fadeOutMs = 250;
    ComputeAudioSizes(in, s);
    // 24-bit file samples take 3 bytes each, times 2304 samples and the single file channel,
    // giving 6912.
    EXPECT_EQ(s.WAVEFILEDATABUFFERSIZE, 3 * 2304 * 1);
    // 1000 ms x 48000 / (2304 x 1000 / 2) = 41.
    EXPECT_EQ(s.fadeInBuffers, 41);
    // 250 × 48000 / 1152000 = 10.4, truncated to 10.
    EXPECT_EQ(s.fadeOutBuffers, 10);
}

TEST(AudioSizesTest, LogsTheSizes) {
    test::TempDir tmp;
    // Logging at level 1 goes to a file in a temporary directory and is switched off again before
    // the file is read back.
    LogConfig::SetPath(tmp / "TavoLog.txt");
    LogConfig::SetLevel(1);
    AudioSizes s;
    ComputeAudioSizes(Inputs(kG711A, 1, 1), s);
    LogConfig::SetLevel(0);
    EXPECT_NE(test::ReadFileBytes(tmp / "TavoLog.txt")
                  .find("iEncoder=7,Convert_WSIZE=960,WAVEDATABUFFERSIZE=3840"),
              std::string::npos);
}

}  // namespace
}  // namespace tavo::codecs
