#pragma once
// studio.ini: the key file beside the run state for the settings the settings record has no
// place for (the web server, SNMP, the low-latency mode). Lines of "[Section]" and
// "key=value"; ';' and '#' start comment lines. Section and key names match without regard to
// case; values are kept as written, without the blanks around them. Saving keeps every line it
// did not change (comments, unknown keys, other sections) and writes the file with mode 0600,
// because it holds password hashes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

constexpr char kStudioIniName[] = "studio.ini";

// "<folder of the run-state file>/studio.ini" (the settings folder, or settings/<name>/ beside
// a FILE.sup): each codec instance has its own.
std::string StudioIniPath(const std::string& runStateFile);

class StudioIni {
  public:
    // The file's keys; an empty set when the file is missing or can not be read.
    static StudioIni Load(const std::string& path);
    static StudioIni Parse(std::string_view text);

    // The value of the first `key` in the first `section` of that name; nullopt when missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view def) const;
    // A whole decimal number (leading '-' allowed), else def.
    int GetInt(std::string_view section, std::string_view key, int def) const;

    // Replaces the first such key, or adds it at the end of its section (adding the section at
    // the end of the file when missing).
    void Set(std::string_view section, std::string_view key, std::string_view value);
    // Removes every such key of that section.
    void Remove(std::string_view section, std::string_view key);

    // The file's text: the lines as read (line ends become "\n"), changed lines in place.
    std::string Text() const;
    // Writes Text() through a temporary file that replaces `path` in one rename, mode 0600.
    // False (errno set) when it could not be written; the old file then stays as it was.
    bool Save(const std::string& path) const;

  private:
    std::vector<std::string> lines_;
};

}  // namespace tavo
