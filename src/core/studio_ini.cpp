/*
 * Keeps studio.ini as a list of raw lines, so saving writes back every line that Set and Remove
 * did not touch. Load reads at most 1 MiB and passes the text to Parse, which splits it into
 * lines. Get, Set and Remove each walk the lines from the top and track whether the current line
 * lies in the wanted section. Section and key names are compared by ASCII case only. Text joins
 * the lines again, and Save hands that text to ReplaceFileAtomically.
 */
#include "core/studio_ini.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>

#include "core/file_ops.h"

namespace tavo {

namespace {

// Larger files are not ours: reading stops there rather than holding a stray log in memory.
constexpr std::streamsize kMaxFileBytes = 1 << 20;

// Only space, tab, CR and LF count as blanks; any other character, such as a vertical tab, stays
// part of the text.
std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Only ASCII letters are folded, so the bytes of a UTF-8 name must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// The section a line opens, or nullopt when it opens none.
std::optional<std::string_view> SectionOf(std::string_view line) {
    line = Trim(line);
    // The size check stops a lone "[" from counting as both brackets. "[]" opens a section with an
    // empty name, and "  [ Web ]  " opens "Web".
    if (line.size() < 2 || line.front() != '[' || line.back() != ']')
        return std::nullopt;
    return Trim(line.substr(1, line.size() - 2));
}

bool IsComment(std::string_view line) {
    line = Trim(line);
    // Blank lines count as comments, so SplitEntry never turns them into entries.
    return line.empty() || line.front() == ';' || line.front() == '#';
}

// Splits "key=value"; false for a line without '='.
bool SplitEntry(std::string_view line, std::string_view* key, std::string_view* value) {
    if (IsComment(line))
        return false;
    // The line splits at its first '=': "a=b=c" gives key "a" and value "b=c", and "=x" gives an
    // empty key.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    *key = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
    return true;
}

}  // namespace

// For example, "/x/settings/run.state" gives "/x/settings/studio.ini". A path with no '/' gives
// the bare name, which is relative to the working folder.
std::string StudioIniPath(const std::string& runStateFile) {
    const size_t cut = runStateFile.rfind('/');
    if (cut == std::string::npos)
        return kStudioIniName;
    return runStateFile.substr(0, cut + 1) + kStudioIniName;
}

StudioIni StudioIni::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // The buffer is sized to the cap before reading. When the file is shorter, gcount still
    // reports the bytes that arrived, and the resize keeps only those. A longer file is cut at 1
    // MiB.
    std::string text(static_cast<size_t>(kMaxFileBytes), '\0');
    in.read(text.data(), kMaxFileBytes);
    text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return Parse(text);
}

StudioIni StudioIni::Parse(std::string_view text) {
    StudioIni ini;
    // "a\r\nb" gives the lines "a" and "b". "a\n" gives only "a", because the text is empty after
    // the first line end. Empty text gives no lines at all.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ini.lines_.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return ini;
}

std::optional<std::string> StudioIni::Get(std::string_view section, std::string_view key) const {
    bool inSection = false;
    for (const std::string& line : lines_) {
        // Every header resets inSection, so a key under a later, different section is not matched.
        // A section whose name appears again further down is searched again.
        if (const auto s = SectionOf(line)) {
            inSection = SameName(*s, section);
            continue;
        }
        std::string_view k, v;
        if (inSection && SplitEntry(line, &k, &v) && SameName(k, key))
            return std::string(v);
    }
    return std::nullopt;
}

std::string StudioIni::GetString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    const auto v = Get(section, key);
    return v ? *v : std::string(def);
}

int StudioIni::GetInt(std::string_view section, std::string_view key, int def) const {
    const auto v = Get(section, key);
    // An empty value falls back to def instead of failing to parse.
    if (!v || v->empty())
        return def;
    int out = 0;
    const char* first = v->data();
    const char* last = first + v->size();
    // from_chars takes a leading '-' but not '+'. Trailing text such as "12x", or a value outside
    // int, gives def. The value has no surrounding blanks, because SplitEntry trimmed it.
    const auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last ? out : def;
}

void StudioIni::Set(std::string_view section, std::string_view key, std::string_view value) {
    // The key is written exactly as given; only the value is trimmed.
    std::string entry = std::string(key) + "=" + std::string(Trim(value));
    bool inSection = false;
    size_t lastOfSection = std::string::npos;  // where a new key goes
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (const auto s = SectionOf(lines_[i])) {
            // The walk stops at the first header after the first matching section, so only that
            // section is changed; later repeats of its name are never looked at.
            if (inSection)
                break;
            inSection = SameName(*s, section);
            if (inSection)
                lastOfSection = i;
            continue;
        }
        if (!inSection)
            continue;
        std::string_view k, v;
        if (SplitEntry(lines_[i], &k, &v)) {
            if (SameName(k, key)) {
                lines_[i] = std::move(entry);
                return;
            }
            // Only entry lines move the insertion point. For "[Web]", "port=80", "", "; note", a
            // new key is inserted right after "port=80", ahead of the blank line and the comment.
            lastOfSection = i;
        }
    }
    // A position of npos means no section of this name exists. A blank separator line goes before
    // the new header unless the file already ends with one.
    if (lastOfSection == std::string::npos) {
        if (!lines_.empty() && !Trim(lines_.back()).empty())
            lines_.emplace_back();
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(std::move(entry));
        return;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastOfSection) + 1,
                  std::move(entry));
}

void StudioIni::Remove(std::string_view section, std::string_view key) {
    bool inSection = false;
    // inSection is carried from one predicate call to the next. Unlike Set, every section of that
    // name is searched, and every matching key in them is removed.
    std::erase_if(lines_, [&](const std::string& line) {
        if (const auto s = SectionOf(line)) {
            inSection = SameName(*s, section);
            return false;
        }
        std::string_view k, v;
        return inSection && SplitEntry(line, &k, &v) && SameName(k, key);
    });
}

std::string StudioIni::Text() const {
    std::string out;
    for (const std::string& line : lines_) {
        // Each line gets a "\n", so a CRLF file comes back with LF endings, and a file whose last
        // line had no line end gains one.
        out += line;
        out += '\n';
    }
    return out;
}

bool StudioIni::Save(const std::string& path) const {
    const std::string text = Text();
    // The returned code is a system error number, or 0 on success. It is copied into errno so
    // callers can read a failure as they would from a system call.
    const int rc = ReplaceFileAtomically(path, text.data(), text.size(), 0600);
    errno = rc;
    return rc == 0;
}

}  // namespace tavo
