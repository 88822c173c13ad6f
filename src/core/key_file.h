#pragma once
// Section key files ("size.txt", a skin's "Colors.txt"): whitespace-separated words, "[name]"
// words start a section, "key=value" words give integers. Hand-editable; written back one word
// per line with CR LF line ends.
#include <string>

namespace tavo {

// The integer of `key` in `section`, or `def` when the file, the section or the key is missing,
// or when the entry has no "=" or no number after it. Names are matched exactly (case counts);
// the key matches any word that begins with it, so the first such word of the section wins.
int ReadKeyInt(const std::string& section, const std::string& key, int def,
               const std::string& path);

// Sets key=value in the section, adding the section or the key when missing. The file is
// rewritten through "<path>.tmp", which then replaces it in one rename, so a failed write leaves
// the old content. Nothing is reported.
void WriteKeyInt(const std::string& section, const std::string& key, int value,
                 const std::string& path);

}  // namespace tavo
