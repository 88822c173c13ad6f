/*
 * Assembles the skin: picks the sub-folder from the view settings and client shape, finds it below
 * the program folder without regard to case, then reads the layout, every bitmap from 490 to 504
 * and the colours, all from that one folder.
 */
#include "ui/model/skin.h"

#include "core/log.h"

namespace tavo::ui {

bool IsBackgroundBitmap(int number) {
    return (number >= 490 && number <= 493) || number == 496;
}

bool NeedsStretch(int number, int bitmap_width, const SkinLayout& layout) {
    // Only the width is compared: a 240-wide background on a 320-wide panel is stretched, while
    // one already 240 wide on a 240-wide panel is not.
    return IsBackgroundBitmap(number) && bitmap_width != layout[Element::kMainWindow].w;
}

SkinDescription LoadSkin(const std::string& program_dir, const SkinChoice& choice) {
    SkinDescription skin;
    const std::string sub = SkinSubfolder(choice.server_view, choice.server_view_folder,
                                          choice.client_w, choice.client_h);
    std::string base = program_dir;
    if (!base.empty() && base.back() != '/')
        base += '/';
    // A missing folder reads as one without files, so the log names where the skin was looked for.
    skin.folder = ResolveSkinFolder(program_dir, sub).value_or(base + sub);
    Log("mwh=%d", choice.client_h);
    Log("posxscale=%f", 1.0);
    skin.layout = LoadPosFile(skin.folder, choice.server_view && choice.profile_as_title);
    // Bitmap nr lands at index nr - 490, the same mapping SkinDescription::Bitmap reads back.
    for (int nr = kFirstSkinBitmap; nr <= kLastSkinBitmap; ++nr)
        skin.bitmaps[static_cast<size_t>(nr - kFirstSkinBitmap)] = LoadSkinBitmap(skin.folder, nr);
    skin.colors = LoadColors(skin.folder);
    return skin;
}

}  // namespace tavo::ui
