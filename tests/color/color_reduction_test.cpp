/*
 * Checks ReduceToPalette, which takes a bitmap, a reduction kind, a dither kind, a color depth and
 * an optional palette, and returns a new bitmap. Most tests build a small 24-bit picture, reduce
 * it, and read back the pixel indices or the color table. The reduction kind decides which palette
 * and lookup are used, and the dither kind how the error of each pixel is spread. The call may
 * convert its source to 24 bits, so tests that look at the source afterwards first set it to 8
 * bits. The last test repeats the reduction by hand with a lookup and a ditherer and expects
 * identical indices.
 */
#include "color/color_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "color/codec_exception.h"
#include "color/color_lookup.h"
#include "color/dither.h"
#include "color/fixed_palettes.h"
#include "platform/graphics/bitmap.h"
#include "tests/color/test_bitmaps.h"
#include "tests/support/test_names.h"

namespace {

using test_bitmaps::Indices;
using test_bitmaps::Make24;
using test_bitmaps::Rgb;

// Multiplying by the odd numbers 11 and 23 modulo 256 gives no repeats within 256 steps, so no two
// pixels share a color as long as neither side exceeds 256. The default size thus holds 23 * 11 =
// 253 different colors.
std::unique_ptr<TBitmap> Gradient(int width = 23, int height = 11) {
  return Make24(width, height, [](int x, int y) {
    return Rgb{x * 11 % 256, y * 23 % 256, (x * y * 7 + 40) % 256};
  });
}

std::vector<TRGBQuad> TableOf(TBitmap& bitmap) {
  const TColorTable& table = bitmap.Handle()->ColorTable();
  return {table.begin(), table.end()};
}

// Palette entries run red, green, blue while the table stores blue, green, red, so the channels
// are assigned by name. The result has 256 entries whatever the palette's size, with zeros after
// the last one; more than 256 entries would write past the end.
std::vector<TRGBQuad> TableFrom(const std::vector<TPaletteEntry>& entries) {
  std::vector<TRGBQuad> table(256);
  for (std::size_t i = 0; i < entries.size(); ++i)
    table[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  return table;
}

TEST(ReduceToPaletteTest, NoneGivesA24BitCopyAndLeavesTheSourceAlone) {
  auto source = Gradient();
  // Starting from 8 bits makes a conversion of the source visible: both its format and its indices
  // are compared after the call.
  source->SetPixelFormat(TPixelFormat::pf8bit);
  const std::vector<int> before = Indices(*source);
  const auto result = ReduceToPalette(*source, ReduceNone, DitherFloydSteinberg, 8, nullptr);
  EXPECT_EQ(result->GetPixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(result->GetWidth(), 23);
  EXPECT_EQ(result->GetHeight(), 11);
  EXPECT_EQ(source->GetPixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(Indices(*source), before);
  // Samples rows 0, 5, 10 and columns 0, 7, 14, 21.
  for (int y = 0; y < 11; y += 5)
    for (int x = 0; x < 23; x += 7)
      EXPECT_EQ(result->Canvas().GetPixel(x, y), source->Canvas().GetPixel(x, y));
}

TEST(ReduceToPaletteTest, ColorCubeNearestOnPureRed) {
  auto source = Make24(1, 1, [](int, int) { return Rgb{255, 0, 0}; });
  const auto result = ReduceToPalette(*source, ReduceColorCube, DitherNearest, 8, nullptr);
  EXPECT_EQ(result->GetPixelFormat(), TPixelFormat::pf8bit);
  // Pure red is itself a cube color: level 5 in red gives 5 * 36 = 180, with no error left over.
  EXPECT_EQ(Indices(*result), std::vector<int>{180});
  EXPECT_EQ(TableOf(*result), TableFrom(ColorCubePalette()->Entries()));
}

TEST(ReduceToPaletteTest, QuantizeUsesTwoToTheDepthColors) {
  auto source = Gradient();
  const auto result = ReduceToPalette(*source, ReduceQuantize, DitherFloydSteinberg, 4, nullptr);
  const std::vector<int> indices = Indices(*result);
  EXPECT_LE(std::set<int>(indices.begin(), indices.end()).size(), 16u);
  EXPECT_LT(*std::max_element(indices.begin(), indices.end()), 16);
  const std::vector<TRGBQuad> table = TableOf(*result);
  // Depth 4 gives 2^4 = 16 colors, so the table must be zero from entry 16 on.
  for (std::size_t i = 16; i < 256; ++i) EXPECT_EQ(table[i], TRGBQuad{}) << i;
  // Depths outside 0..8 are clamped: 0 and below give one color, 8 and above 256.
  EXPECT_EQ(Indices(*ReduceToPalette(*source, ReduceQuantize, DitherStucki, -3, nullptr)),
            std::vector<int>(indices.size(), 0));
  // The larger picture has 256 * 40 = 10240 different colors, far more than the 256 entries
  // available, so the table should be nearly used up.
  const auto many = ReduceToPalette(*Gradient(256, 40), ReduceQuantize, DitherNearest, 20, nullptr);
  const std::vector<int> manyIndices = Indices(*many);
  EXPECT_GT(std::set<int>(manyIndices.begin(), manyIndices.end()).size(), 200u);
}

TEST(ReduceToPaletteTest, QuantizeSystemFramesThePictureWithTheStaticColors) {
  auto source = Gradient();
  const auto result = ReduceToPalette(*source, ReduceQuantizeSystem, DitherNearest, 8, nullptr);
  const std::vector<TRGBQuad> table = TableOf(*result);
  const std::vector<TRGBQuad> system = TableFrom(GetStockDefaultPalette()->Entries());
  ASSERT_EQ(table.size(), 256u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(table[i], system[i]) << i;
    // The first ten static colors take entries 0..9 and the last ten take 246..255, for example
    // static color 10 at 246. That leaves 236 entries between them for the picture.
    EXPECT_EQ(table[246 + i], system[10 + i]) << i;
  }
}

TEST(ReduceToPaletteTest, MonochromeFloydSteinbergOnMidGrayIsHalfAndHalf) {
  // Without dithering, gray 128 maps to white throughout, so an even mix can only come from
  // spreading the error. The expected share of white is 128 / 255, about 0.502.
  auto source = Make24(40, 30, [](int, int) { return Rgb{128, 128, 128}; });
  const std::vector<int> indices =
      Indices(*ReduceToPalette(*source, ReduceMonochrome, DitherFloydSteinberg, 8, nullptr));
  const auto white = std::count(indices.begin(), indices.end(), 1);
  const auto black = std::count(indices.begin(), indices.end(), 0);
  // The sum shows that no index other than 0 and 1 occurs among the 40 * 30 pixels.
  EXPECT_EQ(white + black, 1200);
  EXPECT_NEAR(static_cast<double>(white) / 1200, 0.5, 0.03);
}

TEST(ReduceToPaletteTest, UnknownKindsGiveAnEmptyBitmapButConvertTheSource) {
  for (const auto& [reduction, dither] : std::vector<std::pair<int, int>>{
           {10, 0}, {15, 0}, {17, 1}, {255, 1}, {6, 7}, {7, 255}, {ReduceBest, 7}}) {
    auto source = Gradient();
    // The source starts at 8 bits, so the 24-bit format found below must come from the call, even
    // though it returns no picture.
    source->SetPixelFormat(TPixelFormat::pf8bit);
    const auto result = ReduceToPalette(*source, static_cast<std::uint8_t>(reduction),
                                        static_cast<std::uint8_t>(dither), 8, nullptr);
    EXPECT_TRUE(result->GetEmpty());
    EXPECT_EQ(result->GetWidth(), 0);
    EXPECT_EQ(source->GetPixelFormat(), TPixelFormat::pf24bit) << reduction << "/" << dither;
  }
}

TEST(ReduceToPaletteTest, ReducePaletteUsesACopyOfTheCallersPalette) {
  auto source = Make24(2, 1, [](int x, int) { return x == 0 ? Rgb{250, 10, 10} : Rgb{10, 10, 240}; });
  // A null palette and a palette without entries both give an empty bitmap rather than an
  // exception.
  EXPECT_TRUE(ReduceToPalette(*source, ReducePalette, DitherNearest, 8, nullptr)->GetEmpty());
  const auto empty = CreatePalette(nullptr, 0);
  EXPECT_TRUE(ReduceToPalette(*source, ReducePalette, DitherNearest, 8, empty.get())->GetEmpty());
  // Blue comes first and red second, so the reddish left pixel must map to 1 and the bluish right
  // one to 0: indices follow the order of the caller's palette.
  const TPaletteEntry entries[] = {{0, 0, 255, 0}, {255, 0, 0, 0}};
  const auto palette = CreatePalette(entries, 2);
  const auto result = ReduceToPalette(*source, ReducePalette, DitherNearest, 8, palette.get());
  EXPECT_EQ(Indices(*result), (std::vector<int>{1, 0}));
  // With a null buffer, GetPaletteEntries returns the number of entries, which also shows that the
  // handle is still valid.
  EXPECT_EQ(GetPaletteEntries(palette.get(), 0, 0, nullptr), 2u);  // the caller's palette is left alone
}

TEST(ReduceToPaletteTest, EmptySourcesAreRefused) {
  TBitmap empty;
  // Reducing to a palette raises an exception for an empty source, while ReduceNone simply returns
  // an empty copy.
  EXPECT_THROW(ReduceToPalette(empty, ReduceColorCube, DitherNearest, 8, nullptr), GIFException);
  EXPECT_TRUE(ReduceToPalette(empty, ReduceNone, DitherNearest, 8, nullptr)->GetEmpty());
}

// Every reduction kind with every dither kind: an 8-bit picture of the source's size whose indices
// stay within the palette the kind names.
struct KindCase {
  int reduction;
  // Exclusive upper bound for the indices. For Quantize and Best it is 2^5 = 32, tied to the depth
  // of 5 that the test passes, so the two must change together.
  int colors;
  const char* name;
};

class ReductionKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ReductionKindTest, EveryDitherGivesIndicesWithinThePalette) {
  // Counting from DitherNearest to DitherBurkes relies on the dither constants being consecutive.
  for (int dither = DitherNearest; dither <= DitherBurkes; ++dither) {
    auto source = Gradient();
    const auto result = ReduceToPalette(*source, static_cast<std::uint8_t>(GetParam().reduction),
                                        static_cast<std::uint8_t>(dither), 5, nullptr);
    ASSERT_EQ(result->GetPixelFormat(), TPixelFormat::pf8bit);
    ASSERT_EQ(result->GetWidth(), 23);
    ASSERT_EQ(result->GetHeight(), 11);
    const std::vector<int> indices = Indices(*result);
    EXPECT_LT(*std::max_element(indices.begin(), indices.end()), GetParam().colors) << "dither " << dither;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReductionKindTest,
                         ::testing::Values(KindCase{ReduceSystem20, 20, "System20"},
                                           KindCase{ReduceHalftone, 256, "Halftone"},
                                           KindCase{ReduceSystemGray, 4, "SystemGray"},
                                           KindCase{ReduceMonochrome, 2, "Monochrome"},
                                           KindCase{ReduceGrayScale, 256, "GrayScale"},
                                           KindCase{ReduceColorCube, 216, "ColorCube"},
                                           KindCase{ReduceQuantize, 32, "Quantize"},
                                           KindCase{ReduceQuantizeSystem, 256, "QuantizeSystem"},
                                           KindCase{ReduceBest, 32, "Best"}),
                         testnames::ByName());

// The driver's typed loop against the plain virtual path: the same indices, also with the general
// lookup whose cache makes the result depend on the visiting order.
TEST(ReduceToPaletteTest, MatchesTheVirtualDitherLoop) {
  auto source = Gradient(37, 19);
  // Maps each pixel through MapPixel in the ditherer's own scan order. The lookup must be the one
  // the ditherer was built with, and the source must be 24-bit, since three bytes per pixel are
  // read in blue, green, red order.
  const auto expected = [&](TColorLookup& lookup, TDitherEngine& ditherer) {
    std::vector<int> out(37 * 19);
    for (int y = 0; y < 19; ++y) {
      const auto* row = static_cast<const std::uint8_t*>(source->ScanLine(y));
      // Rows alternate in direction, so the column comes from the ditherer and the loop ends when
      // it leaves the row on either side. Results are stored by position, not in visiting order.
      for (int x = ditherer.CurrentColumn(); 0 <= x && x < 37; x = ditherer.CurrentColumn()) {
        std::uint8_t r, g, b;
        out[y * 37 + x] = ditherer.MapPixel(row[3 * x + 2], row[3 * x + 1], row[3 * x], r, g, b);
      }
      // Must follow each finished row: it turns the scan direction and puts the column back inside
      // the picture.
      ditherer.AdvanceRow();
    }
    (void)lookup;
    return out;
  };
  {
    TNetscapeColorLookup lookup(nullptr);
    TSierraDitherer ditherer(37, lookup);
    EXPECT_EQ(Indices(*ReduceToPalette(*source, ReduceColorCube, DitherSierra, 8, nullptr)),
              expected(lookup, ditherer));
  }
  {
    const auto palette = SystemColorsPalette();
    // The lookup has to be new here, because answers cached from another run could change the
    // indices.
    TFastColorLookup lookup(palette.get());
    TSteveArcheDitherer ditherer(37, lookup);
    EXPECT_EQ(Indices(*ReduceToPalette(*source, ReduceSystem20, DitherStevensonArce, 8, nullptr)),
              expected(lookup, ditherer));
  }
  {
    TGrayScaleLookup lookup(nullptr);
    TFloydSteinbergDitherer ditherer(37, lookup);
    EXPECT_EQ(Indices(*ReduceToPalette(*source, ReduceGrayScale, DitherFloydSteinberg, 8, nullptr)),
              expected(lookup, ditherer));
  }
}

}  // namespace
