// WAV file content from the fuzzer: open it as the file: capture device would, and read all of
// it. A file that opens must describe 16-bit PCM whose samples lie inside the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/wav_file.h"

namespace {

const std::string& WorkFolder() {
    static const std::string folder = [] {
        char tmpl[] = "/tmp/fuzz_wav_reader_XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        return std::string(tmpl);
    }();
    return folder;
}

void RemoveWorkFolder() {
    unlink((WorkFolder() + "/in.wav").c_str());
    rmdir(WorkFolder().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WorkFolder();
    std::atexit(RemoveWorkFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = WorkFolder() + "/in.wav";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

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
