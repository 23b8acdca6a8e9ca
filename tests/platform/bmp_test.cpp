/*
 * Tests the BMP reader and writer against files put together in memory and against a corpus on
 * disk. A BmpSpec describes a file by its parts, Build turns it into bytes, and Raw and Colors
 * list the decoded pixels for comparison, as stored values or as colors. Damaged files must be
 * refused with a message that names the reason. The writer is tested by reading its output back,
 * and corpus files are compared with reference renderings or only have to load or be refused with
 * EInvalidGraphic.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/graphics.h"
#include "tests/support/bytes.h"
#include "tests/support/corpus.h"
#include "tests/support/test_names.h"

namespace {

using namespace testbytes;

// ---- Building BMP files from readable parts ----

struct BmpSpec {
  std::uint32_t headerSize = 40;  // 12 (core), 40, 52, 56, 108, 124
  std::int32_t width = 1;
  // A negative height stores the rows top first, a positive one bottom first.
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bpp = 8;
  std::uint32_t compression = 0;
  // Written as given and not derived from the table, so a spec can claim another number of entries
  // than it holds. In the format, 0 means the full table of the depth.
  std::uint32_t colorsUsed = 0;
  std::vector<std::uint32_t> masks;                // after a 40-byte header, inside larger ones
  std::vector<std::array<std::uint8_t, 3>> table;  // red, green, blue
  std::vector<std::uint8_t> pixels;
  std::uint32_t gap = 0;  // bytes between the table and the pixels (the pixel offset points past them)
};

// Puts the parts together in file order: file header, info header, masks, color table, gap,
// pixels. Nothing is checked or corrected, so a spec can describe a broken file, and the caller
// pads the pixel rows to 4 bytes.
std::vector<std::uint8_t> Build(const BmpSpec& s) {
  std::vector<std::uint8_t> h;
  // The core header has 16-bit sizes and no fields for compression, color count or masks, so those
  // members of the spec are ignored here.
  if (s.headerSize == 12) {
    Put32(h, s.headerSize);
    Put16(h, static_cast<std::uint32_t>(s.width));
    Put16(h, static_cast<std::uint32_t>(s.height));
    Put16(h, s.planes);
    Put16(h, s.bpp);
  } else {
    h = InfoHeader({.width = s.width,
                    .height = s.height,
                    .planes = s.planes,
                    .bpp = s.bpp,
                    .compression = s.compression,
                    .colorsUsed = s.colorsUsed});
    // Only the size field changes; a false size such as 9 still comes with the usual header fields
    // behind it.
    Set32(h, 0, s.headerSize);
    for (std::uint32_t m : s.masks) Put32(h, m);
    // The masks must be in place before this fill: for a 108-byte header, 40 bytes and three masks
    // make 52, and zeros fill the rest. A 40-byte header is not resized, as that would cut off the
    // masks that follow it.
    if (s.headerSize > 40) h.resize(s.headerSize, 0);
  }
  for (const auto& c : s.table) {
    // Table entries are stored blue first, with a fourth filler byte except after a core header.
    h.push_back(c[2]);
    h.push_back(c[1]);
    h.push_back(c[0]);
    if (s.headerSize != 12) h.push_back(0);
  }
  // The filler is not zero, so a reader that takes the gap for pixels gets wrong values instead of
  // plausible ones.
  h.resize(h.size() + s.gap, 0xEE);
  // Both the pixel offset and the part of the file size before the pixels: a 40-byte header with
  // four colors and no gap gives 14 + 40 + 16 = 70.
  const auto headers = static_cast<std::uint32_t>(14 + h.size());
  return Cat({FileHeader(headers + static_cast<std::uint32_t>(s.pixels.size()), headers), h, s.pixels});
}

// Stored pixel values, top row first: palette indices up to 8 bits, packed channels above. Tests
// that care about the decoding itself use this, since two indices may have the same color.
std::vector<std::uint32_t> Raw(const GdiBitmap& b) {
  std::vector<std::uint32_t> out;
  for (std::int32_t y = 0; y < b.Height(); ++y)
    for (std::int32_t x = 0; x < b.Width(); ++x) out.push_back(b.GetRaw(x, y));
  return out;
}

// The same order as Raw, but with each pixel resolved to a color, so the color table and the
// channel masks are tested too.
std::vector<TColor> Colors(const GdiBitmap& b) {
  std::vector<TColor> out;
  for (std::int32_t y = 0; y < b.Height(); ++y)
    for (std::int32_t x = 0; x < b.Width(); ++x) out.push_back(b.GetPixel(x, y));
  return out;
}

// Indices 0 to 3 are black, red, lime and blue, which match the clBlack, clRed, clLime and clBlue
// that the tests expect.
const std::vector<std::array<std::uint8_t, 3>> kFourColors = {
    {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// The text for a file that decodes contains none of the expected reasons, so an unexpected success
// fails the checks of the message.
std::string ErrorOf(const std::vector<std::uint8_t>& file) {
  try {
    DecodeBmp(file);
  } catch (const EInvalidGraphic& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace

// ---- Variants, from bytes ----

TEST(BmpRead, Rle8WithDeltaEndOfLineAndEndOfBitmap) {
  BmpSpec s;
  s.width = 4, s.height = 3, s.compression = 1, s.table = kFourColors;
  s.pixels = {0x03, 0x01, 0x00, 0x00,              // bottom row: 1 1 1, end of line
              0x00, 0x03, 0x02, 0x03, 0x02, 0x00,  // middle row: absolute 2 3 2 (padded)
              0x01, 0x01, 0x00, 0x00,              // one more 1, end of line
              0x00, 0x02, 0x02, 0x00, 0x02, 0x03,  // top row: delta right 2, then 3 3
              0x00, 0x01};                         // end of bitmap
  auto b = DecodeBmp(Build(s));
  // The file starts with the bottom row but Raw lists the top one first: 0 0 3 3, then 2 3 2 1,
  // then 1 1 1 0. The last pixel of the bottom row was never written either.
  EXPECT_EQ(Raw(*b), (std::vector<std::uint32_t>{0, 0, 3, 3, 2, 3, 2, 1, 1, 1, 1, 0}))
      << "skipped pixels are index 0";
  EXPECT_EQ(b->BitsPerPixel(), 8);
}

TEST(BmpRead, Rle4RunsAndAbsoluteRuns) {
  BmpSpec s;
  s.width = 6, s.height = 2, s.bpp = 4, s.compression = 2, s.table = kFourColors;
  s.table.push_back({9, 9, 9});
  s.table.push_back({8, 8, 8});
  // A run repeats its two nibbles in turn, so 03 12 gives 1 2 1. The absolute run 00 03 takes 3, 4
  // and 5 from 34 50 and ignores the last nibble; its two bytes need no padding. The row above
  // gets no data and stays 0.
  s.pixels = {0x03, 0x12, 0x00, 0x03, 0x34, 0x50, 0x00, 0x00, 0x00, 0x01};
  auto b = DecodeBmp(Build(s));
  EXPECT_EQ(Raw(*b), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 1, 2, 1, 3, 4, 5}));
}

TEST(BmpRead, RleRunsBeyondTheRowOrPictureAreDropped) {
  BmpSpec s;
  s.width = 2, s.height = 1, s.compression = 1, s.table = kFourColors;
  // A run of 255 in a row of two pixels, a jump of 255 right and 255 up, then an absolute run that
  // lies wholly outside. Only the first two pixels of the first run land in the picture.
  s.pixels = {0xFF, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x05, 1, 2, 3, 1, 2, 0};  // no end code either
  auto b = DecodeBmp(Build(s));
  EXPECT_EQ(Raw(*b), (std::vector<std::uint32_t>{1, 1}));
}

TEST(BmpRead, RleAbsoluteRunWithoutItsPaddingAtTheEnd) {
  BmpSpec s;
  s.width = 4, s.height = 2, s.compression = 1, s.table = kFourColors;
  // The run fills three pixels of the bottom row; the fourth and the whole top row keep index 0.
  s.pixels = {0x00, 0x03, 1, 2, 3};  // odd absolute run, data ends where its padding byte would be
  EXPECT_EQ(Raw(*DecodeBmp(Build(s))), (std::vector<std::uint32_t>{0, 0, 0, 0, 1, 2, 3, 0}));
  // The fuzzer's finding of this case: reads safely.
  TBitmap b;
  b.LoadFromFile(PELVADO_TEST_DATA "/bmp_rle8_unpadded_run_at_end.bmp");
  EXPECT_EQ(b.GetWidth(), 256);
}

TEST(BmpRead, CoreHeaderWithThreeByteTable) {
  BmpSpec s;
  s.headerSize = 12, s.width = 2, s.height = 2, s.table = kFourColors;
  // A core header cannot state a color count, so an 8-bit file carries all 256 entries; those
  // after the first four are fillers.
  s.table.resize(256, {7, 7, 7});
  // Two pixels and two padding bytes a row, bottom row first: 0 1 is black and red, 2 3 above it
  // lime and blue.
  s.pixels = {0, 1, 0, 0, 2, 3, 0, 0};
  auto b = DecodeBmp(Build(s));
  EXPECT_EQ(Colors(*b), (std::vector<TColor>{clLime, clBlue, clBlack, clRed}));
}

TEST(BmpRead, TopDownAndBottomUpRows) {
  BmpSpec s;
  s.width = 1, s.height = -2, s.bpp = 24;
  s.pixels = {0, 0, 255, 0, 0, 255, 0, 0};  // red then green, top row first
  EXPECT_EQ(Colors(*DecodeBmp(Build(s))), (std::vector<TColor>{clRed, clLime}));
  // The same bytes with a positive height: the first stored row is now the bottom one, so the
  // colors swap places.
  s.height = 2;
  EXPECT_EQ(Colors(*DecodeBmp(Build(s))), (std::vector<TColor>{clLime, clRed}));
}

TEST(BmpRead, ShortTableReadsMissingEntriesAsBlackAndPixelOffsetIsHonoured) {
  BmpSpec s;
  s.width = 3, s.colorsUsed = 2, s.table = {{255, 255, 255}, {255, 0, 0}}, s.gap = 7;
  // Index 200 lies beyond the two table entries and must read as black, while the table keeps its
  // size of 2. The last byte only pads the row.
  s.pixels = {1, 0, 200, 0};
  auto b = DecodeBmp(Build(s));
  EXPECT_EQ(b->ColorTable().size(), 2u);
  EXPECT_EQ(Colors(*b), (std::vector<TColor>{clRed, clWhite, clBlack}));
}

TEST(BmpRead, TwoBitsBecomeFour) {
  BmpSpec s;
  s.width = 4, s.bpp = 2, s.table = kFourColors;
  // The leftmost pixel sits in the highest bits: 00 01 10 11 gives the indices 0, 1, 2, 3. The
  // decoded bitmap holds them in four bits each.
  s.pixels = {0b00011011, 0, 0, 0};
  auto b = DecodeBmp(Build(s));
  EXPECT_EQ(b->BitsPerPixel(), 4);
  EXPECT_EQ(Colors(*b), (std::vector<TColor>{clBlack, clRed, clLime, clBlue}));
}

struct FieldsCase {
  const char* name;
  std::uint32_t headerSize;
  std::uint16_t bpp;
  std::uint32_t compression;
  // In the order red, green, blue and, where given, alpha.
  std::vector<std::uint32_t> masks;
  std::vector<std::uint8_t> pixel;  // one pixel, padded to 4 bytes
  TColor expected;
  // The depth of the decoded bitmap, which can differ from that of the file: the 4-4-4 case is
  // read from 16 bits and kept in 32.
  std::uint16_t storedBpp;
};
class BmpBitFields : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(BmpBitFields, ChannelsScaleToEightBits) {
  const FieldsCase& c = GetParam();
  BmpSpec s;
  s.headerSize = c.headerSize, s.bpp = c.bpp, s.compression = c.compression, s.masks = c.masks,
  s.pixels = c.pixel;
  auto b = DecodeBmp(Build(s));
  EXPECT_EQ(b->GetPixel(0, 0), c.expected);
  EXPECT_EQ(b->BitsPerPixel(), c.storedBpp);
}

// Pixels are little-endian. In xbgrInV5 the bytes 0, 10, 20, 30 (hex) form 0x30201000, and the
// masks pick red 0x30, green 0x20 and blue 0x10. Narrow and wide channels are scaled: 31 of 31 and
// 1023 of 1023 both become 255. With compression 0 the masks inside a large header have no effect.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpBitFields,
    // clang-format off
    ::testing::Values(
        FieldsCase{"default555", 40, 16, 0, {}, {0x00, 0x7C, 0, 0}, clRed, 16},
        FieldsCase{"fields565", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0, 0}, clLime, 16},
        FieldsCase{"fields444inV3", 56, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x0F, 0, 0, 0}, clBlue, 32},
        FieldsCase{"default32", 40, 32, 0, {}, {0x00, 0x00, 0xFF, 0x77}, clRed, 32},
        FieldsCase{"xbgrInV5", 124, 32, 3, {0xFF000000, 0xFF0000, 0xFF00}, {0, 0x10, 0x20, 0x30}, RGB(0x30, 0x20, 0x10), 32},
        FieldsCase{"alphaFieldsAfterInfo", 40, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0x11, 0x22, 0x33, 0x80},
                   RGB(0x33, 0x22, 0x11), 32},
        FieldsCase{"tenBitsV4", 108, 32, 3, {0x3FF00000, 0xFFC00, 0x3FF}, {0xFF, 0x03, 0, 0}, RGB(0, 0, 255), 32},
        FieldsCase{"rgbIgnoresV5Masks", 124, 32, 0, {0xF, 0xF0, 0xF00}, {0x01, 0x02, 0x03, 0}, RGB(3, 2, 1), 32}),
    // clang-format on
    testnames::ByName());

struct DamageCase {
  const char* name;
  std::vector<std::uint8_t> file;
  const char* reason;  // a part of the message
};
class BmpDamaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(BmpDamaged, RaisesInvalidGraphicWithAReason) {
  const DamageCase& c = GetParam();
  const std::string message = ErrorOf(c.file);
  // The message must begin with the general text for invalid bitmaps or, where a size limit was
  // hit, with the one for pictures that are too large.
  EXPECT_EQ(message.rfind(msg::InvalidBitmap, 0) == 0 || message.find("画像が大きすぎます") == 0, true)
      << message;
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
}

namespace {
// Starts from a sound 2 x 2 picture of 8 bits with four colors (14 + 40 + 16 + 8 = 78 bytes) and
// lets the edit damage it. The edit is a plain function pointer, so the lambdas passed here cannot
// capture anything.
std::vector<std::uint8_t> With(void (*edit)(BmpSpec&)) {
  BmpSpec s;
  s.width = 2, s.height = 2, s.table = kFourColors, s.pixels = std::vector<std::uint8_t>(8, 1);
  edit(s);
  return Build(s);
}
// Sets the length after the headers are written, so they still state the old file size and pixel
// offset. A length beyond the end appends zeros instead of cutting.
std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> f, std::size_t n) {
  f.resize(n);
  return f;
}
std::vector<std::uint8_t> PixelOffset(std::vector<std::uint8_t> f, std::uint32_t off) {
  // The pixel offset is the little-endian number in bytes 10 to 13 of the file header.
  for (int i = 0; i < 4; ++i) f[10 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(off >> (8 * i));
  return f;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Files, BmpDamaged,
    ::testing::Values(
        DamageCase{"empty", {}, "too short"},
        DamageCase{
            "noSignature", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}, "signature"},
        DamageCase{"headerCut", Truncated(With([](BmpSpec&) {}), 30), "header is truncated"},
        DamageCase{"headerSize9", With([](BmpSpec& s) { s.headerSize = 9; }), "header size"},
        DamageCase{"zeroWidth", With([](BmpSpec& s) { s.width = 0; }), "width"},
        DamageCase{"zeroHeight", With([](BmpSpec& s) { s.height = 0; }), "height"},
        DamageCase{"twoPlanes", With([](BmpSpec& s) { s.planes = 2; }), "planes"},
        DamageCase{"bits30000", With([](BmpSpec& s) { s.bpp = 30000; }), "bits per pixel"},
        DamageCase{"bits64", With([](BmpSpec& s) { s.bpp = 64; }), "bits per pixel"},
        DamageCase{"jpeg", With([](BmpSpec& s) { s.compression = 4; }), "JPEG or PNG"},
        DamageCase{"png", With([](BmpSpec& s) { s.compression = 5; }), "JPEG or PNG"},
        DamageCase{"unknownCompression", With([](BmpSpec& s) { s.compression = 77; }), "compression"},
        DamageCase{"rle8With4Bits", With([](BmpSpec& s) { s.compression = 1, s.bpp = 4; }), "does not match"},
        DamageCase{"rleTopDown", With([](BmpSpec& s) { s.compression = 1, s.height = -2; }), "top-down"},
        DamageCase{"fieldsWith24Bits", With([](BmpSpec& s) {
                     s.compression = 3, s.bpp = 24, s.masks = {1, 2, 4};
                   }),
                   "bit fields"},
        DamageCase{"fieldsMasksMissing",
                   Truncated(With([](BmpSpec& s) {
                               // Without table and pixels the file ends after 54 bytes, so the
                               // length of 58 adds four zero bytes: room for one mask where three
                               // are needed.
                               s.compression = 3, s.bpp = 16, s.table.clear(), s.pixels.clear();
                             }),
                             14 + 40 + 4),
                   "masks are missing"},
        DamageCase{"noColorTable", With([](BmpSpec& s) { s.table.clear(), s.pixels.clear(); }),
                   "color table"},
        DamageCase{"pixelsCut", Truncated(With([](BmpSpec&) {}), 14 + 40 + 16 + 5), "truncated"},
        DamageCase{"offsetBeyondEnd", PixelOffset(With([](BmpSpec&) {}), 100000), "beyond the end"},
        DamageCase{"rleOutOfProportion", With([](BmpSpec& s) {
                     // 121000000 pixels are within the limit of 2^27, so it is the two bytes of
                     // run data for such a picture that must cause the refusal.
                     s.width = 11000, s.height = 11000, s.compression = 1, s.pixels = {0, 1};
                   }),
                   "far too short"},
        DamageCase{"hugeButTiny", With([](BmpSpec& s) { s.width = 50000, s.height = 50000; }), "truncated"},
        DamageCase{"widerThanAllowed", With([](BmpSpec& s) {
                     // Two rows of 1048577 pixels are far below the pixel limit; the length of the
                     // side alone is refused.
                     s.width = (1 << 20) + 1, s.compression = 1, s.pixels = {0, 1};
                   }),
                   "画像が大きすぎます"}),
    testnames::ByName());

// ---- Writing ----

struct WriteCase {
  const char* name;
  std::uint16_t bpp;
  // All zero means the default layout of the depth, and no masks are then expected in the file.
  std::uint32_t redMask, greenMask, blueMask;
};
class BmpWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BmpWrite, ReadsBackIdentical) {
  const WriteCase& c = GetParam();
  // 13 pixels fill no whole number of 4-byte units at 1, 4, 8, 16 or 24 bits, so row padding is
  // tested at these depths.
  auto b = CreateDIBitmap(13, 7, c.bpp);
  b->RedMask = c.redMask, b->GreenMask = c.greenMask, b->BlueMask = c.blueMask;
  if (c.bpp <= 8) {
    // The table is filled to its full size, as the expected pixel offset below counts 4 bytes for
    // each of the 2^bpp entries.
    for (std::uint32_t i = 0; i < (1u << c.bpp); ++i)
      b->ColorTable().push_back(TRGBQuad{static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                                         static_cast<std::uint8_t>(i * 3), 0});
  }
  // A fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  for (std::int32_t y = 0; y < 7; ++y)
    for (std::int32_t x = 0; x < 13; ++x) {
      seed = seed * 1103515245u + 12345u;
      // The low bits of such a generator repeat after few steps, so they are dropped. The 24 bits
      // left mean that the top byte of a 32-bit pixel is 0.
      std::uint32_t v = seed >> 8;
      // The depth of 32 is left out because shifting a 32-bit one by 32 is undefined.
      if (c.bpp < 32) v &= (1u << c.bpp) - 1;
      // The default 16-bit layout uses 15 bits, so the unused top bit is kept clear.
      if (c.bpp == 16 && c.redMask == 0) v &= 0x7FFF;
      b->SetRaw(x, y, v);
    }
  TMemoryStream stream;
  WriteBmp(stream, *b);
  const auto bytes = stream.Bytes();
  ASSERT_GE(bytes.size(), 54u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  // Two bytes are enough, since the largest offset here is 14 + 40 + 1024 = 1078, at 8 bits.
  const std::uint32_t offBits = bytes[10] | (bytes[11] << 8);
  const std::uint32_t tableBytes = c.bpp <= 8 ? 4u << c.bpp : 0;
  const std::uint32_t maskBytes = c.redMask ? 12 : 0;
  EXPECT_EQ(offBits, 14 + 40 + maskBytes + tableBytes);
  EXPECT_EQ(bytes.size(), offBits + b->RowBytes() * 7u);
  // Writing leaves the position at the end; reading has to start at the signature.
  stream.SetPosition(0);
  auto back = ReadBmp(stream);
  EXPECT_EQ(back->BitsPerPixel(), c.bpp);
  EXPECT_EQ(back->ColorTable(), b->ColorTable());
  EXPECT_EQ(Raw(*back), Raw(*b));
  // Raw values can agree while the channel masks were lost, as in the 5-6-5 case; the colors would
  // then differ.
  EXPECT_EQ(Colors(*back), Colors(*b));
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpWrite,
                         ::testing::Values(WriteCase{"bits8", 8, 0, 0, 0}, WriteCase{"bits24", 24, 0, 0, 0},
                                           WriteCase{"bits1", 1, 0, 0, 0}, WriteCase{"bits4", 4, 0, 0, 0},
                                           WriteCase{"bits16", 16, 0, 0, 0},
                                           WriteCase{"bits16in565", 16, 0xF800, 0x07E0, 0x001F},
                                           WriteCase{"bits32", 32, 0, 0, 0}),
                         testnames::ByName());

TEST(BmpWrite, BitmapSavesAndLoadsThroughStreams) {
  TBitmap a;
  a.SetPixelFormat(TPixelFormat::pf8bit);
  a.SetSize(3, 2);
  a.Canvas().SetPixel(1, 1, clRed);
  TMemoryStream s;
  a.SaveToStream(s);
  s.SetPosition(0);
  TBitmap b;
  b.LoadFromStream(s);
  EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(b.Canvas().GetPixel(1, 1), clRed);
  EXPECT_EQ(b.GetPalette()->Entries(), a.GetPalette()->Entries());
  EXPECT_TRUE(a.Equals(&b));
  // A damaged stream leaves the loaded picture as it was.
  const std::vector<std::uint8_t> junk = {'B', 'M', 1, 2, 3};
  // The signature is right but the file header ends after five bytes, so loading starts and then
  // fails. The old size and pixel must still be there afterwards.
  TBytesStream bad(junk);
  EXPECT_THROW(b.LoadFromStream(bad), EInvalidGraphic);
  EXPECT_EQ(b.GetWidth(), 3);
  EXPECT_EQ(b.Canvas().GetPixel(1, 1), clRed);
  // A device bitmap is written in its own depth; a monochrome one as black and white.
  TBitmap mono;
  mono.SetMonochrome(true);
  mono.SetSize(9, 1);
  // The ninth pixel is the first bit of the second byte of the row. Its neighbor, never drawn,
  // must read back as white.
  mono.Canvas().SetPixel(8, 0, clBlack);
  TMemoryStream m;
  mono.SaveToStream(m);
  m.SetPosition(0);
  auto read = ReadBmp(m);
  EXPECT_EQ(read->BitsPerPixel(), 1);
  EXPECT_EQ(read->GetPixel(8, 0), clBlack);
  EXPECT_EQ(read->GetPixel(7, 0), clWhite);
}

TEST(BmpRead, PackedBitmapWithoutFileHeader) {
  BmpSpec s;
  // The color count is stated because a packed bitmap has no pixel offset: the pixels are found by
  // the size of the header and the table, and a count of 0 would mean 256 entries.
  s.width = 2, s.colorsUsed = 4, s.table = kFourColors, s.pixels = {3, 2, 0, 0};
  const auto file = Build(s);
  // Skips the 14 bytes of the file header.
  auto b = DecodePackedDib(std::span<const std::uint8_t>(file).subspan(14));
  EXPECT_EQ(Colors(*b), (std::vector<TColor>{clBlue, clLime}));
  auto packed = EncodePackedDib(*b);
  EXPECT_EQ(Colors(*DecodePackedDib(packed)), Colors(*b));
}

// ---- The corpus ----

namespace {

std::unique_ptr<GdiBitmap> LoadFile(const std::filesystem::path& p) {
  TFileStream f(p.string(), TFileMode::fmOpenRead);
  return ReadBmp(f);
}

// Compares the pixels with a reference rendering; returns a description of the first difference.
// Channels may differ from the reference by at most tolerance.
std::string CompareWithReference(const GdiBitmap& b, const std::filesystem::path& png, int tolerance = 0) {
  QImage ref(QString::fromStdString(png.string()));
  if (ref.isNull()) return "reference unreadable";
  // One format for all references, so that palettes are resolved and pixel gives plain colors.
  ref = ref.convertToFormat(QImage::Format_RGB32);
  // Must come before the loops, which use the size of the reference for both pictures.
  if (ref.width() != b.Width() || ref.height() != b.Height())
    return "size " + std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + " vs " +
           std::to_string(ref.width()) + "x" + std::to_string(ref.height());
  for (int y = 0; y < ref.height(); ++y)
    for (int x = 0; x < ref.width(); ++x) {
      const QRgb r = ref.pixel(x, y);
      const TColor c = b.GetPixel(x, y);
      if (std::abs(GetRValue(c) - qRed(r)) > tolerance || std::abs(GetGValue(c) - qGreen(r)) > tolerance ||
          std::abs(GetBValue(c) - qBlue(r)) > tolerance) {
        char text[128];
        // A TColor has red in its low byte and a QRgb has blue there. Red and blue of the
        // reference are swapped and its alpha is cut off, so both numbers read alike: pure red is
        // 0000FF in each.
        std::snprintf(text, sizeof text, "pixel (%d,%d): %06X vs reference %06X", x, y,
                      static_cast<unsigned>(c),
                      static_cast<unsigned>(qRgb(qBlue(r), qGreen(r), qRed(r)) & 0xFFFFFF));
        return text;
      }
    }
  return "";
}

// Reference rendering of every file of the good set (the suite's own pairing; one file has none).
const std::map<std::string, std::string>& GoodReferences() {
  static const std::map<std::string, std::string> refs = {{"pal1", "pal1"},
                                                          {"pal1wb", "pal1"},
                                                          {"pal4", "pal4"},
                                                          {"pal4gs", "pal4gs"},
                                                          {"pal8", "pal8"},
                                                          {"pal8nonsquare", "pal8nonsquare-e"},
                                                          {"pal8os2", "pal8"},
                                                          {"pal8rle", "pal8"},
                                                          {"pal8topdown", "pal8"},
                                                          {"pal8w125", ""},
                                                          {"pal8w126", "pal8w126"},
                                                          {"rgb16-565", "rgb16-565"},
                                                          {"rgb16-565pal", "rgb16-565"},
                                                          {"rgb16", "rgb16"},
                                                          {"rgb16bfdef", "rgb16"},
                                                          {"rgb24", "rgb24"},
                                                          {"rgb32", "rgb24"},
                                                          {"rgb32bfdef", "rgb24"}};
  return refs;
}

// Questionable files that we read, with the rendering they must match.
const std::map<std::string, std::string>& QuestionableReferences() {
  // Several variants share a picture: the pal8os2 files, for instance, must all look like the pal8
  // reference.
  static const std::map<std::string, std::string> refs = {
      {"pal1p1", "pal1p1"},           {"pal2color", "pal2color"},       {"pal4rlecut", "pal4rlecut-0"},
      {"pal8rlecut", "pal8rlecut-0"}, {"pal8rletrns", "pal8rletrns-0"}, {"pal8offs", "pal8"},
      {"pal8os2-hs", "pal8"},         {"pal8os2-sz", "pal8"},           {"pal8os2sp", "pal8"},
      {"pal8os2v2-16", "pal8"},       {"pal8os2v2-40sz", "pal8"},       {"pal8os2v2-sz", "pal8"},
      {"rgb24rle24", "pal8"},         {"rgb24largepal", "rgb24"},       {"rgb24lprof", "rgb24"},
      {"rgb24prof", "rgb24"},         {"rgb32-111110", "rgb24"},        {"rgb32-xbgr", "rgb24"},
      {"rgb32fakealpha", "rgb24"},    {"rgb16-3103", "rgb16-3103"},     {"rgb32-7187", "rgb32-7187"}};
  return refs;
}

}  // namespace

TEST(BmpCorpus, GoodFilesMatchTheirReferenceRenderings) {
  CORPUS_DIR_OR_SKIP(suite, "bmp/bmpsuite28");
  const auto files = CorpusFiles(suite / "g", ".bmp");
  // A file added to or missing from the folder makes the counts differ, so the pairing has to be
  // kept in step with it.
  ASSERT_EQ(files.size(), GoodReferences().size());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    const auto ref = GoodReferences().find(f.stem().string());
    ASSERT_NE(ref, GoodReferences().end()) << "no reference pairing for this file";
    std::unique_ptr<GdiBitmap> b;
    ASSERT_NO_THROW(b = LoadFile(f));
    // Without a rendering to compare with, only the size is checked.
    if (ref->second.empty()) {
      EXPECT_EQ(b->Width(), 125);
      EXPECT_EQ(b->Height(), 62);
      continue;
    }
    EXPECT_EQ(CompareWithReference(*b, suite / "_ref" / (ref->second + ".png")), "");
  }
}

TEST(BmpCorpus, QuestionableFilesWeReadMatchTheirReferences) {
  CORPUS_DIR_OR_SKIP(suite, "bmp/bmpsuite28");
  for (const auto& [name, ref] : QuestionableReferences()) {
    SCOPED_TRACE(name);
    std::unique_ptr<GdiBitmap> b;
    ASSERT_NO_THROW(b = LoadFile(suite / "q" / (name + ".bmp")));
    // The 11-bit channels of this file were not widened from the 8-bit reference in a way that any
    // rounding reverses exactly: allow one step.
    const int tolerance = name == "rgb32-111110" ? 1 : 0;
    EXPECT_EQ(CompareWithReference(*b, suite / "_ref" / (ref + ".png"), tolerance), "");
  }
}

TEST(BmpCorpus, BadFilesAreRefusedOrReadSafely) {
  CORPUS_DIR_OR_SKIP(suite, "bmp/bmpsuite28/b");
  const auto files = CorpusFiles(suite, ".bmp");
  EXPECT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TBitmap b;
    try {
      b.LoadFromFile(f.string());
      EXPECT_GT(b.GetWidth(), 0);
      b.SetPixelFormat(TPixelFormat::pf32bit);  // every pixel is readable
    } catch (const EInvalidGraphic& e) {
      // Unlike the damaged files above, a refusal for size is not accepted here: the message must
      // begin with the text for invalid bitmaps.
      EXPECT_EQ(e.Message().rfind(msg::InvalidBitmap, 0), 0u) << e.Message();
    }
  }
}

TEST(BmpCorpus, EveryOtherFileLoadsOrFailsCleanly) {
  CORPUS_DIR_OR_SKIP(corpus, "bmp");
  int loaded = 0, refused = 0;
  for (const auto& f : CorpusFiles(corpus, ".bmp")) {
    SCOPED_TRACE(f.string());
    TBitmap b;
    try {
      b.LoadFromFile(f.string());
      // The conversion has to go through the pixels, so a file that loads is also read completely.
      b.SetPixelFormat(TPixelFormat::pf24bit);
      ++loaded;
    } catch (const EInvalidGraphic&) {
      // A refusal is as good as a picture here, but another type of exception is not caught and
      // fails the test.
      ++refused;
    }
  }
  // Keeps a reader that refuses nearly everything from passing.
  EXPECT_GT(loaded, 60);
  std::printf("corpus BMP files: %d loaded, %d refused\n", loaded, refused);
}
