/*
 * Reads INI-style preset text into an EqPreset. IniValues splits the text into lines, tracks the
 * current section and stores each value under its lower-cased section and key. ParseEqPreset then
 * looks up the General values and, for every mode section named in kEqPresetModeNames, the trim
 * gain and seven bands, taking a fallback wherever a key is absent. LoadEqPreset only reads the
 * file, up to 1 MiB, and passes the text on.
 */
#include "codecs/eq_preset.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "core/text.h"

namespace tavo::codecs {

// Index i here is both mode i of EqPreset::modes and the section ParseEqPreset reads for it. Index
// 4, AAC_32KBIT_MUSIC, is the mode name ParseEqPreset falls back to, which matches EqPreset's
// default mode of 4.
const std::array<const char*, kEqPresetModeCount> kEqPresetModeNames = {
    "BYPASS",
    "AMBE_4KBIT_SPEECH",
    "AAC_16KBIT_TALKA",
    "AAC_24KBIT_MUSIC",
    "AAC_32KBIT_MUSIC",
    "AAC_40KBIT_MUSIC",
    "AAC_16KBIT_TALKB",
    "AAC_16KBIT_SPORTS",
    "USAC_8KBIT_PLAYBYPLAY",
    "USAC_12KBIT_PLAYBYPLAY",
    "USAC_12KBIT_SPORTSTALK",
    "USAC_12KBIT_TALK",
    "USAC_24KBIT_MUSIC",
    "USAC_24KBIT_HISPANICROCK",
    "USAC_24KBIT_HISPANICBALLAD",
    "AAC_24KBIT_MONOMUSIC",
    "XMPP_AAC_64KBIT_GENMUSIC",
    "XMPP_AAC_32KBIT_GENMUSIC",
    "XMPP_AAC_32KBIT_CLASSICAL",
    "XMPP_AAC_32KBIT_OPERA",
    "XMPP_VOLUME_ONLY",
};

namespace {

// Longer lines are cut to this many characters before trimming, so any part of a key or value
// beyond it is lost.
constexpr size_t kMaxLine = 1024;
// LoadEqPreset stops reading once this many bytes (1 MiB) are held, and the rest of the file is
// ignored.
constexpr size_t kMaxFile = 1 << 20;

// Lower-cases byte by byte. The cast to unsigned char keeps bytes above 127 from reaching tolower
// as negative values, which the C library does not accept.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips spaces, tabs, carriage returns and vertical or form feeds from both ends. '\n' never
// occurs here because the parser splits on it, and '\r' covers files with CRLF line ends.
std::string_view Trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Values of the file by "section\nkey", both lower-case.
class IniValues {
public:
    // Walks the text one '\n'-terminated line at a time, and a final line without '\n' is still
    // read. Blank lines and lines starting with ';' are skipped, and key lines before the first
    // section header are dropped.
    explicit IniValues(std::string_view text) {
        std::string section;
        bool inSection = false;
        while (!text.empty()) {
            size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (line.size() > kMaxLine)
                line = line.substr(0, kMaxLine);
            line = Trim(line);
            if (line.empty() || line[0] == ';')
                continue;
            if (line[0] == '[') {
                size_t close = line.find(']');
                // The name runs from after '[' to before the first ']', or to the line end when
                // there is none. For example, "[ General ]" gives "general".
                section = Lower(Trim(line.substr(1, close == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : close - 1)));
                inSection = true;
                continue;
            }
            size_t eq = line.find('=');
            if (!inSection || eq == std::string_view::npos)
                continue;
            std::string_view value = Trim(line.substr(eq + 1));
            // A value in matching quotes is taken without them.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            // Section and key are joined by '\n', which no line can contain, so no two pairs
            // collide. emplace leaves an existing entry untouched, so the first occurrence of a
            // key within a section wins, even across repeated headers.
            values_.emplace(section + '\n' + Lower(Trim(line.substr(0, eq))), std::string(value));
        }
    }

    // Lower-cases the query the same way, so lookups ignore case. Returns null when the pair is
    // absent.
    const std::string* Find(std::string_view section, std::string_view key) const {
        auto it = values_.find(Lower(section) + '\n' + Lower(key));
        return it == values_.end() ? nullptr : &it->second;
    }

    double Float(std::string_view section, std::string_view key, double fallback) const {
        const std::string* v = Find(section, key);
        // A text that is no number reads as 0, as the C conversion gives.
        return v ? std::strtod(v->c_str(), nullptr) : fallback;
    }

    int Int(std::string_view section, std::string_view key, int fallback) const {
        const std::string* v = Find(section, key);
        if (!v)
            return fallback;
        // Parses leading base-10 digits, and text without digits gives 0. The result is clamped to
        // the 32-bit range, so "99999999999" gives INT32_MAX.
        long long n = std::strtoll(v->c_str(), nullptr, 10);
        return static_cast<int>(n > INT32_MAX ? INT32_MAX : (n < INT32_MIN ? INT32_MIN : n));
    }

    // The returned view points into the map, so it stays valid only while this IniValues lives.
    std::string_view Text(std::string_view section, std::string_view key,
                          std::string_view fallback) const {
        const std::string* v = Find(section, key);
        return v ? std::string_view(*v) : fallback;
    }

private:
    std::unordered_map<std::string, std::string> values_;
};

}  // namespace

// Every fallback equals the matching EqPreset member default, so empty text gives the same result
// as a missing file.
EqPreset ParseEqPreset(std::string_view text) {
    IniValues ini(text);
    EqPreset preset;
    preset.masterGain = ini.Float("General", "MasterGain", 0.0);
    preset.audioOutput = EqualsNoCase(ini.Text("General", "AudioInputOrOutput", "Input"), "Output");
    preset.limiter = !EqualsNoCase(ini.Text("General", "Limiter", "On"), "Off");
    std::string_view mode = ini.Text("General", "Mode", "AAC_32KBIT_MUSIC");
    // An unknown mode name leaves -1, and all mode sections are still read below.
    preset.mode = -1;
    for (int i = 0; i < kEqPresetModeCount; ++i) {
        if (EqualsNoCase(mode, kEqPresetModeNames[i])) {
            preset.mode = i;
            break;
        }
    }
    for (int m = 0; m < kEqPresetModeCount; ++m) {
        const char* section = kEqPresetModeNames[m];
        EqPresetMode& out = preset.modes[m];
        out.trimGain = ini.Float(section, "TrimGain", 0.0);
        // Keys EQ_0_… to EQ_6_… are looked up, ignoring case, in the mode's own section.
        for (int j = 0; j < 7; ++j) {
            EqPresetBand& band = out.bands[j];
            char key[32];
            std::snprintf(key, sizeof key, "EQ_%d_type", j);
            band.type = ini.Int(section, key, 0);
            std::snprintf(key, sizeof key, "EQ_%d_freq", j);
            band.freq = ini.Int(section, key, 1000);
            std::snprintf(key, sizeof key, "EQ_%d_gainDB", j);
            band.gainDb = ini.Float(section, key, 0.0);
            std::snprintf(key, sizeof key, "EQ_%d_Q", j);
            band.q = ini.Float(section, key, 1.0);
        }
    }
    return preset;
}

// A missing or unopenable file gives the struct defaults. A read error partway through parses
// whatever was read before it.
EqPreset LoadEqPreset(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return EqPreset{};
    std::string text;
    char buf[8192];
    size_t n;
    // Reads 8 KiB at a time and appends no more than what remains of the 1 MiB bound, so text
    // never exceeds kMaxFile.
    while (text.size() < kMaxFile && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, std::min(n, kMaxFile - text.size()));
    std::fclose(f);
    return ParseEqPreset(text);
}

}  // namespace tavo::codecs
