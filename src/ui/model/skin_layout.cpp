/*
 * Reads the skin's element rectangles and colours from its folder. Files and sub-folders are found
 * by scanning directories without regard to case. "pos.txt" is read whole, up to 1 MiB, and each
 * x, y, w, h is looked up with the INI reader ProfileString over the defaults table. The panel
 * rectangle is then bounded, and every other element is clipped to it; knob middles and the
 * sideways VU meters get their own rules. "Colors.txt" goes through the key-file reader instead.
 */
#include "ui/model/skin_layout.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "core/key_file.h"
#include "core/log.h"

namespace tavo::ui {
namespace {

struct ElementDefault {
    const char* name;
    Rect rect;
};

// Indexed by Element value, so the order must match the enum. Each name is also the section name
// looked up in "pos.txt". ElementName, DefaultRect and the SkinLayout constructor all read this
// table.
constexpr ElementDefault kDefaults[kElementCount] = {
    {"Play", {33, 114, 78, 78}},        {"Record", {4, 220, 38, 38}},
    {"Transmit", {120, 114, 78, 78}},   {"ConnectStatus", {200, 220, 36, 38}},
    {"EventName", {16, 6, 143, 23}},    {"VU", {22, 37, 10, 209}},
    {"VUIN", {22, 67, 10, 209}},        {"PlayName", {23, 82, 98, 28}},
    {"Battery", {179, 80, 61, 16}},     {"RecTime", {44, 249, 80, 14}},
    {"PlayTime", {0, 192, 144, 20}},    {"MaxTime", {44, 235, 80, 14}},
    {"InfoKnob", {200, 0, 40, 30}},     {"StatusText", {20, 2, 180, 28}},
    {"RecordName", {44, 221, 78, 14}},  {"InputLED", {12, 68, 8, 8}},
    {"GainTxt", {200, 198, 35, 14}},    {"GainKnob", {197, 174, 38, 24}},
    {"GainKnobMiddle", {25, 10, 0, 0}}, {"VolTxt", {200, 119, 35, 14}},
    {"VolKnob", {197, 95, 38, 24}},     {"VolKnobMiddle", {25, 10, 0, 0}},
    {"Fifo1", {100, 223, 30, 25}},      {"Fifo2", {135, 223, 30, 25}},
    {"Fifo3", {170, 223, 30, 25}},      {"ADevice", {34, 224, 70, 30}},
    {"AProject", {137, 224, 70, 30}},   {"AText", {38, 181, 167, 14}},
    {"AWindowText", {38, 70, 167, 14}}, {"AName", {38, 42, 167, 20}},
    {"MainWindow", {0, 0, 240, 270}},
};

// Profile files are a few lines; a larger "pos.txt" is not a skin file.
constexpr std::streamsize kMaxPosFile = 1024 * 1024;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Also strips '\r', so files with CRLF line ends give the same names and values as LF files.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Folds only ASCII letters; other bytes must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// atoi on at most 9 characters (so it can not overflow); nullopt when no digit follows the
// optional blanks and sign.
std::optional<int> AtoiValue(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9')
        return std::nullopt;
    // The caller's 9-character cut keeps the digits to at most 9, so the result fits in an int.
    // Examples: "12px" gives 12, "-5" gives -5, "x5" gives nullopt.
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    return static_cast<int>(neg ? -v : v);
}

// Intersects r with a panel placed at the origin; panel.x and panel.y are not used. Sums are taken
// in 64 bits so x + w can not overflow. Example: {200,220,60,38} on 240x270 gives {200,220,40,38}.
Rect ClipTo(Rect r, const Rect& panel) {
    const int64_t left = std::max<int64_t>(r.x, 0);
    const int64_t top = std::max<int64_t>(r.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{r.x} + r.w, panel.w);
    const int64_t bottom = std::min<int64_t>(int64_t{r.y} + r.h, panel.h);
    // Nothing is left, so an empty rectangle is returned at the clipped corner, itself held inside
    // the panel. Example: {300,10,20,20} on a 240-wide panel gives {240,10,0,0}.
    if (right <= left || bottom <= top)
        return Rect{std::min<int>(static_cast<int>(left), panel.w),
                    std::min<int>(static_cast<int>(top), panel.h), 0, 0};
    return Rect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                static_cast<int>(bottom - top)};
}

// Longer files are cut at kMaxPosFile bytes rather than refused. The function returns false only
// when the file can not be opened; gcount gives the real length after a short read.
bool ReadText(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.resize(static_cast<size_t>(kMaxPosFile));
    in.read(out.data(), kMaxPosFile);
    out.resize(static_cast<size_t>(in.gcount()));
    return true;
}

}  // namespace

const char* ElementName(Element e) {
    return kDefaults[static_cast<size_t>(e)].name;
}
Rect DefaultRect(Element e) {
    return kDefaults[static_cast<size_t>(e)].rect;
}

SkinLayout::SkinLayout() {
    for (size_t i = 0; i < kElementCount; ++i) rects[i] = kDefaults[i].rect;
}

std::string SkinSubfolder(bool server_view, const std::string& server_view_folder, int client_w,
                          int client_h) {
    if (server_view) {
        std::string out = "Server/";
        if (!server_view_folder.empty()) {
            out += server_view_folder;
            if (out.back() != '/')
                out += '/';
        }
        return out;
    }
    // 64-bit values so the cross-multiplied ratios can not overflow. 400x240 gives Landscape (800
    // > 720). 320x240 gives Square (1280 > 1200). 240x270 gives Portrait. 290x240 or 240x240 give
    // the program folder itself.
    const int64_t w = client_w, h = client_h;
    if (w > h && w * 2 > h * 3)  // W / H > 1.5
        return "Landscape/";
    if (w > h && w * 4 > h * 5)  // 1.25 < W / H <= 1.5
        return "Square/";
    if (w < h)
        return "Portrait/";
    return "";
}

// Scans the whole directory. An exact name ends the scan; otherwise the first match ignoring case
// is kept while the scan goes on in case an exact one follows. With an empty dir the current
// directory is read and the bare name is returned.
std::optional<std::string> FindNoCase(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        if (name == e->d_name) {
            found = name;
            break;
        }
        if (!found && ::strcasecmp(name.c_str(), e->d_name) == 0)
            found = e->d_name;
    }
    ::closedir(d);
    if (!found)
        return std::nullopt;
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + *found;
}

// Walks the subfolder one part at a time, matching each part inside the folder found so far, so
// "Server/abc/" can find "server/ABC". Empty parts from doubled or trailing slashes are skipped.
// An empty subfolder yields program_dir with a trailing slash.
std::optional<std::string> ResolveSkinFolder(const std::string& program_dir,
                                             const std::string& subfolder) {
    std::string path = program_dir;
    size_t start = 0;
    while (start < subfolder.size()) {
        size_t end = subfolder.find('/', start);
        if (end == std::string::npos)
            end = subfolder.size();
        const std::string part = subfolder.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        auto next = FindNoCase(path, part);
        if (!next)
            return std::nullopt;
        path = *next;
    }
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::optional<std::string> ProfileString(std::string_view text, std::string_view section,
                                         std::string_view key, size_t max_chars) {
    const std::string_view want_section = Trim(section);
    const std::string_view want_key = Trim(key);
    bool in_section = false;
    bool seen_section = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = Trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (!line.empty() && line.front() == '[') {
            // Only the first section of the name counts.
            if (in_section)
                return std::nullopt;
            // A header without ']' takes the rest of the line as its name.
            const size_t close = line.find(']');
            const std::string_view name =
                Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            // Once a matching section has been entered, later sections of the same name are never
            // entered. Together with the early return above, a key missing from the first such
            // section is reported missing even if a later duplicate has it.
            in_section = !seen_section && EqualNoCase(name, want_section);
            seen_section = seen_section || in_section;
            continue;
        }
        if (!in_section)
            continue;
        // Lines without '=' are skipped. The first '=' splits the line, so a value may itself
        // contain '='.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || !EqualNoCase(Trim(line.substr(0, eq)), want_key))
            continue;
        std::string_view value = Trim(line.substr(eq + 1));
        // Quotes are removed only when both ends carry the same mark: 'abc' becomes abc, but "abc'
        // stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The cut counts bytes, not UTF-8 characters.
        return std::string(value.substr(0, max_chars));
    }
    return std::nullopt;
}

SkinLayout ParsePosText(std::string_view text, bool hide_event_name) {
    SkinLayout layout;
    static constexpr const char* kKeys[4] = {"x", "y", "w", "h"};
    for (size_t i = 0; i < kElementCount; ++i) {
        Rect& r = layout.rects[i];
        int* fields[4] = {&r.x, &r.y, &r.w, &r.h};
        for (int k = 0; k < 4; ++k) {
            // Each field is looked up on its own, so a section can set only x and keep the default
            // y, w and h.
            const auto s = ProfileString(text, kDefaults[i].name, kKeys[k], 9);
            if (!s || s->empty())
                continue;
            const auto v = AtoiValue(*s);
            // Negative x and y are accepted here; the clipping below cuts away whatever lies left
            // of or above the panel. Negative w or h keep the default.
            if (!v || (k >= 2 && *v < 0))
                continue;
            *fields[k] = *v;
        }
        if (hide_event_name && static_cast<Element>(i) == Element::kEventName)
            r.w = 0;
    }

    Rect& panel = layout[Element::kMainWindow];
    // A panel size of 0 or less falls back to 240 or 270. Both sides are then capped at
    // kMaxPanelSide. x and y are only clamped, since ClipTo does not use them.
    if (panel.w <= 0)
        panel.w = DefaultRect(Element::kMainWindow).w;
    if (panel.h <= 0)
        panel.h = DefaultRect(Element::kMainWindow).h;
    panel.w = std::min(panel.w, kMaxPanelSide);
    panel.h = std::min(panel.h, kMaxPanelSide);
    panel.x = std::clamp(panel.x, 0, kMaxPanelSide);
    panel.y = std::clamp(panel.y, 0, kMaxPanelSide);

    for (size_t i = 0; i < kElementCount; ++i) {
        const auto e = static_cast<Element>(i);
        if (e == Element::kMainWindow)
            continue;
        Rect& r = layout.rects[i];
        if (e == Element::kGainKnobMiddle || e == Element::kVolKnobMiddle) {
            // A pointer centre relative to its knob: kept inside the knob.
            const Rect& knob =
                layout[e == Element::kGainKnobMiddle ? Element::kGainKnob : Element::kVolKnob];
            r.x = std::clamp(r.x, 0, knob.w);
            r.y = std::clamp(r.y, 0, knob.h);
            continue;
        }
        if (e == Element::kVu || e == Element::kVuIn) {
            // A meter pair lies across: w is the thickness, h the length, and the clip zone
            // follows the bars on the right. Its drawn area is what must stay on the panel.
            const Rect area = ClipTo(
                Rect{r.x, r.y, static_cast<int>(std::min<int64_t>(int64_t{r.h} + 8, kMaxPanelSide)),
                     r.w},
                panel);
            // Default VU {22,37,10,209}: the area is built as {22,37,217,10}, fits the 240x270
            // panel, and the stored rectangle stays {22,37,10,209}. With x = 30 the area is cut to
            // width 210, so h becomes 202.
            r = Rect{area.x, area.y, area.h, std::max(area.w - 8, 0)};
            continue;
        }
        r = ClipTo(r, panel);
    }
    return layout;
}

SkinLayout LoadPosFile(const std::string& skin_folder, bool hide_event_name) {
    std::string text;
    const auto path = FindNoCase(skin_folder, "pos.txt");
    // A missing or unreadable file still goes through ParsePosText with empty text, so the
    // defaults get the same bounds and the same event-name hiding.
    if (!path || !ReadText(*path, text)) {
        Log("No ini-file:%s", (skin_folder + "pos.txt").c_str());
        return ParsePosText("", hide_event_name);
    }
    Log("Found ini-file");
    SkinLayout layout = ParsePosText(text, hide_event_name);
    const Rect& mw = layout[Element::kMainWindow];
    Log("MainWindowPos=%d,%d,%d,%d", mw.x, mw.y, mw.w, mw.h);
    return layout;
}

// The file is only located here. ReadKeyInt reads each component from the found path, with the
// component's current default as its fallback.
SkinColors LoadColors(const std::string& skin_folder) {
    SkinColors colors;
    const auto path = FindNoCase(skin_folder, "Colors.txt");
    if (!path) {
        Log("No ini-file:%s", (skin_folder + "Colors.txt").c_str());
        return colors;
    }
    Log("Found ini-file");
    struct Entry {
        const char* section;
        Rgb* color;
    };
    const Entry entries[] = {{"TextBackgroundColor", &colors.text_background},
                             {"TextColor", &colors.text},
                             {"WaveformColor", &colors.waveform},
                             {"WaveformEditCutColor", &colors.waveform_edit_cut},
                             {"WaveformCutColor", &colors.waveform_cut}};
    for (const Entry& e : entries) {
        // Masking keeps the low byte: 300 becomes 44 and -1 becomes 255.
        e.color->r = ReadKeyInt(e.section, "r", e.color->r, *path) & 0xFF;
        e.color->g = ReadKeyInt(e.section, "g", e.color->g, *path) & 0xFF;
        e.color->b = ReadKeyInt(e.section, "b", e.color->b, *path) & 0xFF;
    }
    return colors;
}

}  // namespace tavo::ui
