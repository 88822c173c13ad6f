#pragma once
// The skin's pictures as pixmaps: bitmaps 490 to 504 from the skin folder's files over the
// built-in images, backgrounds stretched to the panel, and the menu icon.
#include <QPixmap>
#include <QString>
#include <array>

#include "ui/model/skin.h"

namespace tavo::ui {

// Where the built-in pictures come from: "<skin>490.png" (and "<skin>490@2x.png") and
// "<icons>159.png". The window's resources by default; tests point them at a folder.
struct ImageSource {
    QString skin = QStringLiteral(":/skin/");
    QString icons = QStringLiteral(":/icons/");
};

class SkinImages {
  public:
    // `hi_dpi`: the screen draws more than one device pixel per skin pixel, so the built-in
    // 2x images are used. File bitmaps are 1x.
    void Load(const SkinDescription& skin, const ImageSource& source, bool hi_dpi);
    // Empty pixmap for a number outside 490..504.
    const QPixmap& Get(int number) const;
    const QPixmap& MenuIcon() const { return menu_icon_; }
    void Clear();

  private:
    std::array<QPixmap, kSkinBitmapCount> pixmaps_;
    QPixmap menu_icon_;
    QPixmap none_;
};

// Size of a built-in picture in skin pixels.
QSize BuiltInSize(int number);

}  // namespace tavo::ui
