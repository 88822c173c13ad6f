#pragma once
// The whole skin as plain data: the folder it came from, the element rectangles, the colours
// and, per bitmap number, the file's image or the word to use the built-in one.
#include <array>
#include <string>

#include "ui/model/bitmap.h"
#include "ui/model/skin_layout.h"

namespace tavo::ui {

constexpr int kFirstSkinBitmap = 490;
constexpr int kLastSkinBitmap = 504;
constexpr size_t kSkinBitmapCount = kLastSkinBitmap - kFirstSkinBitmap + 1;

// Backgrounds (490 to 493 and 496) are stretched to the panel when their width differs.
bool IsBackgroundBitmap(int number);
bool NeedsStretch(int number, int bitmap_width, const SkinLayout& layout);

struct SkinChoice {
    bool server_view = false;        // `ServerView`
    std::string server_view_folder;  // `ServerViewFolder`
    bool profile_as_title = false;   // `ProfileAsTitle`
    int client_w = 240;              // client area when the skin is loaded
    int client_h = 270;
};

struct SkinDescription {
    std::string folder;  // with a trailing "/"
    SkinLayout layout;
    SkinColors colors;
    std::array<SkinBitmap, kSkinBitmapCount> bitmaps;
    const SkinBitmap& Bitmap(int number) const {
        return bitmaps[static_cast<size_t>(number - kFirstSkinBitmap)];
    }
};

// Reads the skin below `program_dir`; a missing folder or file keeps the built-in defaults.
SkinDescription LoadSkin(const std::string& program_dir, const SkinChoice& choice);

}  // namespace tavo::ui
