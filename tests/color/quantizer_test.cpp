#include "color/quantizer.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "color/codec_exception.h"
#include "platform/graphics/bitmap.h"
#include "tests/color/test_bitmaps.h"
#include "tests/support/test_names.h"

namespace {

using test_bitmaps::Rgb;

std::vector<Rgb> Quantize(int limit, const std::vector<Rgb>& pixels, int depth = 8) {
  TColorQuantizer quantizer(limit, depth);
  for (const Rgb& p : pixels)
    quantizer.AddColor(static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
                       static_cast<std::uint8_t>(p[2]));
  std::array<TRGBQuad, 256> table;
  table.fill(TRGBQuad{1, 2, 3, 4});  // marker: entries past the count stay as they are
  const int count = quantizer.WriteColorTable(table);
  EXPECT_EQ(count, quantizer.LeafTotal());
  EXPECT_LE(count, quantizer.ColorLimit());
  for (int i = count; i < 256; ++i) EXPECT_EQ(table[i], (TRGBQuad{1, 2, 3, 4}));
  std::vector<Rgb> colors;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(table[i].rgbReserved, 0);
    colors.push_back({table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue});
  }
  return colors;
}

struct QuantizeCase {
  const char* name;
  int limit;
  std::vector<Rgb> pixels;
  std::vector<Rgb> palette;
};

class QuantizerTest : public ::testing::TestWithParam<QuantizeCase> {};

TEST_P(QuantizerTest, BuildsThePaletteOfThePixelSequence) {
  EXPECT_EQ(Quantize(GetParam().limit, GetParam().pixels), GetParam().palette);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuantizerTest,
    ::testing::Values(
        QuantizeCase{"Empty", 256, {}, {}},
        // Entries come in tree order: blue-only (child 1) before red-only (child 4), whatever came first.
        QuantizeCase{"TreeOrder", 256, {{255, 0, 0}, {0, 0, 255}, {255, 0, 0}}, {{0, 0, 255}, {255, 0, 0}}},
        // A limit of 1 merges up to the root: the average, each channel rounded down.
        QuantizeCase{"LimitOne", 1, {{10, 20, 30}, {11, 21, 31}, {0, 0, 0}}, {{7, 13, 20}}},
        // Four colors under a limit of 3: the newest reducible node of the deepest level (the one of the
        // last two colors) is merged, not the older one of the first two.
        QuantizeCase{"NewestNodeFirst",
                     3,
                     {{0, 0, 0}, {0, 0, 1}, {255, 255, 254}, {255, 255, 255}},
                     {{0, 0, 0}, {0, 0, 1}, {255, 255, 254}}},
        // Merges happen during the scan. After (255, 255, 255) the limit of 2 merges its lone chain and
        // then the node of the first two colors; (0, 0, 2) later reopens a level-7 node beside that leaf,
        // and reaching 3 leaves again merges level 7, then level 6 newest first, until the first three
        // colors share one leaf.
        QuantizeCase{"MergesDuringTheScan",
                     2,
                     {{0, 0, 0}, {0, 0, 1}, {255, 255, 255}, {0, 0, 2}},
                     {{0, 0, 1}, {255, 255, 255}}},
        QuantizeCase{"SameColorRuns",
                     2,
                     {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {200, 0, 0}, {200, 0, 0}, {9, 9, 9}},
                     {{9, 9, 9}, {200, 0, 0}}}),
    testnames::ByName());

TEST(QuantizerLimitsTest, LimitAndDepthAreClampedIntoTheirRanges) {
  EXPECT_EQ(TColorQuantizer(0, 0).ColorLimit(), 1);
  EXPECT_EQ(TColorQuantizer(0, 0).TreeDepth(), 1);
  EXPECT_EQ(TColorQuantizer(1000, 12).ColorLimit(), 256);
  EXPECT_EQ(TColorQuantizer(1000, 12).TreeDepth(), 8);
  EXPECT_EQ(TColorQuantizer(-5, -5).ColorLimit(), 1);
}

TEST(QuantizerLimitsTest, ShallowTreesTellApartOnlyTheirBits) {
  // Depth 1: one bit per channel, so these two colors (both below 128) share a leaf.
  EXPECT_EQ(Quantize(256, {{0, 0, 0}, {100, 50, 20}}, 1), (std::vector<Rgb>{{50, 25, 10}}));
  EXPECT_EQ(Quantize(256, {{0, 0, 0}, {200, 50, 20}}, 1), (std::vector<Rgb>{{0, 0, 0}, {200, 50, 20}}));
}

TEST(QuantizerLimitsTest, NeverHoldsMoreLeavesThanTheLimit) {
  for (int limit : {1, 2, 7, 16, 255, 256}) {
    TColorQuantizer quantizer(limit, 8);
    std::uint32_t seed = 1;
    for (int i = 0; i < 20000; ++i) {
      seed = seed * 1103515245u + 12345u;
      quantizer.AddColor(static_cast<std::uint8_t>(seed >> 8), static_cast<std::uint8_t>(seed >> 16),
                         static_cast<std::uint8_t>(seed >> 24));
      ASSERT_LE(quantizer.LeafTotal(), limit);
    }
    EXPECT_GE(quantizer.LeafTotal(), 1);
  }
}

TEST(QuantizerLimitsTest, SumsOfLargePicturesDoNotOverflow) {
  // 9 million white pixels sum to 2.3e9 per channel, beyond 32 bits.
  TColorQuantizer quantizer(1, 8);
  for (int i = 0; i < 9000000; ++i) quantizer.AddColor(255, 254, 253);
  std::array<TRGBQuad, 256> table{};
  ASSERT_EQ(quantizer.WriteColorTable(table), 1);
  EXPECT_EQ(table[0], (TRGBQuad{253, 254, 255, 0}));
}

// ---- Palettes from bitmaps ----

std::vector<TPaletteEntry> EntriesOf(HPALETTE palette) {
  std::vector<TPaletteEntry> entries(GetPaletteEntries(palette, 0, 0, nullptr));
  GetPaletteEntries(palette, 0, static_cast<std::uint32_t>(entries.size()), entries.data());
  return entries;
}

std::unique_ptr<TBitmap> ThreeColors() {
  return test_bitmaps::Make24(3, 2, [](int x, int) {
    return x == 0 ? Rgb{255, 0, 0} : x == 1 ? Rgb{0, 0, 255} : Rgb{0, 128, 0};
  });
}

TEST(OctreePaletteTest, SurplusEntriesAreBlack) {
  auto bitmap = ThreeColors();
  TDIBReader reader(*bitmap, TPixelFormat::pf24bit);
  const auto palette = OctreePaletteFromReader(reader, 16, 8, false);
  const auto entries = EntriesOf(palette.get());
  ASSERT_EQ(entries.size(), 16u);
  EXPECT_EQ(entries[0], (TPaletteEntry{0, 0, 255, 0}));
  EXPECT_EQ(entries[1], (TPaletteEntry{0, 128, 0, 0}));
  EXPECT_EQ(entries[2], (TPaletteEntry{255, 0, 0, 0}));
  for (std::size_t i = 3; i < 16; ++i) EXPECT_EQ(entries[i], TPaletteEntry{}) << i;
}

TEST(OctreePaletteTest, ColorCountsAreClamped) {
  auto bitmap = ThreeColors();
  TDIBReader reader(*bitmap, TPixelFormat::pf24bit);
  EXPECT_EQ(EntriesOf(OctreePaletteFromReader(reader, 1000, 8, false).get()).size(), 256u);
  const auto one = EntriesOf(OctreePaletteFromReader(reader, 0, 8, false).get());
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0],
            (TPaletteEntry{85, 42, 85, 0}));  // (255 + 0 + 0) / 3, (0 + 0 + 128) / 3, (0 + 255 + 0) / 3
}

TEST(OctreePaletteTest, ReservedStaticColorsFrameThePictureColors) {
  auto bitmap = ThreeColors();
  const auto palette = OctreePaletteFromBitmap(*bitmap, 16, 8, true);
  const auto entries = EntriesOf(palette.get());
  const auto system = EntriesOf(GetStockDefaultPalette());
  ASSERT_EQ(entries.size(), 256u);
  ASSERT_EQ(system.size(), 20u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(entries[i], system[i]) << i;
    EXPECT_EQ(entries[246 + i], system[10 + i]) << i;
  }
  EXPECT_EQ(entries[10], (TPaletteEntry{0, 0, 255, 0}));
  EXPECT_EQ(entries[11], (TPaletteEntry{0, 128, 0, 0}));
  EXPECT_EQ(entries[12], (TPaletteEntry{255, 0, 0, 0}));
  for (int i = 13; i < 246; ++i) EXPECT_EQ(entries[i], TPaletteEntry{}) << i;
}

TEST(OctreePaletteTest, TheBitmapIsConvertedTo24Bits) {
  auto bitmap = ThreeColors();
  bitmap->SetPixelFormat(TPixelFormat::pf32bit);
  const auto palette = OctreePaletteFromBitmap(*bitmap, 256, 8, false);
  EXPECT_EQ(bitmap->GetPixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(EntriesOf(palette.get())[2], (TPaletteEntry{255, 0, 0, 0}));
}

TEST(OctreePaletteTest, RefusesReadersOfOtherFormats) {
  auto bitmap = ThreeColors();
  TDIBReader reader(*bitmap, TPixelFormat::pf8bit);
  EXPECT_THROW(OctreePaletteFromReader(reader, 16, 8, false), GIFException);
}

}  // namespace
