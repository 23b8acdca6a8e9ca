// The best reduction: exact palettes for pictures of few colors, determinism, every depth and every
// ditherer, the exact nearest-color lookup and its damping, and the quality on a real photo.
#include "color/best_palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "color/color_lookup.h"
#include "color/color_reduction.h"
#include "platform/formats/jpeg_image.h"
#include "platform/graphics/bitmap.h"
#include "tests/color/test_bitmaps.h"
#include "tests/support/corpus.h"
#include "tests/support/test_names.h"

namespace {

using test_bitmaps::Indices;
using test_bitmaps::Make24;
using test_bitmaps::Rgb;

constexpr int kDitherKinds[] = {DitherNearest,           DitherFloydSteinberg, DitherStucki, DitherSierra,
                                DitherJarvisJudiceNinke, DitherStevensonArce,  DitherBurkes};

// Color k of a picture of few colors: distinct for k = 0..255 (37 is odd, so red alone tells them apart).
Rgb FewColor(int k) { return Rgb{k * 37 % 256, k * 101 % 256, (k * 53 + 17) % 256}; }

// A picture of n colors, k = (x * 7 + y * 13 + x * y) mod n at (x, y); every color occurs when the
// picture is at least n pixels wide.
std::unique_ptr<TBitmap> FewColors(int n, int width, int height) {
  return Make24(width, height, [n](int x, int y) { return FewColor((x * 7 + y * 13 + x * y) % n); });
}

// Many colors: smooth gradients with a little pattern, as in a photo.
std::unique_ptr<TBitmap> ManyColors(int width = 97, int height = 61) {
  return Make24(width, height, [](int x, int y) {
    return Rgb{(x * 255 / 96 + (x * y) % 5) % 256, (y * 255 / 60 + (x + 2 * y) % 3) % 256,
               (128 + (x - y) * 2 + (x * 13 + y * 7) % 9 + 256) % 256};
  });
}

std::vector<TPaletteEntry> PaletteOf(TBitmap& bitmap, int colors) {
  TDIBReader reader(bitmap, TPixelFormat::pf24bit);
  return BestPaletteFromReader(reader, colors)->Entries();
}

Rgb PixelOf(TBitmap& bitmap, int x, int y) {
  const auto* row = static_cast<const std::uint8_t*>(bitmap.ScanLine(y));
  return Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
}

Rgb ShownColor(TBitmap& reduced, int x, int y) {
  const TRGBQuad& q =
      reduced.Handle()->ColorTable()[static_cast<const std::uint8_t*>(reduced.ScanLine(y))[x]];
  return Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
}

// Sum of squared differences between the source and the colors the reduced picture shows.
double SquaredError(TBitmap& source, TBitmap& reduced) {
  double sum = 0;
  for (int y = 0; y < source.GetHeight(); ++y)
    for (int x = 0; x < source.GetWidth(); ++x) {
      const Rgb a = PixelOf(source, x, y), b = ShownColor(reduced, x, y);
      for (int c = 0; c < 3; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    }
  return sum;
}

double Psnr(TBitmap& source, TBitmap& reduced) {
  const double mse = SquaredError(source, reduced) / (3.0 * source.GetWidth() * source.GetHeight());
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// Pictures of at most 2^depth colors come back pixel for pixel, with every ditherer, and the palette is
// exactly their colors in the order they are first met.
struct ExactCase {
  const char* name;
  int colors;
  int depth;
  int width, height;
};

class BestExactColorsTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(BestExactColorsTest, PaletteIsThePicturesColorsAndEveryPixelComesBack) {
  const ExactCase& c = GetParam();
  auto source = FewColors(c.colors, c.width, c.height);
  std::vector<Rgb> firstMet;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (std::find(firstMet.begin(), firstMet.end(), PixelOf(*source, x, y)) == firstMet.end())
        firstMet.push_back(PixelOf(*source, x, y));
  ASSERT_EQ(static_cast<int>(firstMet.size()), c.colors);
  const std::vector<TPaletteEntry> palette = PaletteOf(*source, 1 << c.depth);
  ASSERT_EQ(palette.size(), firstMet.size());
  for (std::size_t i = 0; i < palette.size(); ++i)
    EXPECT_EQ((Rgb{palette[i].peRed, palette[i].peGreen, palette[i].peBlue}), firstMet[i]) << i;

  for (const int dither : kDitherKinds) {
    const auto result =
        ReduceToPalette(*source, ReduceBest, static_cast<std::uint8_t>(dither), c.depth, nullptr);
    ASSERT_EQ(result->GetPixelFormat(), TPixelFormat::pf8bit);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) wrong += ShownColor(*result, x, y) != PixelOf(*source, x, y);
    EXPECT_EQ(wrong, 0) << "dither " << dither;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, BestExactColorsTest,
                         ::testing::Values(ExactCase{"TwoColorsAtDepth1", 2, 1, 9, 5},
                                           ExactCase{"ThreeColorsAtDepth8", 3, 8, 7, 7},
                                           ExactCase{"SixteenColorsAtDepth4", 16, 4, 33, 20},
                                           ExactCase{"FiftyColorsAtDepth6", 50, 6, 61, 30},
                                           ExactCase{"All256ColorsAtDepth8", 256, 8, 300, 40}),
                         testnames::ByName());

// One more color than the depth allows: no longer exact, but the palette is full and every pixel maps
// into it.
TEST(BestPaletteTest, OneColorTooManyFillsThePalette) {
  auto source = FewColors(17, 40, 20);
  const std::vector<TPaletteEntry> palette = PaletteOf(*source, 16);
  EXPECT_EQ(palette.size(), 16u);
  const std::vector<int> indices = Indices(*ReduceToPalette(*source, ReduceBest, DitherNearest, 4, nullptr));
  EXPECT_LT(*std::max_element(indices.begin(), indices.end()), 16);
}

TEST(BestPaletteTest, OneColorAndOnePixelPicturesGetThatColorAlone) {
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{6, 4}}) {
    auto source = Make24(width, height, [](int, int) { return Rgb{10, 200, 30}; });
    for (int depth = 0; depth <= 8; ++depth) {
      const std::vector<TPaletteEntry> palette = PaletteOf(*source, 1 << depth);
      ASSERT_EQ(palette.size(), 1u);
      EXPECT_EQ((Rgb{palette[0].peRed, palette[0].peGreen, palette[0].peBlue}), (Rgb{10, 200, 30}));
      for (const int dither : kDitherKinds) {
        const auto result =
            ReduceToPalette(*source, ReduceBest, static_cast<std::uint8_t>(dither), depth, nullptr);
        EXPECT_EQ(Indices(*result), std::vector<int>(static_cast<std::size_t>(width * height), 0))
            << width << "x" << height << " depth " << depth << " dither " << dither;
      }
    }
  }
}

TEST(BestPaletteTest, TheSamePictureGivesTheSameBytes) {
  for (const int dither : {DitherNearest, DitherFloydSteinberg, DitherStevensonArce}) {
    auto first = ManyColors(), second = ManyColors();
    const auto a = ReduceToPalette(*first, ReduceBest, static_cast<std::uint8_t>(dither), 8, nullptr);
    const auto b = ReduceToPalette(*second, ReduceBest, static_cast<std::uint8_t>(dither), 8, nullptr);
    const auto c = ReduceToPalette(*first, ReduceBest, static_cast<std::uint8_t>(dither), 8, nullptr);
    EXPECT_EQ(Indices(*a), Indices(*b)) << dither;
    EXPECT_EQ(Indices(*a), Indices(*c)) << dither;
    const TColorTable &ta = a->Handle()->ColorTable(), &tb = b->Handle()->ColorTable();
    EXPECT_TRUE(std::equal(ta.begin(), ta.end(), tb.begin(), tb.end())) << dither;
  }
}

// Every depth: a full palette of 2^depth colors, less error at each depth than at the one below it,
// and less than the octree's at the same depth.
class BestDepthTest : public ::testing::TestWithParam<int> {};

TEST_P(BestDepthTest, FullPaletteBetterThanTheOctree) {
  const int depth = GetParam();
  auto source = ManyColors();
  EXPECT_EQ(static_cast<int>(PaletteOf(*source, 1 << depth).size()), 1 << depth);
  const auto best = ReduceToPalette(*source, ReduceBest, DitherNearest, depth, nullptr);
  const std::vector<int> indices = Indices(*best);
  EXPECT_LT(*std::max_element(indices.begin(), indices.end()), 1 << depth);
  const double error = SquaredError(*source, *best);
  const auto octree = ReduceToPalette(*source, ReduceQuantize, DitherNearest, depth, nullptr);
  EXPECT_LT(error, SquaredError(*source, *octree));
  if (depth > 1) {
    const auto lower = ReduceToPalette(*source, ReduceBest, DitherNearest, depth - 1, nullptr);
    EXPECT_LT(error, SquaredError(*source, *lower));
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, BestDepthTest, ::testing::Range(1, 9),
                         testnames::NameBy([](int depth) { return "Depth" + std::to_string(depth); }));

// Every ditherer with a best palette of four grays on a gray ramp: the indices stay in the palette, and
// the diffusing kinds follow the ramp on average down each column clearly better than the plain mapping.
TEST(BestPaletteTest, EveryDithererFollowsARampBetterThanThePlainMapping) {
  constexpr int kWidth = 64, kHeight = 32;
  auto source = Make24(kWidth, kHeight, [](int x, int) { return Rgb{x * 4, x * 4, x * 4}; });
  const auto columnError = [&](TBitmap& reduced) {
    double sum = 0;
    for (int x = 0; x < kWidth; ++x) {
      double shown = 0;
      for (int y = 0; y < kHeight; ++y) shown += ShownColor(reduced, x, y)[1];
      sum += std::abs(shown / kHeight - x * 4);
    }
    return sum / kWidth;
  };
  const double plain = columnError(*ReduceToPalette(*source, ReduceBest, DitherNearest, 2, nullptr));
  EXPECT_GT(plain, 8);
  for (const int dither : kDitherKinds) {
    if (dither == DitherNearest) continue;
    const auto result = ReduceToPalette(*source, ReduceBest, static_cast<std::uint8_t>(dither), 2, nullptr);
    const std::vector<int> indices = Indices(*result);
    EXPECT_LT(*std::max_element(indices.begin(), indices.end()), 4);
    EXPECT_LT(columnError(*result), plain * 0.7) << "dither " << dither;
  }
}

// The exact lookup against a search of the whole palette: the nearest entry by squared distance, the
// lowest index among equals (entries 5 and 200 are the same color), whatever the order of the asking.
TEST(NearestColorLookupTest, FindsTheNearestEntryExactly) {
  std::uint32_t seed = 12345;
  const auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  for (const int spread : {256, 40}) {  // the whole cube, and entries crowded into one corner
    std::vector<TPaletteEntry> entries(256);
    for (TPaletteEntry& e : entries)
      e = {static_cast<std::uint8_t>(next() % spread), static_cast<std::uint8_t>(next() % spread),
           static_cast<std::uint8_t>(next() % spread), 0};
    entries[200] = entries[5];
    const auto palette = CreatePalette(entries.data(), 256);
    TNearestColorLookup lookup(palette.get());
    ASSERT_EQ(lookup.ColorCount(), 256);
    for (int i = 0; i < 100000; ++i) {
      const std::uint8_t r = next(), g = next(), b = next();
      int expected = 0, least = 1 << 30;
      for (int k = 0; k < 256; ++k) {
        const int d = (entries[k].peRed - r) * (entries[k].peRed - r) +
                      (entries[k].peGreen - g) * (entries[k].peGreen - g) +
                      (entries[k].peBlue - b) * (entries[k].peBlue - b);
        if (d < least) {
          least = d;
          expected = k;
        }
      }
      std::uint8_t outR, outG, outB;
      ASSERT_EQ(lookup.MatchColor(r, g, b, outR, outG, outB), expected)
          << int{r} << "," << int{g} << "," << int{b};
      EXPECT_EQ((Rgb{outR, outG, outB}),
                (Rgb{entries[expected].peRed, entries[expected].peGreen, entries[expected].peBlue}));
    }
    std::uint8_t outR, outG, outB;
    EXPECT_EQ(lookup.MatchColor(entries[5].peRed, entries[5].peGreen, entries[5].peBlue, outR, outG, outB),
              5);
  }
}

// With damping the out color lies between the entry and the color asked, so that a ditherer spreads
// only the kept part of the difference, and none of a difference above the limit.
TEST(NearestColorLookupTest, DampingKeepsPartOfSmallDifferencesOnly) {
  const TPaletteEntry entries[] = {{100, 100, 100, 0}, {200, 200, 200, 0}};
  const auto palette = CreatePalette(entries, 2);
  TNearestColorLookup lookup(palette.get(), TNearestColorLookup::Damping{1, 2, 8});
  std::uint8_t r, g, b;
  EXPECT_EQ(lookup.MatchColor(106, 96, 120, r, g, b), 0);
  // Differences 6, -4 and 20: half of the first two is kept for diffusion, the third is above the limit.
  EXPECT_EQ((Rgb{r, g, b}), (Rgb{103, 98, 120}));
  EXPECT_EQ(lookup.MatchColor(200, 200, 200, r, g, b), 1);
  EXPECT_EQ((Rgb{r, g, b}), (Rgb{200, 200, 200}));
}

// A real photo at 256 colors: far above the octree, plain and dithered.
TEST(BestPaletteTest, PhotoQualityFarAboveTheOctree) {
  CORPUS_DIR_OR_SKIP(dir, "jpeg/pillow");
  TJPEGImage jpeg;
  jpeg.LoadFromFile((dir / "flower.jpg").string());
  TBitmap source;
  source.SetPixelFormat(TPixelFormat::pf24bit);
  source.SetSize(jpeg.GetWidth(), jpeg.GetHeight());
  source.Canvas().Draw(0, 0, jpeg);
  const double plain = Psnr(source, *ReduceToPalette(source, ReduceBest, DitherNearest, 8, nullptr));
  const double dithered =
      Psnr(source, *ReduceToPalette(source, ReduceBest, DitherFloydSteinberg, 8, nullptr));
  const double octree = Psnr(source, *ReduceToPalette(source, ReduceQuantize, DitherNearest, 8, nullptr));
  // Measured: 37.1 and 36.9 dB against the octree's 33.0 (pngquant: 37.0 with --nofs, 36.4 dithered).
  EXPECT_GT(plain, 36.9);
  EXPECT_GT(dithered, 36.7);
  EXPECT_GT(plain, octree + 3);
}

}  // namespace
