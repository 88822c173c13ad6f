#pragma once
// Where the choosers open and how their controls follow the window's size, without Qt. Sizes
// of the dialog templates are in dialog units; the base units come from the dialog's font.
#include "core/settings.h"
#include "ui/model/skin_layout.h"

namespace tavo::ui {

// Base units of a dialog font: the average width of its letters and its height, in pixels.
// A horizontal dialog unit is a quarter of the width, a vertical one an eighth of the height.
struct DialogUnits {
    int baseX = 6;
    int baseY = 13;
    // Rounded to the nearest pixel, as templates are mapped.
    int X(int du) const;
    int Y(int du) const;
    Rect Map(int x, int y, int w, int h) const { return {X(x), Y(y), X(w), Y(h)}; }
};

// Base units from a font's measures; values outside a plausible range are held to it, so a
// missing or odd font still gives a usable dialog.
DialogUnits DialogUnitsFrom(double averageLetterWidth, int height);

// What a chooser does with its saved rectangle when it is created.
struct ChooserPlacement {
    bool move = false;    // move the window to (x, y)
    bool resize = false;  // and give it this size
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A saved left beyond the screen's width, or a top beyond its height, is forgotten (left
// becomes -1 in `saved`) and the dialog opens centred; a left of -1 leaves it centred; any other
// moves it there. A saved size that is not positive keeps the template's size.
ChooserPlacement PlaceChooser(ChooserRect& saved, int screenWidth, int screenHeight);

// The rectangle to remember when the chooser closes: the window's position and its size.
ChooserRect ChooserClosedAt(int x, int y, int width, int height);

// Client layout after a size change. The list (or the two lists, side by side, each half the
// width) takes the full width and reaches to 12 pixels above the "Ok" button; the button keeps
// its size, centred, with its top 4 pixels plus its height above the client bottom.
struct ChooserControls {
    Rect list;
    Rect secondList;  // empty unless two lists
    Rect ok;
};
ChooserControls LayoutChooser(int clientWidth, int clientHeight, int listTop, int buttonWidth,
                              int buttonHeight, bool twoLists);

}  // namespace tavo::ui
