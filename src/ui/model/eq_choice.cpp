/*
 * Builds the five equaliser profile names the input-options box shows and applies the chosen one
 * to the settings. ApplyEqChoice rebuilds the same list, so a name's place in it is the index of
 * the profile slot it selects.
 */
#include "ui/model/eq_choice.h"

#include "core/text.h"
#include "ui/model/utf8_cut.h"

namespace tavo::ui {

namespace {
constexpr size_t kProfileCount = 5;
constexpr size_t kBoxTextBytes = 256;
}  // namespace

EqChoices EqProfileChoices(const Settings& settings) {
    EqChoices c;
    for (size_t i = 0; i < kProfileCount; ++i) {
        const std::string& name = settings.EqProfiles[i].name;
        // The list stops at the first empty name, so named profiles after a gap are not offered.
        if (name.empty())
            break;
        // Only the first case-insensitive match is selected; a later duplicate is still listed but
        // not selected.
        if (c.selected < 0 && EqualsNoCase(name, settings.SelectedEqProfile))
            c.selected = static_cast<int>(i);
        c.names.push_back(name);
    }
    // Filler names continue the place numbers: with two named profiles the list ends EQ2, EQ3,
    // EQ4.
    for (size_t i = c.names.size(); i < kProfileCount; ++i)
        c.names.push_back("EQ" + std::to_string(i));
    return c;
}

bool ApplyEqChoice(Settings& settings, const std::string& text) {
    const std::string wanted = CutUtf8Bytes(text, kBoxTextBytes);
    const EqChoices c = EqProfileChoices(settings);
    for (size_t p = 0; p < c.names.size(); ++p) {
        // The comparison is exact and case-sensitive, and the first matching place wins; a filler
        // name such as EQ3 selects slot 3, whose profile name is empty.
        if (c.names[p] != wanted)
            continue;
        const EqProfile& profile = settings.EqProfiles[p];
        settings.SelectedEqProfile = profile.name;
        settings.EqBands = profile.bands;
        settings.EqEnabled = profile.enabled;
        settings.OverallGain = profile.overallGain;
        return true;
    }
    return false;
}

}  // namespace tavo::ui
