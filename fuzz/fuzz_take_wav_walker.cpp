// An existing take from the fuzzer: the chunk walker that decides whether a take may be
// appended to. What it accepts must be 16/24-bit PCM, mono or stereo, with its data inside the
// file; and the writer must append to it or refuse it without touching other bytes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "recording/record_writer.h"
#include "recording/wav_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::recording;
    WavLayout layout;
    const WavWalk walk = WalkWavBytes(data, size, &layout);
    if (walk == WavWalk::kOk) {
        const WavFormat& f = layout.format;
        if ((f.bits != 16 && f.bits != 24) || (f.channels != 1 && f.channels != 2) ||
            f.sampleRate <= 0 || layout.dataOffset > size ||
            layout.dataBytes > size - layout.dataOffset ||
            layout.dataBytes % static_cast<uint64_t>(f.BlockAlign()) != 0)
            std::abort();
    }

    // The same bytes as a take on disk: opening it for recording appends or refuses.
    const std::string base = tavo::fuzz::WorkDir() + "/take";
    if (!tavo::fuzz::WriteInput(base + ".wav", data, size))
        return 0;
    // A small hand-over ring: one block is all the writer thread gets here.
    WavRecordWriter writer(WavFormat{2, 48000, 16}, {}, kWavMaxFileBytes, 64 * 1024);
    const OpenResult r = writer.OpenFile(base);
    if (r == OpenResult::kAppended) {
        const int32_t block[4] = {1 << 16, -(1 << 16), 2 << 16, -(2 << 16)};
        writer.WriteBlock(block, 4);
        writer.CloseFile();
        struct stat st {};
        if (::stat((base + ".wav").c_str(), &st) != 0 ||
            static_cast<size_t>(st.st_size) != size + 8)
            std::abort();
    } else if (r == OpenResult::kCreated) {
        std::abort();  // the file exists
    }
    return 0;
}
