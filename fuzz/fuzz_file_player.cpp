// Files from the fuzzer, played as the file player would into a 48 kHz stereo MP2 stream of
// 192 kbit/s: as MP2, the header check names a mismatch or lets the file through, and a file
// that opens plays to its end through frames cut by their own headers; as WAV, a file that
// opens plays to its end through the rate converter.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/coder_rates.h"
#include "fuzz_support.h"
#include "recording/file_player.h"
#include "recording/mp2_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::recording;
    const std::string path = tavo::fuzz::WorkDir() + "/in.bin";
    tavo::codecs::CoderRates rates;
    rates.sampleRate = 48000;
    rates.SetCoderBitRate(9, false);
    PlayerFormat format;
    format.mp2 = Mp2Stream{rates.mp2Header, 48000, 2};
    format.codedBytesPerBuffer = rates.codedBytesPerBuffer;
    format.mp2FrameBytes = rates.mp2FrameBytes;
    if (size >= 4) {
        const char* message = CheckMp2Header(data, format.mp2);
        const int bytes = Mp2FrameBytesOf(data);
        if (!message && (bytes <= 4 || bytes > 4096))
            std::abort();  // a matching header names a frame of a sane size
    }
    if (!tavo::fuzz::WriteInput(path, data, size))
        return 0;
    static FilePlayer player;
    static std::vector<int32_t> block(16384);
    for (int type : {kAudioMp2, kAudioWav}) {
        player.SetAudioType(type);
        format.outputRate = 48000;
        player.SetFormat(format);
        if (player.Open(path) <= 0)
            continue;
        // Every buffer takes at least one frame; the file ends long before this bound.
        for (size_t i = 0; i <= size && !player.EndOfFile(); ++i) player.GetBuffer(block.data());
        if (!player.EndOfFile())
            std::abort();
        player.Close();
    }
    return 0;
}
