#pragma once
// The sizes the wave engine and the network layer run on, recomputed from the active profile
// while audio is stopped. Values a type leaves "unchanged" keep what the previous call set, so
// one AudioSizes object lives as long as the application.
#include <cstdint>

namespace tavo::codecs {

struct AudioSizes {
    int inputRate = 48000;
    int outputRate = 48000;
    int networkRate = 48000;
    int Convert_WSIZE = 1152;       // F: samples per channel in one codec frame
    int framesPerBuffer = 1;        // n: codec frames per engine buffer
    int WAVEDATABUFFERSIZE = 9216;  // bytes of one engine buffer (32-bit samples)
    int packetsPerSecond = 41;
    int bytesPerSecond = 384000;  // channels x input rate x 4, for the stream displays
    int WAVEFILEDATABUFFERSIZE = 4608;
    int fadeInBuffers = 0;
    int fadeOutBuffers = 0;
    int receiveFrame = 1152;  // initial receive frame length
};

struct AudioSizeInputs {
    int sampleRateIndex = 1;  // 0 44100 ... 6 384000; other values keep the rates
    int profileRate = 0;      // the profile's network rate; 0: the input rate
    int encoderType = 0;
    int streamChannels = 2;
    int protocol = 32;
    // The profile's bit-rate index; the low-bandwidth rule may lower it. Null: not adjusted.
    uint8_t* bitrateIndex = nullptr;
    bool lowBandwidth = false;  // the settings' Upload64Max
    bool asio = false;
    int mp2FrameSize = 1152;
    int fileBits = 16;
    int fileChannels = 2;
    int fadeInMs = 0;
    int fadeOutMs = 0;
};

// Rate of a sample-rate index; 0 for an index outside 0...6.
int SampleRateForIndex(int index);

void ComputeAudioSizes(const AudioSizeInputs& in, AudioSizes& sizes);

}  // namespace tavo::codecs
