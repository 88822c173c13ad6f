// Loads arbitrary bytes as a run-state file, saves the result and loads that again.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/notice.h"
#include "core/settings_file.h"

namespace {

class SilentSink : public tavo::NoticeSink {
  public:
    void ShowBox(const std::string&, const std::string&, tavo::NoticeIcon) override {}
};

SilentSink gSink;
std::string gDir;

void Init() {
    if (!gDir.empty())
        return;
    // A memory file system when there is one: every save syncs to disk.
    std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/tavo_fuzz_runstate_XXXXXX"
                                                       : "/tmp/tavo_fuzz_runstate_XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        abort();
    gDir = tmpl;
    std::atexit([] {
        ::unlink((gDir + "/log.txt").c_str());
        ::rmdir(gDir.c_str());
    });
    tavo::SetNoticeSink(&gSink);
    tavo::LogConfig::SetLevel(0);
    tavo::LogConfig::SetPath(gDir + "/log.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Init();
    const std::string in = gDir + "/vemo2set.dat";
    const std::string out = gDir + "/out.dat";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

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
    if (tavo::SaveRunState(s, r, out, gDir + "/tavo-studio")) {
        tavo::RunState again;
        if (!tavo::LoadRunState(s, again, out))
            abort();  // what we write must load
    }
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    return 0;
}
