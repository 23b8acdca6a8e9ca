/*
 * Checks the palette-building functions entry by entry. The gray palettes share one parameterized
 * test fed by a table of expected levels, while the color cube and the palettes tied to the system
 * have tests of their own.
 */
#include "color/fixed_palettes.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_names.h"

namespace {

struct PaletteCase {
  const char* name;
  std::unique_ptr<GdiPalette> (*build)();
  std::vector<int> grays;  // empty: not a gray palette
  std::uint8_t flags;
};

class FixedPaletteTest : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(FixedPaletteTest, HoldsItsGraysWithItsFlags) {
  const auto palette = GetParam().build();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->Version(), 0x300);
  const auto& entries = palette->Entries();
  // Must stop the test on a mismatch, because the loop below uses each entry's index to read the
  // expected grays.
  ASSERT_EQ(entries.size(), GetParam().grays.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto y = static_cast<std::uint8_t>(GetParam().grays[i]);
    EXPECT_EQ(entries[i], (TPaletteEntry{y, y, y, GetParam().flags})) << i;
  }
}

std::vector<int> AllGrays() {
  std::vector<int> grays(256);
  for (int i = 0; i < 256; ++i) grays[i] = i;
  return grays;
}

INSTANTIATE_TEST_SUITE_P(
    Grays, FixedPaletteTest,
    ::testing::Values(PaletteCase{"Gray256", Gray256Palette, AllGrays(), PC_NOCOLLAPSE},
                      PaletteCase{"BlackWhite", BlackWhitePalette, {0, 255}, PC_NOCOLLAPSE},
                      PaletteCase{"SystemGray", SystemGrayPalette, {0, 128, 192, 255}, PC_NOCOLLAPSE}),
    testnames::ByName());

// Blue varies fastest and red slowest, in steps of 51 with flags 0: r=1, g=2, b=3 gives index 36 +
// 12 + 3 = 51 and color (51, 102, 153).
TEST(FixedPaletteTest, ColorCubeEntries) {
  const auto cube = ColorCubePalette();
  ASSERT_EQ(cube->Entries().size(), 216u);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        EXPECT_EQ(cube->Entries()[r * 36 + g * 6 + b],
                  (TPaletteEntry{static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                                 static_cast<std::uint8_t>(51 * b), 0}));
}

TEST(FixedPaletteTest, SystemPalettesComeFromTheWindowSystem) {
  const auto halftone = HalftonePalette();
  ASSERT_EQ(halftone->Entries().size(), 256u);
  // Index 10 + 5 * 36 = 190 must be pure red; the expected flags are copied from the entry itself,
  // so only its color is tested.
  EXPECT_EQ(halftone->Entries()[10 + 5 * 36],
            (TPaletteEntry{255, 0, 0, halftone->Entries()[10 + 5 * 36].peFlags}));
  const auto system = SystemColorsPalette();
  ASSERT_EQ(system->Entries().size(), 20u);
  EXPECT_EQ(system->Entries(), GetStockDefaultPalette()->Entries());
  EXPECT_NE(system.get(), GetStockDefaultPalette());  // a copy the caller may delete
}

}  // namespace
