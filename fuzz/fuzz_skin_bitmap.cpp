// Skin bitmap bytes from the fuzzer: either no image, or one whose pixels fill its bounded size.
#include <cstdint>
#include <cstdlib>

#include "ui/model/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto img = tavo::ui::ParseBitmap(data, size);
    if (img && (img->width < 1 || img->height < 1 || img->width > tavo::ui::kMaxBitmapSide ||
                img->height > tavo::ui::kMaxBitmapSide ||
                img->pixels.size() != static_cast<size_t>(img->width) * img->height))
        std::abort();
    return 0;
}
