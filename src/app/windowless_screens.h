#pragma once
// The screens of a run without a window: nothing to draw, and what would open a dialog or press
// the live screen's Play button says in the log that there is no window for it.
#include <memory>

#include "app/features.h"

namespace tavo {

std::unique_ptr<Screens> MakeWindowlessScreens();

}  // namespace tavo
