/*
 * Loads the skin's pictures into pixmaps indexed from kFirstSkinBitmap to kLastSkinBitmap, plus
 * the menu icon. A bitmap that comes from a skin file is converted pixel by pixel. Otherwise the
 * built-in PNG is read, preferring the @2x file on high-DPI screens. When no file exists, a
 * picture of BuiltInSize filled with one colour is made instead. Pictures that NeedsStretch picks
 * are scaled to the main window's size, and each pixmap keeps its device pixel ratio so painting
 * works in skin pixels.
 */
#include "ui/panel/skin_images.h"

#include <QImage>
#include <QPainter>

#include "core/log.h"

namespace tavo::ui {
namespace {

// Plain stand-ins for a built-in picture that is missing: the backgrounds dark, their active
// versions and the lit indicators bright, so lit parts still show.
QColor StandInColor(int number) {
    switch (number) {
        case 490:
        case 492:
        case 496:
            return QColor(0x20, 0x20, 0x20);
        case 491:
        case 493:
            return QColor(0x40, 0xC0, 0x40);
        case 494:
            return QColor(0x00, 0xE0, 0x00);
        case 495:
            return QColor(0xE0, 0x00, 0x00);
        case 497:
        case 498:
            return QColor(0x90, 0x90, 0x90);
        case 500:
        case 502:
        case 504:
            return QColor(0xE0, 0xA0, 0x00);
        default:
            return QColor(0x40, 0x40, 0x40);
    }
}

QImage FromSkinImage(const Image& img) {
    // Each pixel value from Image::At is written unchanged into the 32-bit RGB scan line.
    QImage out(img.width, img.height, QImage::Format_RGB32);
    for (int y = 0; y < img.height; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < img.width; ++x) line[x] = img.At(x, y);
    }
    return out;
}

// The built-in picture at 1x or 2x; a null image when there is none.
QImage BuiltIn(const QString& prefix, int number, bool hi_dpi, qreal& ratio) {
    // The ratio stays 1 unless the @2x file loads; a null image means neither file exists.
    ratio = 1.0;
    if (hi_dpi) {
        QImage big(prefix + QString::number(number) + QStringLiteral("@2x.png"));
        if (!big.isNull()) {
            ratio = 2.0;
            return big;
        }
    }
    return QImage(prefix + QString::number(number) + QStringLiteral(".png"));
}

}  // namespace

// Sizes are in skin pixels: backgrounds are 240 by 270, and the other sizes are chosen by number.
QSize BuiltInSize(int number) {
    if (IsBackgroundBitmap(number))
        return {240, 270};
    if (number == 494 || number == 495)
        return {8, 8};
    if (number == 497 || number == 498)
        return {38, 24};
    return {30, 25};
}

void SkinImages::Load(const SkinDescription& skin, const ImageSource& source, bool hi_dpi) {
    const Rect& mw = skin.layout[Element::kMainWindow];
    for (int nr = kFirstSkinBitmap; nr <= kLastSkinBitmap; ++nr) {
        const SkinBitmap& file = skin.Bitmap(nr);
        const bool from_file = file.origin == BitmapOrigin::kFile;
        QImage image;
        qreal ratio = 1.0;
        if (from_file) {
            image = FromSkinImage(file.image);
        } else {
            image = BuiltIn(source.skin, nr, hi_dpi, ratio);
            if (image.isNull()) {
                Log("No bitmap, nr= %d", nr);
                const QSize size = BuiltInSize(nr);
                image = QImage(size, QImage::Format_RGB32);
                image.fill(StandInColor(nr));
            }
        }
        // Widths and heights compare in skin pixels, whatever the picture's density.
        const int w = qRound(image.width() / ratio);
        const int h = qRound(image.height() / ratio);
        if (NeedsStretch(nr, w, skin.layout)) {
            if (from_file) {
                Log("Stretching:nr=%d, mw.w=%d,bitmapw=%d", nr, mw.w, w);
                Log("Stretching:nr=%d, mw.h=%d,bitmaph=%d", nr, mw.h, h);
            } else {
                Log("Stretching: mw.w=%d,bitmapw=%d", mw.w, w);
                Log("Stretching: mw.h=%d,bitmaph=%d", mw.h, h);
            }
            // The target is the main window's size times the ratio, so a 2x picture keeps twice
            // the density after scaling.
            image = image.scaled(qRound(mw.w * ratio), qRound(mw.h * ratio), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(ratio);
        // Slots are indexed from kFirstSkinBitmap, so the first number lands at index 0.
        pixmaps_[static_cast<size_t>(nr - kFirstSkinBitmap)] = pixmap;
    }

    qreal ratio = 1.0;
    QImage icon = BuiltIn(source.icons, 159, hi_dpi, ratio);
    // With no icon file, a 16 by 16 transparent icon is drawn with three grey bars, each two
    // pixels high, starting at rows 3, 7 and 11.
    if (icon.isNull()) {
        icon = QImage(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::transparent);
        QPainter p(&icon);
        for (int y : {4, 8, 12}) p.fillRect(2, y - 1, 12, 2, QColor(0xC0, 0xC0, 0xC0));
    }
    menu_icon_ = QPixmap::fromImage(icon);
    menu_icon_.setDevicePixelRatio(ratio);
}

const QPixmap& SkinImages::Get(int number) const {
    if (number < kFirstSkinBitmap || number > kLastSkinBitmap)
        return none_;
    return pixmaps_[static_cast<size_t>(number - kFirstSkinBitmap)];
}

void SkinImages::Clear() {
    for (QPixmap& p : pixmaps_) p = QPixmap();
    menu_icon_ = QPixmap();
}

}  // namespace tavo::ui
