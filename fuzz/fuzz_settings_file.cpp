// Loads arbitrary bytes as a settings file, saves the result and loads that again.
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
    std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/tavo_fuzz_settings_XXXXXX"
                                                       : "/tmp/tavo_fuzz_settings_XXXXXX";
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
    const std::string in = gDir + "/in.sup";
    const std::string out = gDir + "/out.sup";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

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
