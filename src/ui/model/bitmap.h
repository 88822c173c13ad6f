#pragma once
// Skin bitmap files (490 to 504): our own reader of uncompressed device-independent bitmaps,
// giving a plain image the window turns into a pixmap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavo::ui {

// Top row first; each pixel 0xAARRGGBB with alpha 0xFF.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Neither side may exceed this, so a file can not ask for an unbounded allocation.
constexpr int kMaxBitmapSide = 4096;

// Reads a bitmap file's bytes in three steps: the 14-byte file header; the description (the
// information header and its colour table, at most 1068 bytes); then exactly rows x stride
// bytes of pixels from the header's data offset. Wrong magic, short headers or data,
// compression, unsupported depths and sizes beyond kMaxBitmapSide give nullopt.
std::optional<Image> ParseBitmap(const uint8_t* data, size_t size);

enum class BitmapOrigin {
    kBuiltIn,  // no usable file: the window uses its built-in image of the number
    kFile,     // `image` holds the file's pixels
};

struct SkinBitmap {
    BitmapOrigin origin = BitmapOrigin::kBuiltIn;
    Image image;
};

// Bitmap `number` of a skin folder ("%3d.bmp", matched without regard to case). A file that is
// there but unusable logs "No bitmap created:%d" and falls back to the built-in image.
SkinBitmap LoadSkinBitmap(const std::string& skin_folder, int number);

}  // namespace tavo::ui
