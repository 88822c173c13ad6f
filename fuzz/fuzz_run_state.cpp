// Loads arbitrary bytes as a run-state file, saves the result and loads that again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/settings_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = tavo::fuzz::WorkDir();
    const std::string in = dir + "/in";
    const std::string out = dir + "/out";
    if (!tavo::fuzz::WriteInput(in, data, size))
        return 0;

    // A few stations so that the last-use entries have something to match.
    tavo::Settings s;
    s.StationCount = 3;
    s.Stations[0].Server = "a";
    s.Stations[1].Server = "B";
    s.Stations[2].Server = "b";
    s.AllowAudioIoChange = size > 0 && (data[0] & 1);
    s.AllowEqProfileSelection = size > 0 && (data[0] & 2);
    s.iUseASIO = size > 0 && (data[0] & 4) ? 1 : 0;
    tavo::RunState r;
    tavo::LoadRunState(s, r, in);
    if (tavo::SaveRunState(s, r, out, dir + "/tavo-studio")) {
        tavo::RunState again;
        if (!tavo::LoadRunState(s, again, out))
            abort();  // what we write must load
    }
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    return 0;
}
