#include "core/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>

namespace tavo {
namespace {

// Key files are a few hundred bytes; anything far larger is not one of ours and is left alone.
constexpr off_t kMaxKeyFileSize = 16 * 1024 * 1024;

bool IsSpace(char c) {
    // The whitespace of the C locale, independent of the process locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct Word {
    size_t begin = 0;
    size_t end = 0;
};

// Walks the words of a text one at a time.
class WordScanner {
  public:
    explicit WordScanner(std::string_view text) : text_(text) {}
    bool Next(Word& w) {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
        if (pos_ >= text_.size())
            return false;
        w.begin = pos_;
        while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
        w.end = pos_;
        return true;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

enum class KeyPlace {
    kNoSection,     // the section header is not in the file
    kFound,         // `word` is the entry of the key
    kBeforeHeader,  // the key is missing; `word` is the next section header
    kEnd,           // the key is missing; the section runs to the end of the file
};

struct Location {
    KeyPlace place = KeyPlace::kNoSection;
    Word word;
};

// Reading and writing agree on where a key is: the first section header that matches exactly,
// then the first word of that section that begins with the key, before the next word that
// begins with "[".
Location Locate(std::string_view text, const std::string& section, const std::string& key) {
    const std::string header = "[" + section + "]";
    WordScanner scanner(text);
    Word w;
    Location loc;
    bool inSection = false;
    while (scanner.Next(w)) {
        std::string_view word = text.substr(w.begin, w.end - w.begin);
        if (!inSection) {
            inSection = word == header;
            continue;
        }
        if (word.front() == '[') {
            loc.place = KeyPlace::kBeforeHeader;
            loc.word = w;
            return loc;
        }
        if (word.starts_with(key)) {
            loc.place = KeyPlace::kFound;
            loc.word = w;
            return loc;
        }
    }
    loc.place = inSection ? KeyPlace::kEnd : KeyPlace::kNoSection;
    return loc;
}

// Decimal integer with an optional sign right after the first "=", read like "%d" reads it
// (trailing characters are ignored). Values beyond the int range saturate.
bool ParseEntryValue(std::string_view word, int& value) {
    size_t eq = word.find('=');
    if (eq == std::string_view::npos)
        return false;
    size_t i = eq + 1;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
        negative = word[i] == '-';
        ++i;
    }
    if (i >= word.size() || word[i] < '0' || word[i] > '9')
        return false;
    int64_t magnitude = 0;
    constexpr int64_t kLimit = static_cast<int64_t>(INT_MAX) + 1;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (word[i] - '0');
        if (magnitude > kLimit)
            magnitude = kLimit;
    }
    int64_t v = negative ? -magnitude : magnitude;
    if (v > INT_MAX)
        v = INT_MAX;
    value = static_cast<int>(v);
    return true;
}

// Reads a whole regular file. Anything else (a folder, a FIFO that would block, a huge file)
// counts as unreadable.
bool ReadRegularFile(int fd, std::string& out) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxKeyFileSize)
        return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > static_cast<size_t>(kMaxKeyFileSize))
            return false;
    }
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void AppendLine(std::string& out, std::string_view line) {
    out.append(line);
    out.append("\r\n");
}

// The whole file again, one word per line, an empty line before each section header, with the
// entry placed where Locate found its spot.
std::string Rewrite(std::string_view text, const Location& loc, const std::string& entry) {
    std::string out;
    out.reserve(text.size() + entry.size() + 64);
    WordScanner scanner(text);
    Word w;
    while (scanner.Next(w)) {
        if (w.begin == loc.word.begin && loc.place != KeyPlace::kEnd) {
            AppendLine(out, entry);
            if (loc.place == KeyPlace::kFound)
                continue;  // the old entry is dropped
        }
        std::string_view word = text.substr(w.begin, w.end - w.begin);
        if (word.front() == '[')
            out.append("\r\n");
        AppendLine(out, word);
    }
    if (loc.place == KeyPlace::kEnd)
        AppendLine(out, entry);
    return out;
}

// Writes `content` to "<path>.tmp" and renames it over `path`: readers see either the old or
// the new file, and any failure leaves the old one in place.
void ReplaceFile(const std::string& path, const std::string& content, const struct stat* oldStat) {
    const std::string tmpPath = path + ".tmp";
    unlink(tmpPath.c_str());  // a leftover of an interrupted write, or a planted link
    int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    bool ok = true;
    if (oldStat)
        ok = fchmod(fd, oldStat->st_mode & 07777) == 0;  // keep the file's permissions
    ok = ok && WriteAll(fd, content) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmpPath.c_str(), path.c_str()) != 0)
        unlink(tmpPath.c_str());
}

}  // namespace

int ReadKeyInt(const std::string& section, const std::string& key, int def,
               const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return def;
    std::string text;
    bool ok = ReadRegularFile(fd, text);
    close(fd);
    if (!ok)
        return def;
    Location loc = Locate(text, section, key);
    if (loc.place != KeyPlace::kFound)
        return def;
    int value = def;
    std::string_view word(text.data() + loc.word.begin, loc.word.end - loc.word.begin);
    return ParseEntryValue(word, value) ? value : def;
}

void WriteKeyInt(const std::string& section, const std::string& key, int value,
                 const std::string& path) {
    // The file must be writable as it stands: a read-only key file stays as it is, even though
    // the rename below would only need the folder to be writable.
    std::string text;
    struct stat st {};
    bool existed = false;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        existed = fstat(fd, &st) == 0;
        bool ok = existed && ReadRegularFile(fd, text);
        close(fd);
        if (!ok)
            return;
    } else if (errno != ENOENT) {
        return;
    }

    const std::string entry = key + "=" + std::to_string(value);
    Location loc = Locate(text, section, key);
    std::string out;
    if (loc.place == KeyPlace::kNoSection) {
        // A new section goes at the end; the rest of the file stays exactly as it was.
        out = text;
        out.append("\r\n");
        AppendLine(out, "[" + section + "]");
        AppendLine(out, entry);
    } else {
        out = Rewrite(text, loc, entry);
    }
    ReplaceFile(path, out, existed ? &st : nullptr);
}

}  // namespace tavo
