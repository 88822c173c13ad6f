#pragma once
// The input-options dialog's rules without Qt: the profile names it offers and what "Ok" does.
#include <string>
#include <vector>

#include "core/settings.h"

namespace tavo::ui {

struct EqChoices {
    std::vector<std::string> names;  // always five
    int selected = -1;               // the named profile equal to SelectedEqProfile (case ignored)
};

// The profile names in order up to the first empty one; the places left up to five are "EQ"
// and the place number (0 to 4).
EqChoices EqProfileChoices(const Settings& settings);

// "Ok" with the box's text (held to 256 bytes): its place p among the names selects profile p,
// which becomes the active equaliser and `SelectedEqProfile` its name. False when the text is
// none of the names (nothing changes). The caller computes the band filters again.
bool ApplyEqChoice(Settings& settings, const std::string& text);

}  // namespace tavo::ui
