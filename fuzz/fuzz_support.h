#pragma once
// Shared set-up of the file fuzzers: a private work folder (in memory when possible, since
// every save syncs to disk), no log, and message boxes swallowed.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/notice.h"

namespace tavo::fuzz {

class SilentSink : public NoticeSink {
  public:
    void ShowBox(const std::string&, const std::string&, NoticeIcon) override {}
};

inline char gWorkDir[PATH_MAX];

inline std::string MakeWorkDir() {
    std::string tmpl =
        ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/tavo_fuzz_XXXXXX" : "/tmp/tavo_fuzz_XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        abort();
    std::strncpy(gWorkDir, tmpl.c_str(), sizeof gWorkDir - 1);
    std::atexit([] {
        if (DIR* dir = ::opendir(gWorkDir)) {
            while (dirent* e = ::readdir(dir)) {
                if (e->d_name[0] != '.')
                    ::unlink((std::string(gWorkDir) + "/" + e->d_name).c_str());
            }
            ::closedir(dir);
        }
        ::rmdir(gWorkDir);
    });
    static SilentSink sink;
    SetNoticeSink(&sink);
    LogConfig::SetLevel(0);
    LogConfig::SetPath(tmpl + "/log.txt");
    return tmpl;
}

// The work folder, made on first use and removed with its files at exit.
inline const std::string& WorkDir() {
    static const std::string dir = MakeWorkDir();
    return dir;
}

// Writes the fuzzer's input to a file; false when that failed.
inline bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    if (size)
        std::fwrite(data, 1, size, f);
    return std::fclose(f) == 0;
}

}  // namespace tavo::fuzz
