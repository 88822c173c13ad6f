// Loads arbitrary bytes as a settings file, saves the result and loads that again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = tavo::fuzz::WorkDir() + "/in";
    const std::string out = tavo::fuzz::WorkDir() + "/out";
    if (!tavo::fuzz::WriteInput(in, data, size))
        return 0;
    tavo::Settings s;
    int result = tavo::LoadSettings(s, in);
    if (result == 0 || result == 3) {
        if (tavo::SaveSettings(s, out)) {
            tavo::Settings again;
            if (tavo::LoadSettings(again, out) != 0)
                abort();  // what we write must load
        }
    }
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    return 0;
}
