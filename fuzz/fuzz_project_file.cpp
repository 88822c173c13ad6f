// Project (".tpr") and level (".jvu") files from the fuzzer. Whatever the counts and lengths
// say, reading ends without a huge allocation; a project that reads writes back and reads
// again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "recording/memory_stream.h"
#include "recording/project_file.h"

namespace {

class BufferStream : public tavo::JStream {
  public:
    BufferStream() { flags = kGood | kOpen; }
    void Read(void*, size_t) override {}
    void Write(const void* p, size_t n) override {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    std::vector<uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::recording;
    tavo::fuzz::WorkDir();  // quiet log and notices
    if (size > 0 && (data[0] & 1)) {
        MemoryStream in(data + 1, size - 1);
        LevelFile level;
        if (ReadLevelFile(in, &level) == LevelRead::kOk) {
            const PlayRange r = PrepareRange(level);
            if (r.length < 0)
                std::abort();
        }
        return 0;
    }
    MemoryStream in(data, size);
    ProjectFile p;
    if (ReadProject(in, &p, 0) != ProjectRead::kOk)
        return 0;
    BufferStream first;
    WriteProjectTo(first, p);
    MemoryStream again(first.bytes.data(), first.bytes.size());
    ProjectFile q;
    if (ReadProject(again, &q, 0) != ProjectRead::kOk)
        std::abort();
    BufferStream second;
    WriteProjectTo(second, q);
    if (second.bytes != first.bytes)
        std::abort();
    return 0;
}
