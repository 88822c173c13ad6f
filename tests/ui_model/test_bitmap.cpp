/*
 * Checks the bitmap reader against files built byte by byte. MakeBmp lays out the 14-byte file
 * header, the 40-byte info header, an optional palette and the caller's rows. The tests read
 * pixels back through At as 0xAARRGGBB values, with row 0 at the top. A parameterised suite edits
 * or cuts one field of an otherwise good file and expects no image. The last test drops files into
 * the captured-log fixture's folder and checks which source LoadSkinBitmap reports and what it
 * logs.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/captured_log.h"
#include "ui/model/bitmap.h"

namespace tavo::ui {
namespace {

// Little-endian, as every header field of the format is stored; only the low two bytes of x are
// written.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = x & 0xFF;
    v[at + 1] = (x >> 8) & 0xFF;
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

// A bitmap file with the given header fields; `rows` holds the stored rows (padded by the
// caller), `palette` BGRA entries.
std::vector<uint8_t> MakeBmp(int32_t w, int32_t h, int bits, const std::vector<uint8_t>& rows,
                             const std::vector<uint8_t>& palette = {}, uint32_t compression = 0) {
    // Pixel data starts right after the palette, so the offset written at byte 10 is 54 plus 4
    // bytes for each palette entry.
    const size_t offset = 14 + 40 + palette.size();
    std::vector<uint8_t> v(offset);
    v[0] = 'B';
    v[1] = 'M';
    Put32(v, 2, static_cast<uint32_t>(offset + rows.size()));
    Put32(v, 10, static_cast<uint32_t>(offset));
    Put32(v, 14, 40);
    Put32(v, 18, static_cast<uint32_t>(w));
    Put32(v, 22, static_cast<uint32_t>(h));
    Put16(v, 26, 1);
    Put16(v, 28, static_cast<uint32_t>(bits));
    Put32(v, 30, compression);
    // The colours-used field counts one colour per 4-byte BGRA entry, so an empty palette writes
    // 0.
    Put32(v, 46, static_cast<uint32_t>(palette.size() / 4));
    if (!palette.empty())
        std::memcpy(v.data() + 54, palette.data(), palette.size());
    v.insert(v.end(), rows.begin(), rows.end());
    return v;
}

// 3 x 2 at 24 bits: stride 12 (9 bytes and 3 of padding), stored bottom row first.
const std::vector<uint8_t> kRows24 = {
    0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xEE, 0xEE, 0xEE,  // bottom: R G B
    0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xEE, 0xEE, 0xEE,  // top
};

TEST(Bitmap, TwentyFourBitsBottomUpWithPadding) {
    const auto bmp = MakeBmp(3, 2, 24, kRows24);
    const auto img = ParseBitmap(bmp.data(), bmp.size());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 2);
    // Row 1 is the bottom row, which is stored first: its bytes 00 00 FF are blue, green, red in
    // that order, and read back as opaque red.
    EXPECT_EQ(img->At(0, 1), 0xFFFF0000u);
    EXPECT_EQ(img->At(1, 1), 0xFF00FF00u);
    EXPECT_EQ(img->At(2, 1), 0xFF0000FFu);
    // The top row's bytes 10 20 30 give red 0x30, green 0x20 and blue 0x10.
    EXPECT_EQ(img->At(0, 0), 0xFF302010u);
    EXPECT_EQ(img->At(2, 0), 0xFF908070u);
}

TEST(Bitmap, PaletteTopDownAndShortTable) {
    // 4 bits, 3 x 1, top-down; index 5 lies past the 2-entry table and draws black.
    const std::vector<uint8_t> palette = {0x00, 0x00, 0xFF, 0, 0xFF, 0x00, 0x00, 0};
    // A negative height means the rows are stored top-down. Byte 0x01 holds pixels 0 and 1, high
    // nibble first, and byte 0x50 holds pixel 2 as index 5. The row takes 2 bytes, padded to 4.
    const auto bmp = MakeBmp(3, -1, 4, {0x01, 0x50, 0, 0}, palette);
    const auto img = ParseBitmap(bmp.data(), bmp.size());
    ASSERT_TRUE(img);
    // Alpha comes out 0xFF even though each palette entry's fourth byte is 0.
    EXPECT_EQ(img->At(0, 0), 0xFFFF0000u);
    EXPECT_EQ(img->At(1, 0), 0xFF0000FFu);
    EXPECT_EQ(img->At(2, 0), 0xFF000000u);
}

TEST(Bitmap, TrailingBytesIgnored) {
    auto bmp = MakeBmp(3, 2, 24, kRows24);
    bmp.resize(bmp.size() + 1000, 0xAB);
    EXPECT_TRUE(ParseBitmap(bmp.data(), bmp.size()));
}

struct BadBmp {
    const char* name;
    std::vector<uint8_t> bytes;
};

void PrintTo(const BadBmp& c, std::ostream* os) {
    *os << c.name;
}

class BitmapRejects : public ::testing::TestWithParam<BadBmp> {};

TEST_P(BitmapRejects, NoImage) {
    const auto& b = GetParam().bytes;
    EXPECT_FALSE(ParseBitmap(b.data(), b.size()));
}

std::vector<uint8_t> Edited(std::vector<uint8_t> v, size_t at, uint32_t x) {
    Put32(v, at, x);
    return v;
}
std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n) {
    v.resize(v.size() - n);
    return v;
}

// Each case breaks one thing in a file that otherwise parses. For example, ShortInfoHeader is 54
// header bytes with no rows, cut by 10, so it ends inside the info header. MostNegativeHeight has
// no positive int32 counterpart, and TooManyColours claims 257 entries where 8 bits can index only
// 256.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapRejects,
    ::testing::Values(BadBmp{"Empty", {}},
                      BadBmp{"WrongMagic", Edited(MakeBmp(3, 2, 24, kRows24), 0, 0x4D43)},
                      BadBmp{"ShortInfoHeader", Cut(MakeBmp(3, 2, 24, {}), 10)},
                      BadBmp{"ShortPixelData", Cut(MakeBmp(3, 2, 24, kRows24), 1)},
                      BadBmp{"Compressed", MakeBmp(3, 2, 24, kRows24, {}, 1)},
                      BadBmp{"HugeWidth", MakeBmp(100000, 2, 24, kRows24)},
                      BadBmp{"HugeHeight", MakeBmp(3, 0x7FFFFFFF, 24, kRows24)},
                      BadBmp{"MostNegativeHeight", MakeBmp(3, INT32_MIN, 24, kRows24)},
                      BadBmp{"ZeroWidth", MakeBmp(0, 2, 24, kRows24)},
                      BadBmp{"OddDepth", MakeBmp(3, 2, 7, kRows24)},
                      BadBmp{"OffsetPastEnd", Edited(MakeBmp(3, 2, 24, kRows24), 10, 0xFFFFFFF0)},
                      BadBmp{"OffsetInsideHeader", Edited(MakeBmp(3, 2, 24, kRows24), 10, 20)},
                      BadBmp{"HeaderTooLarge", Edited(MakeBmp(3, 2, 24, kRows24), 14, 5000)},
                      BadBmp{"TooManyColours", Edited(MakeBmp(3, 2, 8, kRows24), 46, 257)}),
    [](const auto& info) { return std::string(info.param.name); });

class SkinBitmapFile : public test::CapturedLogTest {};

TEST_F(SkinBitmapFile, FileUsedOrBuiltInKept) {
    // The file with an upper-case extension still counts as 490's file, while 491's file is 5
    // bytes short of its pixel data.
    WriteBytes(Path("490.BMP"), MakeBmp(3, 2, 24, kRows24));
    WriteBytes(Path("491.bmp"), Cut(MakeBmp(3, 2, 24, kRows24), 5));

    const SkinBitmap good = LoadSkinBitmap(dir_ + "/", 490);
    EXPECT_EQ(good.origin, BitmapOrigin::kFile);
    EXPECT_EQ(good.image.width, 3);

    const SkinBitmap bad = LoadSkinBitmap(dir_ + "/", 491);
    EXPECT_EQ(bad.origin, BitmapOrigin::kBuiltIn);
    EXPECT_TRUE(bad.image.pixels.empty());
    EXPECT_NE(LogContents().find("No bitmap created:491"), std::string::npos);

    // With no file at all the built-in image is kept silently; only a file that fails to parse is
    // logged.
    EXPECT_EQ(LoadSkinBitmap(dir_ + "/", 492).origin, BitmapOrigin::kBuiltIn);
    EXPECT_EQ(LogContents().find("No bitmap created:492"), std::string::npos);
}

}  // namespace
}  // namespace tavo::ui
