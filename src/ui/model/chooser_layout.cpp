/*
 * Turns font measures into pixel scales for dialog units, decides where a chooser opens from its
 * saved rectangle, builds the rectangle to save when it closes, and lays out the list or lists and
 * the Ok button after a resize. PlaceChooser reads the rectangle that ChooserClosedAt produces and
 * may clear it; a left of -1 is the shared mark for "not placed".
 */
#include "ui/model/chooser_layout.h"

#include <algorithm>
#include <cmath>

namespace tavo::ui {

int DialogUnits::X(int du) const {
    // Example with baseX 6: 10 units give lround(15.0) = 15 pixels, and 3 units give 4.5, which
    // rounds away from zero to 5.
    return static_cast<int>(std::lround(du * baseX / 4.0));
}

int DialogUnits::Y(int du) const {
    // Example with baseY 13: 8 units give exactly 13 pixels.
    return static_cast<int>(std::lround(du * baseY / 8.0));
}

DialogUnits DialogUnitsFrom(double averageLetterWidth, int height) {
    // A NaN or infinite letter width leaves baseX at its default of 6, while the height is always
    // clamped, so a height of 0 becomes 8.
    DialogUnits u;
    // 1 to 3 pixels per unit across, 1 to 3 down: the common fonts at 8 points give 1.5 to 2.
    if (std::isfinite(averageLetterWidth))
        u.baseX = std::clamp(static_cast<int>(std::lround(averageLetterWidth)), 4, 12);
    u.baseY = std::clamp(height, 8, 24);
    return u;
}

ChooserPlacement PlaceChooser(ChooserRect& saved, int screenWidth, int screenHeight) {
    ChooserPlacement p;
    // This check runs before the -1 test, so an off-screen rectangle both clears left in the
    // caller's copy and returns the default placement, which neither moves nor resizes.
    if (saved.left > screenWidth || saved.top > screenHeight) {
        saved.left = -1;
        return p;
    }
    if (saved.left == -1)
        return p;
    p.move = true;
    p.x = saved.left;
    p.y = saved.top;
    // Position and size are independent: a saved position with width 0 moves the window but keeps
    // the template's size.
    if (saved.width > 0 && saved.height > 0) {
        p.resize = true;
        p.width = saved.width;
        p.height = saved.height;
    }
    return p;
}

ChooserRect ChooserClosedAt(int x, int y, int width, int height) {
    // -1 means "not placed": a window at exactly -1 is remembered one pixel further right.
    return {x == -1 ? 0 : x, y, width, height};
}

ChooserControls LayoutChooser(int clientWidth, int clientHeight, int listTop, int buttonWidth,
                              int buttonHeight, bool twoLists) {
    ChooserControls c;
    const int width = std::max(clientWidth, 0);
    // Example: a client height of 300, list top 20 and button height 25 give 300 - 20 - 25 - 12 =
    // 243; a client too small gives 0 rather than a negative height.
    const int listHeight = std::max(clientHeight - listTop - buttonHeight - 12, 0);
    if (twoLists) {
        // With an odd width the second list gets the extra pixel, so 301 splits into 150 and 151.
        const int half = width / 2;
        c.list = {0, listTop, half, listHeight};
        c.secondList = {half, listTop, width - half, listHeight};
    } else {
        c.list = {0, listTop, width, listHeight};
    }
    // Nothing is clamped here, so a button wider than the client gets a negative x.
    c.ok = {(width - buttonWidth) / 2, clientHeight - buttonHeight - 4, buttonWidth, buttonHeight};
    return c;
}

}  // namespace tavo::ui
