#pragma once
// The skin's plain description: which folder it comes from, where each element lies ("pos.txt")
// and its colours ("Colors.txt"). No drawing here; the window builds its widgets from this.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavo::ui {

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool Empty() const { return w <= 0 || h <= 0; }
    bool operator==(const Rect&) const = default;
};

// Element names in the order they are read from "pos.txt".
enum class Element {
    kPlay,
    kRecord,
    kTransmit,
    kConnectStatus,
    kEventName,
    kVu,
    kVuIn,
    kPlayName,
    kBattery,
    kRecTime,
    kPlayTime,
    kMaxTime,
    kInfoKnob,
    kStatusText,
    kRecordName,
    kInputLed,
    kGainTxt,
    kGainKnob,
    kGainKnobMiddle,
    kVolTxt,
    kVolKnob,
    kVolKnobMiddle,
    kFifo1,
    kFifo2,
    kFifo3,
    kADevice,
    kAProject,
    kAText,
    kAWindowText,
    kAName,
    kMainWindow,
    kCount
};
constexpr size_t kElementCount = static_cast<size_t>(Element::kCount);

const char* ElementName(Element e);
Rect DefaultRect(Element e);

// The panel is never larger than this on either side, whatever "pos.txt" says, so the
// stretched backgrounds stay a bounded allocation.
constexpr int kMaxPanelSide = 4096;

struct SkinLayout {
    std::array<Rect, kElementCount> rects;
    SkinLayout();
    const Rect& operator[](Element e) const { return rects[static_cast<size_t>(e)]; }
    Rect& operator[](Element e) { return rects[static_cast<size_t>(e)]; }
};

// The sub-folder of the program folder that holds the skin, with "/" separators and a trailing
// "/" ("" for the program folder itself): by `ServerView`, else by the client shape.
std::string SkinSubfolder(bool server_view, const std::string& server_view_folder, int client_w,
                          int client_h);

// The entry of `dir` named `name` without regard to case (an exact match preferred), or
// nullopt. Used for skin folders and skin files alike, since skins come from systems where
// case does not count.
std::optional<std::string> FindNoCase(const std::string& dir, const std::string& name);

// `program_dir` joined with each part of `subfolder`, each matched without regard to case;
// nullopt when a part is missing.
std::optional<std::string> ResolveSkinFolder(const std::string& program_dir,
                                             const std::string& subfolder);

// One value of a profile (INI) text, found as the system's profile-string call finds it:
// section and key names without regard to case, blanks around names and values removed, one
// pair of enclosing quotes removed, first match wins. Cut to `max_chars` characters. nullopt
// when the section or key is missing.
std::optional<std::string> ProfileString(std::string_view text, std::string_view section,
                                         std::string_view key, size_t max_chars);

// Reads the element rectangles from the text of a "pos.txt" over the defaults. Values are cut
// to 9 characters and converted as by atoi; values that start with no number and negative
// sizes keep the default; the panel ("MainWindow") is held to 1..kMaxPanelSide on each side
// and every other rectangle is clipped to it, so nothing lies outside. With `hide_event_name`
// (`ServerView` and `ProfileAsTitle`) the event name gets width 0.
SkinLayout ParsePosText(std::string_view text, bool hide_event_name);

// The same from a skin folder: logs "No ini-file:%s" or "Found ini-file", and the panel.
SkinLayout LoadPosFile(const std::string& skin_folder, bool hide_event_name);

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
    // As the drawing code stores it: (b << 16) | (g << 8) | r.
    uint32_t Packed() const {
        return (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(g) << 8) |
               static_cast<uint32_t>(r);
    }
};

struct SkinColors {
    Rgb text_background{0, 0, 0};
    Rgb text{0, 0, 0};
    Rgb waveform{0x31, 0x79, 0xFF};
    Rgb waveform_edit_cut{0xFF, 0, 0};
    Rgb waveform_cut{0, 0xFF, 0};
    bool operator==(const SkinColors&) const = default;
};

// "Colors.txt" of the skin folder through the key-file reader; logs "No ini-file:%s" or
// "Found ini-file". Each component keeps its low 8 bits.
SkinColors LoadColors(const std::string& skin_folder);

}  // namespace tavo::ui
