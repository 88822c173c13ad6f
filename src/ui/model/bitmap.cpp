/*
 * Decodes uncompressed bitmap files into Image and loads a skin's numbered bitmap through that
 * decoder. ParseBitmap checks each header field against the buffer size before reading. For depths
 * up to 8 it builds a colour table, then converts every row to 0xAARRGGBB, flipping bottom-up
 * files so the top row comes first. LoadSkinBitmap finds the file by name, reads it whole when its
 * length is within kMaxBitmapFile, and returns the built-in origin on any failure.
 */
#include "ui/model/bitmap.h"

#include <cstdio>
#include <fstream>

#include "core/log.h"
#include "ui/model/skin_layout.h"

namespace tavo::ui {
namespace {

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
constexpr size_t kMaxDescription = 1068;
// The largest image plus room for headers; a longer file is not one of our bitmaps.
constexpr size_t kMaxBitmapFile =
    size_t{kMaxBitmapSide} * kMaxBitmapSide * 4 + kFileHeader + kMaxDescription + 4096;

// Little-endian reads; U32 casts the top byte before shifting so bit 31 is set in unsigned
// arithmetic.
uint32_t U16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::optional<Image> ParseBitmap(const uint8_t* data, size_t size) {
    // Step 1: the file header.
    if (size < kFileHeader || data[0] != 'B' || data[1] != 'M')
        return std::nullopt;
    // Read now but checked only in step 3, once header_size is known.
    const uint32_t data_offset = U32(data + 10);

    // Step 2: the description.
    const uint8_t* info = data + kFileHeader;
    // size is at least 14 here, so the subtraction can not wrap.
    const size_t info_avail = size - kFileHeader;
    if (info_avail < kInfoHeader)
        return std::nullopt;
    const uint32_t header_size = U32(info);
    // The information header must lie whole within the buffer and within the description limit.
    if (header_size < kInfoHeader || header_size > kMaxDescription || header_size > info_avail)
        return std::nullopt;
    const int32_t width = static_cast<int32_t>(U32(info + 4));
    const int32_t raw_height = static_cast<int32_t>(U32(info + 8));
    const uint32_t planes = U16(info + 12);
    const uint32_t bits = U16(info + 14);
    const uint32_t compression = U32(info + 16);
    const uint32_t colors_used = U32(info + 32);
    if (planes != 1 || compression != 0)
        return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return std::nullopt;
    // INT32_MIN has no positive counterpart, so negating it for a top-down height would overflow.
    if (raw_height == INT32_MIN)
        return std::nullopt;
    const bool top_down = raw_height < 0;
    const int32_t height = top_down ? -raw_height : raw_height;
    if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return std::nullopt;

    std::vector<uint32_t> palette;
    if (bits <= 8) {
        // colors_used 0 means the full 2^bits entries: 8 bits then give 256 entries, 1024 bytes
        // after a 40-byte header, 1064 within 1068. More entries than the depth allows, or a table
        // past the limit or the buffer, is rejected.
        const uint32_t max_entries = 1u << bits;
        const uint32_t entries = colors_used == 0 ? max_entries : colors_used;
        if (entries > max_entries || header_size + size_t{entries} * 4 > kMaxDescription ||
            header_size + size_t{entries} * 4 > info_avail)
            return std::nullopt;
        palette.resize(entries);
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* q = info + header_size + i * 4;
            // Table entries are stored blue, green, red, then an ignored byte; alpha is forced to
            // 0xFF.
            palette[i] = 0xFF000000u | (uint32_t{q[2]} << 16) | (uint32_t{q[1]} << 8) | q[0];
        }
    }

    // Step 3: exactly rows x stride bytes of pixels from the data offset.
    const size_t stride = ((size_t{static_cast<uint32_t>(width)} * bits + 31) / 32) * 4;
    // Rows are padded to 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes per row,
    // so 3 rows need 36 bytes.
    const size_t need = stride * static_cast<size_t>(height);
    // data_offset > size is tested before size - data_offset, so the subtraction can not wrap.
    if (data_offset < kFileHeader + header_size || data_offset > size || size - data_offset < need)
        return std::nullopt;

    Image img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<size_t>(width) * height);
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* src = data + data_offset + stride * static_cast<size_t>(row);
        // File row 0 is the bottom row unless the file is top-down.
        const int32_t y = top_down ? row : height - 1 - row;
        uint32_t* dst = img.pixels.data() + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t px;
            switch (bits) {
                case 32:
                case 24: {
                    // 32-bit pixels share the blue, green, red byte order; their fourth byte is
                    // skipped.
                    const uint8_t* p = src + static_cast<size_t>(x) * (bits / 8);
                    px = 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
                    break;
                }
                case 16: {  // 5-5-5
                    const uint32_t v = U16(src + static_cast<size_t>(x) * 2);
                    // Five bits widen to eight by repeating the top bits: 31 gives 248 | 7 = 255,
                    // 16 gives 128 | 4 = 132.
                    const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                    px = 0xFF000000u | (((r << 3) | (r >> 2)) << 16) |
                         (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
                    break;
                }
                default: {
                    // At depths 1, 4 and 8 the leftmost pixel sits in the high bits: at 4 bits, x
                    // = 3 gives bit 12, byte 1, shift 8 - 4 - 4 = 0, the low nibble.
                    const size_t bit = static_cast<size_t>(x) * bits;
                    const uint32_t index =
                        (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                    // An index past a short colour table draws black rather than reading on.
                    px = index < palette.size() ? palette[index] : 0xFF000000u;
                    break;
                }
            }
            dst[x] = px;
        }
    }
    return img;
}

SkinBitmap LoadSkinBitmap(const std::string& skin_folder, int number) {
    char name[16];
    // %3d pads to three characters with spaces, so numbers below 100 give names with leading
    // spaces.
    std::snprintf(name, sizeof name, "%3d.bmp", number);
    const auto path = FindNoCase(skin_folder, name);
    if (!path)
        return {};
    std::ifstream in(*path, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (in) {
        in.seekg(0, std::ios::end);
        // A length of zero, a failed tellg (-1) or a length above kMaxBitmapFile leaves bytes
        // empty.
        const std::streamoff len = in.tellg();
        in.seekg(0);
        if (len > 0 && static_cast<size_t>(len) <= kMaxBitmapFile) {
            bytes.resize(static_cast<size_t>(len));
            in.read(reinterpret_cast<char*>(bytes.data()), len);
            // A short read empties the buffer so a partial file is never parsed.
            if (in.gcount() != len)
                bytes.clear();
        }
    }
    // A missing file returned above without logging; an unreadable or unparsable one reaches the
    // log below.
    auto image = bytes.empty() ? std::nullopt : ParseBitmap(bytes.data(), bytes.size());
    if (!image) {
        Log("No bitmap created:%d", number);
        return {};
    }
    return {BitmapOrigin::kFile, std::move(*image)};
}

}  // namespace tavo::ui
