/*
 * Turns clip takes into the list box's texts and settles the chooser's value after a selection
 * change.
 */
#include "ui/model/clip_source.h"

namespace tavo::ui {

std::vector<std::string> ClipTexts(const std::vector<ClipTake>& takes) {
    std::vector<std::string> texts;
    texts.reserve(takes.size());
    for (const ClipTake& t : takes) texts.push_back(t.comment.empty() ? t.name : t.comment);
    return texts;
}

int ClipSelectionValue(int value, int selectedIndex, int takeCount) {
    // A selection of -1, or one past the last take, keeps the previous value.
    return selectedIndex >= 0 && selectedIndex < takeCount ? selectedIndex : value;
}

}  // namespace tavo::ui
