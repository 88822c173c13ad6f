// Key file content from the fuzzer: read a few keys, write one, check it reads back, and check
// that a second identical write changes nothing more.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/key_file.h"
#include "fuzz_support.h"

namespace {

std::string Load(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = tavo::fuzz::WorkDir() + "/size.txt";
    if (!tavo::fuzz::WriteInput(path, data, size))
        return 0;

    // Section and key names also come from the input, so odd names get exercised.
    std::string section = "Pos";
    std::string key = "x";
    if (size >= 2 && data[0] < 8 && data[1] < 8) {
        section.assign(reinterpret_cast<const char*>(data + 2),
                       std::min<size_t>(data[0], size - 2));
        size_t used = 2 + section.size();
        key.assign(reinterpret_cast<const char*>(data + used),
                   std::min<size_t>(data[1], size - used));
    }

    (void)tavo::ReadKeyInt("Size", "Height", 270, path);
    (void)tavo::ReadKeyInt("Pos", "y", -1, path);
    (void)tavo::ReadKeyInt(section, key, 0, path);

    // Names with whitespace can not survive as words, a key starting with "[" is a header and
    // a key holding "=" moves the value; only other names must read back what was written.
    bool plain = !key.empty() && key[0] != '[' && key.find('=') == std::string::npos &&
                 section.find_first_of(" \t\r\n\v\f") == std::string::npos &&
                 key.find_first_of(" \t\r\n\v\f") == std::string::npos;
    const int value = static_cast<int>(size * 7919u) - 50000;
    tavo::WriteKeyInt(section, key, value, path);
    if (plain && tavo::ReadKeyInt(section, key, value + 1, path) != value)
        std::abort();
    tavo::WriteKeyInt(section, key, value, path);
    const std::string twice = Load(path);
    tavo::WriteKeyInt(section, key, value, path);
    if (plain && Load(path) != twice)
        std::abort();
    return 0;
}
