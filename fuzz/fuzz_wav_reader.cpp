// WAV file content from the fuzzer: open it as the file: capture device would, and read all of
// it. A file that opens must describe 16-bit PCM whose samples lie inside the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = tavo::fuzz::WorkDir() + "/in.wav";
    if (!tavo::fuzz::WriteInput(path, data, size))
        return 0;

    tavo::platform::WavReader reader;
    std::string reason;
    if (reader.Open(path, &reason) != tavo::platform::WavError::kNone) {
        if (reason.empty())
            std::abort();  // every refusal says why
        return 0;
    }
    const tavo::platform::WavInfo& info = reader.Info();
    if (info.bitsPerSample != 16 || info.channels < 1 || info.channels > 8 ||
        info.blockAlign != info.channels * 2 || info.dataOffset + info.dataBytes > size ||
        info.dataBytes % static_cast<uint64_t>(info.blockAlign) != 0)
        std::abort();
    uint8_t block[4096];
    uint64_t total = 0;
    for (size_t n; (n = reader.Read(block, sizeof block - (total % 3))) > 0;) {
        if (n % static_cast<size_t>(info.blockAlign) != 0)
            std::abort();
        total += n;
    }
    if (total != info.dataBytes)
        std::abort();
    return 0;
}
