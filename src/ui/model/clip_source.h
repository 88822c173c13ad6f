#pragma once
// The takes the clip chooser offers, without Qt: the recording side answers through this
// interface, so the dialog needs nothing of the player.
#include <string>
#include <vector>

namespace tavo::ui {

struct ClipTake {
    std::string name;     // take name
    std::string comment;  // shown instead of the name when not empty
};

class ClipSource {
  public:
    virtual ~ClipSource() = default;
    // Takes of the project open for playing, in take order.
    virtual std::vector<ClipTake> Takes() const = 0;
    // Index of the take being played, -1 for none.
    virtual int PlayingTake() const = 0;
};

// Until a project can be played: no takes.
class NoClips : public ClipSource {
  public:
    std::vector<ClipTake> Takes() const override { return {}; }
    int PlayingTake() const override { return -1; }
};

// The list box's texts, in take order.
std::vector<std::string> ClipTexts(const std::vector<ClipTake>& takes);

// The value after a selection change: a selected index below the number of takes, else the
// value as it was.
int ClipSelectionValue(int value, int selectedIndex, int takeCount);

}  // namespace tavo::ui
