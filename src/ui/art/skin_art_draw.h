#pragma once
// Drawing of the built-in skin for tavo_skin_art. Every image is drawn in skin pixels and scaled
// by the painter, so the 2x image is the 1x design at double resolution. Texts are filled glyph
// outlines of a font loaded from a file, unhinted, so the bytes depend on the Qt and font
// packages only, not on the machine's font settings.
#include <QtCore/QString>
#include <QtGui/QImage>
#include <string>
#include <vector>

#include "ui/model/skin_layout.h"

namespace tavo::ui::art {

struct ArtFonts {
    QString regular;  // family names of the loaded faces
    QString bold;
};

// Loads the two faces from their files; false with `error` set when either is missing.
bool LoadArtFonts(ArtFonts& fonts, std::string& error);

struct ArtImage {
    std::string path;  // relative to the output folder: "skin/492@2x.png", "icons/159.png"
    QImage image;
};

// Size of image or icon `n` at 1x, in skin pixels; empty for numbers without art.
QSize ArtSize(int n);

// Every image at 1x and 2x, drawn over the given element table.
std::vector<ArtImage> DrawSkinArt(const SkinLayout& layout, const ArtFonts& fonts);

// The Qt resource file listing `images` under the prefixes "/skin" and "/icons".
std::string ResourceFileText(const std::vector<ArtImage>& images);

}  // namespace tavo::ui::art
