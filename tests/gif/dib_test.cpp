/*
 * Checks the row size arithmetic, the writer that builds a bitmap row by row and the reader that
 * gives access to an existing one. A writer takes format, size and palette, hands out row
 * addresses, and passes the finished bitmap to its target on Commit or when it is destroyed. Until
 * then the target stays as it was, and it also does when the constructor refuses its arguments or
 * no row was asked for. BuildFileImage lays the same picture out as a BMP file, which lets the
 * tests check headers, color table and row order byte by byte. The reader instead converts the
 * bitmap in place to the requested format.
 */
#include "color/dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "color/codec_exception.h"
#include "platform/graphics/bitmap.h"
#include "tests/support/bytes.h"
#include "tests/support/pixel_format_name.h"
#include "tests/support/test_names.h"

namespace {

using testbytes::Get16;
using testbytes::Get32;

// ---- Row sizes ----

struct RowCase {
  std::int64_t pixels, bits;
  // The alignment is in bits, the result in bytes. 5 pixels of 24 bits are 120 bits, rounded up to
  // 128, which makes 16 bytes.
  std::uint32_t alignment, bytes;
};

class AlignedRowBytesTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(AlignedRowBytesTest, RoundsUpToTheAlignment) {
  EXPECT_EQ(AlignedRowBytes(GetParam().pixels, GetParam().bits, GetParam().alignment), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlignedRowBytesTest,
                         ::testing::Values(RowCase{3, 8, 32, 4}, RowCase{3, 24, 32, 12},
                                           RowCase{5, 24, 32, 16}, RowCase{8, 8, 32, 8},
                                           RowCase{0, 24, 32, 0}, RowCase{1, 1, 32, 4}, RowCase{33, 1, 32, 8},
                                           RowCase{7, 1, 8, 1}, RowCase{9, 1, 8, 2}, RowCase{3, 24, 16, 10},
                                           RowCase{5, 4, 32, 4},
                                           // Beyond 32-bit products: the exact size, not a wrapped one.
                                           RowCase{0x7FFFFFFF, 8, 32, 0x80000000u},
                                           RowCase{0x20000000, 24, 32, 0x60000000u}),
                         testnames::NameBy([](const RowCase& c) {
                           return std::to_string(c.pixels) + " pixels of " + std::to_string(c.bits) +
                                  " bits aligned to " + std::to_string(c.alignment);
                         }));

// A plain TEST can share the suite name, as the parameterized cases run under
// Cases/AlignedRowBytesTest. The second call needs nearly 8 GB per row, more than the 32-bit
// result holds; the last has an alignment that is not a power of two.
TEST(AlignedRowBytesTest, RefusesSizesThatDoNotFit) {
  EXPECT_THROW(AlignedRowBytes(-1, 8, 32), GIFException);
  EXPECT_THROW(AlignedRowBytes(0x7FFFFFFF, 32, 32), GIFException);
  EXPECT_THROW(AlignedRowBytes(3, 8, 0), GIFException);
  EXPECT_THROW(AlignedRowBytes(3, 8, 24), GIFException);
}

// ---- Writer ----

std::unique_ptr<GdiPalette> Palette(int count) {
  // Entry i is red 10 * i, green i + 1, blue 200 - i, so mixed-up channels or entries show. Red
  // fits its byte for up to 26 entries. The flags byte 0x04 is expected as 0 in the file's color
  // table.
  std::vector<TPaletteEntry> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back({static_cast<std::uint8_t>(i * 10), static_cast<std::uint8_t>(i + 1),
                       static_cast<std::uint8_t>(200 - i), 0x04});
  return CreatePalette(entries.data(), count);
}

TEST(DIBWriterTest, EightBitsWithAPaletteOf16Entries) {
  // Declared before the writer, so it outlives it: the writer's destructor still delivers the
  // bitmap to this target.
  TBitmap target;
  const auto palette = Palette(16);
  TDIBWriter writer(target, TPixelFormat::pf8bit, 3, 2, palette.get());
  writer.RowAddress(0);
  const auto image = writer.BuildFileImage();
  const std::uint8_t* p = image->Memory();
  // 14 bytes of file header, then 40 of info header plus 256 color entries of 4 bytes (1064), then
  // 2 rows of 4 bytes.
  ASSERT_EQ(image->GetSize(), 14 + 1064 + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 2), "BM");
  EXPECT_EQ(Get32(p + 2), 14u + 1064 + 8);
  EXPECT_EQ(Get32(p + 6), 0u);
  // The pixels start behind file header and header block: 14 + 1064.
  EXPECT_EQ(Get32(p + 10), 1078u);
  const std::uint8_t* h = p + 14;
  EXPECT_EQ(Get32(h + 0), 40u);
  EXPECT_EQ(Get32(h + 4), 3u);
  EXPECT_EQ(Get32(h + 8), 2u);
  EXPECT_EQ(Get16(h + 12), 1);
  EXPECT_EQ(Get16(h + 14), 8);
  for (int offset : {16, 20, 24, 28}) EXPECT_EQ(Get32(h + offset), 0u) << offset;
  // The table is written in full with 256 entries; the field after it carries the palette's own
  // count of 16.
  EXPECT_EQ(Get32(h + 32), 256u);
  EXPECT_EQ(Get32(h + 36), 16u);
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* q = h + 40 + 4 * i;
    // The file stores blue, green, red, zero: entry 1 of the palette, (10, 2, 199), becomes 199,
    // 2, 10, 0. Entries past the palette are zero.
    const std::vector<int> expected =
        i < 16 ? std::vector<int>{200 - i, i + 1, i * 10, 0} : std::vector<int>{0, 0, 0, 0};
    EXPECT_EQ((std::vector<int>{q[0], q[1], q[2], q[3]}), expected) << "entry " << i;
  }
  EXPECT_EQ(writer.HeaderBlockSize(), 1064u);
  EXPECT_EQ(writer.PixelBlockSize(), 8u);  // rows of 4 bytes for 3 pixels
}

TEST(DIBWriterTest, EightBitsWithoutAPalette) {
  TBitmap target;
  TDIBWriter writer(target, TPixelFormat::pf8bit, 4, 1, nullptr);
  writer.RowAddress(0);
  const auto image = writer.BuildFileImage();
  const std::uint8_t* h = image->Memory() + 14;
  // The table keeps its 256 entries without a palette, all zero, and the second count drops to 0.
  EXPECT_EQ(Get32(h + 32), 256u);
  EXPECT_EQ(Get32(h + 36), 0u);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(h[40 + i], 0) << i;
}

TEST(DIBWriterTest, TwentyFourBits) {
  TBitmap target;
  const auto palette = Palette(4);
  TDIBWriter writer(target, TPixelFormat::pf24bit, 5, 3, palette.get());
  writer.RowAddress(2);
  const auto image = writer.BuildFileImage();
  const std::uint8_t* p = image->Memory();
  // The palette passed in adds no color table at 24 bits: pixels follow directly after 14 + 40
  // bytes.
  EXPECT_EQ(Get32(p + 10), 54u);
  EXPECT_EQ(Get16(p + 14 + 14), 24);
  EXPECT_EQ(Get32(p + 14 + 32), 0u);
  EXPECT_EQ(Get32(p + 14 + 36), 0u);
  EXPECT_EQ(writer.HeaderBlockSize(), 40u);
  EXPECT_EQ(writer.PixelBlockSize(), 48u);  // rows of 16 bytes for 5 pixels
  EXPECT_EQ(image->GetSize(), 14 + 40 + 48);
}

TEST(DIBWriterTest, RowsAreStoredBottomUp) {
  TBitmap target;
  TDIBWriter writer(target, TPixelFormat::pf8bit, 6, 10, nullptr);
  std::uint8_t* const top = writer.RowAddress(0);
  std::uint8_t* const bottom = writer.RowAddress(9);
  // 6 pixels of 8 bits take rows of 8 bytes, and row 0 lies nine rows above row 9 in memory.
  EXPECT_EQ(top - bottom, 9 * 8);
  EXPECT_EQ(writer.RowAddress(0), top);  // nothing is allocated twice
  for (int row = 0; row < 10; ++row) std::memset(writer.RowAddress(row), row, 6);
  const auto image = writer.BuildFileImage();
  EXPECT_EQ(image->Memory()[1078], 9);          // first row in memory: the bottom row
  EXPECT_EQ(image->Memory()[1078 + 9 * 8], 0);  // last row in memory: the top row
}

TEST(DIBWriterTest, RowsOutsideThePictureAreRefused) {
  TBitmap target;
  TDIBWriter writer(target, TPixelFormat::pf8bit, 2, 10, nullptr);
  // The row just before the first, the row just past the last, and both ends of the int range. The
  // minimum is written as a subtraction because 0x80000000 would be an unsigned literal.
  for (int row : {-1, 10, 0x7FFFFFFF, -0x7FFFFFFF - 1}) {
    try {
      writer.RowAddress(row);
      ADD_FAILURE() << "row " << row;
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_EQ(e.Message(), msg::ScanLine);
    }
  }
}

struct RefusedCase {
  TPixelFormat format;
  std::int32_t width, height;
  const char* message;
};

class DIBWriterRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DIBWriterRefusalTest, RefusesAndLeavesTheTargetAlone) {
  TBitmap target;
  // Gives the target a format and size that a refused writer must not change.
  target.SetPixelFormat(TPixelFormat::pf24bit);
  target.SetSize(2, 2);
  try {
    TDIBWriter writer(target, GetParam().format, GetParam().width, GetParam().height, nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const GIFException& e) {
    EXPECT_EQ(e.Message(), GetParam().message);
  }
  EXPECT_EQ(target.GetWidth(), 2);
  EXPECT_EQ(target.GetPixelFormat(), TPixelFormat::pf24bit);
}

// Each dimension case breaks a different limit: (1 << 20) + 1 by 1 is a small picture with one
// side too long, while 40000 by 40000 has shorter sides but needs 4.8 billion bytes at 24 bits,
// more than 32 bits count.
INSTANTIATE_TEST_SUITE_P(
    Cases, DIBWriterRefusalTest,
    ::testing::Values(RefusedCase{TPixelFormat::pf32bit, 4, 4, "Unsupported PixelFormat"},
                      RefusedCase{TPixelFormat::pf1bit, 0, 0,
                                  "Unsupported PixelFormat"},  // the format is tested first
                      RefusedCase{TPixelFormat::pfDevice, 4, 4, "Unsupported PixelFormat"},
                      RefusedCase{TPixelFormat::pf8bit, 0, 4, "Invalid image dimensions"},
                      RefusedCase{TPixelFormat::pf8bit, 4, 0, "Invalid image dimensions"},
                      RefusedCase{TPixelFormat::pf24bit, -4, 4, "Invalid image dimensions"},
                      RefusedCase{TPixelFormat::pf24bit, 4, -4, "Invalid image dimensions"},
                      RefusedCase{TPixelFormat::pf8bit, 0x7FFFFFFF, 0x7FFFFFFF, "Invalid image dimensions"},
                      RefusedCase{TPixelFormat::pf8bit, (1 << 20) + 1, 1, "Invalid image dimensions"},
                      RefusedCase{TPixelFormat::pf24bit, 40000, 40000, "Invalid image dimensions"}),
    testnames::NameBy([](const RefusedCase& c) {
      return std::string(PixelFormatName(c.format)) + " " + std::to_string(c.width) + " by " +
             std::to_string(c.height);
    }));

TEST(DIBWriterTest, CommitHandsTheBitmapToTheTarget) {
  TBitmap target;
  const auto palette = Palette(3);
  {
    // The inner block ends the writer, and its destructor does the commit; no call to Commit is
    // made here.
    TDIBWriter writer(target, TPixelFormat::pf8bit, 3, 2, palette.get());
    const std::uint8_t rows[2][3] = {{0, 1, 2}, {2, 2, 0}};
    for (int row = 0; row < 2; ++row) std::memcpy(writer.RowAddress(row), rows[row], 3);
    EXPECT_TRUE(target.GetEmpty());  // nothing reaches the target before the writer ends
  }
  ASSERT_EQ(target.GetPixelFormat(), TPixelFormat::pf8bit);
  ASSERT_EQ(target.GetWidth(), 3);
  ASSERT_EQ(target.GetHeight(), 2);
  const auto* top = static_cast<const std::uint8_t*>(target.ScanLine(0));
  const auto* bottom = static_cast<const std::uint8_t*>(target.ScanLine(1));
  EXPECT_EQ((std::vector<int>{top[0], top[1], top[2], bottom[0], bottom[1], bottom[2]}),
            (std::vector<int>{0, 1, 2, 2, 2, 0}));
  // Pixel (1, 0) holds index 1, so its color is palette entry 1: red 10, green 2, blue 199.
  EXPECT_EQ(target.Canvas().GetPixel(1, 0), RGB(10, 2, 199));
  std::vector<TPaletteEntry> entries(3);
  ASSERT_GE(GetPaletteEntries(target.GetPalette(), 0, 3, entries.data()), 3u);
  EXPECT_EQ(entries[2].peRed, 20);
  EXPECT_EQ(entries[2].peBlue, 198);
}

TEST(DIBWriterTest, TwentyFourBitPixelsRoundTripThroughTheReader) {
  TBitmap target;
  {
    TDIBWriter writer(target, TPixelFormat::pf24bit, 2, 2, nullptr);
    const std::uint8_t rows[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    for (int row = 0; row < 2; ++row) std::memcpy(writer.RowAddress(row), rows[row], 6);
    // An explicit Commit makes the picture visible in the target while the writer still lives. The
    // destructor runs afterwards, and the checks below show that the pixels survive it.
    writer.Commit();
    EXPECT_EQ(target.GetWidth(), 2);
  }
  TDIBReader reader(target, TPixelFormat::pf24bit);
  // Byte 3 is the blue of the second pixel in row 1.
  EXPECT_EQ(reader.RowAddress(1)[3], 10);
  EXPECT_EQ(target.Canvas().GetPixel(0, 0), RGB(3, 2, 1));  // blue, green, red in memory
  EXPECT_THROW(reader.RowAddress(2), EInvalidGraphicOperation);
  EXPECT_THROW(reader.RowAddress(-1), EInvalidGraphicOperation);
}

TEST(DIBWriterTest, AWriterWithoutRowsLeavesTheTargetAlone) {
  TBitmap target;
  target.SetPixelFormat(TPixelFormat::pf24bit);
  // The writer is created and destroyed on the spot without a RowAddress call, so it has nothing
  // to deliver.
  target.SetSize(7, 5);
  { TDIBWriter writer(target, TPixelFormat::pf8bit, 3, 3, nullptr); }
  EXPECT_EQ(target.GetWidth(), 7);
  EXPECT_EQ(target.GetPixelFormat(), TPixelFormat::pf24bit);
}

// ---- Reader ----

TEST(DIBReaderTest, ConvertsTheBitmapToTheRequestedFormat) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(4, 2);
  bitmap.Canvas().SetPixel(3, 1, RGB(200, 100, 50));
  {
    TDIBReader reader(bitmap, TPixelFormat::pf32bit);
    EXPECT_EQ(reader.Format(), TPixelFormat::pf32bit);
    EXPECT_EQ(&reader.Target(), &bitmap);
    const std::uint8_t* row = reader.RowAddress(1);
    // Pixel 3 starts at byte 12 with 4 bytes per pixel, stored blue, green, red.
    EXPECT_EQ((std::vector<int>{row[12], row[13], row[14]}), (std::vector<int>{50, 100, 200}));
  }
  EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::pf32bit);  // stays converted
}

}  // namespace
