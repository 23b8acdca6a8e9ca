/*
 * Checks the color lookups, which turn an RGB color into a palette index and the color of that
 * entry. Ask hands back both values, and PaletteOf builds the palettes that the general lookup
 * searches. The fixed lookups work by formula and run from one table of cases, plus a sweep over
 * the 256 red values of the cube. The general lookup remembers an answer per cell of similar
 * colors, so a result can depend on what was asked before; its tests control the order of
 * questions and build a new lookup where they need an unused cache.
 */
#include "color/color_lookup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/support/test_names.h"

namespace {

// Channels must stay in 0..255, since Ask and PaletteOf narrow them to bytes. The defaulted
// comparison lets EXPECT_EQ compare whole colors.
struct Rgb {
  int r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Match {
  int index;
  Rgb out;
};

// The outputs start as 1, 2, 3 rather than zero, so a lookup that leaves them unwritten cannot
// pass for one that answers black.
Match Ask(TColorLookup& lookup, Rgb in) {
  std::uint8_t r = 1, g = 2, b = 3;
  const int index = lookup.MatchColor(static_cast<std::uint8_t>(in.r), static_cast<std::uint8_t>(in.g),
                                      static_cast<std::uint8_t>(in.b), r, g, b);
  return {index, {r, g, b}};
}

// A color's position in the list becomes its palette index. The returned pointer owns the palette,
// so a lookup built from PaletteOf(...).get() sees a palette that lasts only to the end of that
// statement.
std::unique_ptr<GdiPalette> PaletteOf(const std::vector<Rgb>& colors) {
  std::vector<TPaletteEntry> entries;
  for (const Rgb& c : colors)
    entries.push_back(
        {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g), static_cast<std::uint8_t>(c.b), 0});
  return CreatePalette(entries.data(), static_cast<int>(entries.size()));
}

// ---- Fixed lookups: one table of (lookup, input, index, out color) ----

enum class Fixed { Cube, Gray, Mono };

struct FixedCase {
  Fixed kind;
  Rgb in;
  int index;
  Rgb out;
};

class FixedLookupTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedLookupTest, MapsToIndexAndEntryColor) {
  const FixedCase& c = GetParam();
  TNetscapeColorLookup cube(nullptr);
  TGrayScaleLookup gray(nullptr);
  TMonochromeLookup mono(nullptr);
  // The casts give the branches of the conditional a common type, so the chosen lookup is used by
  // reference through its base class.
  TColorLookup& lookup = c.kind == Fixed::Cube   ? static_cast<TColorLookup&>(cube)
                         : c.kind == Fixed::Gray ? static_cast<TColorLookup&>(gray)
                                                 : static_cast<TColorLookup&>(mono);
  const Match m = Ask(lookup, c.in);
  EXPECT_EQ(m.index, c.index);
  EXPECT_EQ(m.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixedLookupTest,
    ::testing::Values(
        // Color cube: levels (v + 3) div 51, not rounding to the nearest level.
        FixedCase{Fixed::Cube, {0, 0, 0}, 0, {0, 0, 0}},
        FixedCase{Fixed::Cube, {255, 255, 255}, 215, {255, 255, 255}},
        FixedCase{Fixed::Cube, {47, 48, 252}, 11, {0, 51, 255}},
        FixedCase{Fixed::Cube, {255, 0, 0}, 180, {255, 0, 0}},
        FixedCase{Fixed::Cube, {98, 99, 149}, 1 * 36 + 2 * 6 + 2, {51, 102, 102}},
        FixedCase{Fixed::Cube, {150, 200, 201}, 3 * 36 + 3 * 6 + 4, {153, 153, 204}},
        FixedCase{Fixed::Cube, {251, 252, 30}, 4 * 36 + 5 * 6 + 0, {204, 255, 0}},
        // Nearest-level rounding would give level 1 for 26 and 2 for 77; this cube does not.
        FixedCase{Fixed::Cube, {26, 77, 128}, 0 * 36 + 1 * 6 + 2, {0, 51, 102}},
        // Grays: (b*29 + g*150 + r*77) >> 8.
        FixedCase{Fixed::Gray, {255, 0, 0}, 76, {76, 76, 76}},
        FixedCase{Fixed::Gray, {0, 255, 0}, 149, {149, 149, 149}},
        FixedCase{Fixed::Gray, {0, 0, 255}, 28, {28, 28, 28}},
        FixedCase{Fixed::Gray, {255, 255, 255}, 255, {255, 255, 255}},
        FixedCase{Fixed::Gray, {0, 0, 0}, 0, {0, 0, 0}},
        FixedCase{Fixed::Gray, {10, 200, 30}, 123, {123, 123, 123}},
        // Black and white: white only above 127 * 256.
        FixedCase{Fixed::Mono, {127, 127, 127}, 0, {0, 0, 0}},
        FixedCase{Fixed::Mono, {128, 128, 128}, 1, {255, 255, 255}},
        FixedCase{Fixed::Mono, {0, 0, 0}, 0, {0, 0, 0}},
        FixedCase{Fixed::Mono, {255, 255, 255}, 1, {255, 255, 255}},
        FixedCase{Fixed::Mono, {255, 0, 0}, 0, {0, 0, 0}},
        FixedCase{Fixed::Mono, {0, 255, 0}, 1, {255, 255, 255}}),
    testnames::NameBy([](const FixedCase& c) {
      // Kind and input make up the name. Googletest needs unique names within a suite, so an input
      // may appear only once per kind.
      const char* kind = c.kind == Fixed::Cube ? "Cube" : c.kind == Fixed::Gray ? "Gray" : "Mono";
      return std::string(kind) + "_" + std::to_string(c.in.r) + "_" + std::to_string(c.in.g) + "_" +
             std::to_string(c.in.b);
    }));

TEST(FixedLookupTest, ColorCountsAndIgnoredPalette) {
  const auto palette = PaletteOf({{1, 2, 3}});
  EXPECT_EQ(TNetscapeColorLookup(palette.get()).ColorCount(), 216);
  EXPECT_EQ(TGrayScaleLookup(palette.get()).ColorCount(), 256);
  EXPECT_EQ(TMonochromeLookup(palette.get()).ColorCount(), 2);
}

TEST(FixedLookupTest, CubeLevelLimitsForEveryValue) {
  TNetscapeColorLookup cube(nullptr);
  for (int v = 0; v < 256; ++v) {
    // The limits follow from (v + 3) div 51: 47 gives 50 div 51 = 0, 48 gives 51 div 51 = 1, and
    // level 5 starts at 252. With green and blue at 0, only red's weight of 36 shows in the index.
    const int level = v <= 47 ? 0 : v <= 98 ? 1 : v <= 149 ? 2 : v <= 200 ? 3 : v <= 251 ? 4 : 5;
    const Match m = Ask(cube, {v, 0, 0});
    ASSERT_EQ(m.index, level * 36) << "value " << v;
    ASSERT_EQ(m.out.r, level * 51) << "value " << v;
  }
}

// ---- The general lookup ----

TEST(FastColorLookupTest, CountsTheEntriesOfThePalette) {
  EXPECT_EQ(TFastColorLookup(nullptr).ColorCount(), 0);
  const auto empty = CreatePalette(nullptr, 0);
  EXPECT_EQ(TFastColorLookup(empty.get()).ColorCount(), 0);
  EXPECT_EQ(TFastColorLookup(PaletteOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}).get()).ColorCount(), 3);
  // More than 256 entries cannot be named by an 8-bit index: only the first 256 count.
  std::vector<Rgb> many(300, Rgb{9, 9, 9});
  // Entry 255 is the last one that counts and entry 256 the first that does not. For (0, 0, 250)
  // the distances are 9 + 9 + 241 = 259 to entry 0 and 255 + 0 + 250 = 505 to entry 255.
  many[255] = {255, 0, 0};
  many[256] = {0, 0, 255};
  TFastColorLookup lookup(PaletteOf(many).get());
  EXPECT_EQ(lookup.ColorCount(), 256);
  EXPECT_EQ(Ask(lookup, {0, 0, 250}).index, 0);  // nearer to (9, 9, 9) than to (255, 0, 0)
}

TEST(FastColorLookupTest, EqualDistancesGoToTheLowerIndex) {
  // Entries 3 and 7 are both 30 away from (110, 110, 110); the others are far.
  TFastColorLookup lookup(PaletteOf({{255, 255, 255},
                                     {255, 0, 255},
                                     {0, 255, 255},
                                     {100, 100, 100},
                                     {255, 0, 0},
                                     {0, 255, 0},
                                     {0, 0, 255},
                                     {120, 120, 120}})
                              .get());
  const Match m = Ask(lookup, {110, 110, 110});
  EXPECT_EQ(m.index, 3);
  EXPECT_EQ(m.out, (Rgb{100, 100, 100}));
}

TEST(FastColorLookupTest, TheFirstColorOfACellDecidesForTheWholeCell) {
  // Both entries lie outside the cell shared by (8, 8, 8) and (15, 15, 15), so that cell starts
  // unseeded and the first question fills it.
  const auto palette = PaletteOf({{0, 0, 0}, {16, 16, 16}});
  // Asked first, (15, 15, 15) finds its nearest entry, 1 (distance 3 against 45).
  TFastColorLookup fresh(palette.get());
  EXPECT_EQ(Ask(fresh, {15, 15, 15}).index, 1);
  // After (8, 8, 8) (equal distances: entry 0), the same cell answers 0 without a search.
  TFastColorLookup warmed(palette.get());
  EXPECT_EQ(Ask(warmed, {8, 8, 8}).index, 0);
  const Match m = Ask(warmed, {15, 15, 15});
  EXPECT_EQ(m.index, 0);
  EXPECT_EQ(m.out, (Rgb{0, 0, 0}));
}

TEST(FastColorLookupTest, EntriesSharingACellSeedTheLowerIndex) {
  TFastColorLookup lookup(PaletteOf({{200, 0, 0}, {10, 10, 10}, {12, 12, 12}}).get());
  // Entry 2 matches exactly, but entry 1 shares its cell and seeded it first. The out color is
  // that of the entry returned, not the color asked.
  const Match m = Ask(lookup, {12, 12, 12});
  EXPECT_EQ(m.index, 1);
  EXPECT_EQ(m.out, (Rgb{10, 10, 10}));
}

TEST(FastColorLookupTest, AFreshCellFindsAManhattanNearestEntry) {
  // The fixed seed and plain remainders make the same colors on each run, as the standard defines
  // this engine's output exactly.
  std::mt19937 random(7);
  std::vector<Rgb> colors;
  for (int i = 0; i < 40; ++i)
    colors.push_back({int(random() % 256), int(random() % 256), int(random() % 256)});
  const auto palette = PaletteOf(colors);
  const auto distance = [](Rgb a, Rgb b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
  };
  for (int trial = 0; trial < 2000; ++trial) {
    const Rgb in{int(random() % 256), int(random() % 256), int(random() % 256)};
    // A lookup reused across trials could answer from a cell filled by an earlier input, so each
    // trial builds its own.
    TFastColorLookup lookup(palette.get());  // empty cache but for the seeds
    const unsigned cell = TFastColorLookup::CellOf(in.r, in.g, in.b);
    int seeded = -1;
    // Stops at the first entry in the input's cell, which is the lowest index and so the seed.
    for (int i = 0; i < 40 && seeded < 0; ++i)
      if (TFastColorLookup::CellOf(colors[i].r, colors[i].g, colors[i].b) == cell) seeded = i;
    int nearest = 0;
    // The strict comparison keeps the lower index when distances are equal.
    for (int i = 1; i < 40; ++i)
      if (distance(colors[i], in) < distance(colors[nearest], in)) nearest = i;
    const Match m = Ask(lookup, in);
    ASSERT_EQ(m.index, seeded >= 0 ? seeded : nearest);
    ASSERT_EQ(m.out, colors[m.index]);
  }
}

TEST(FastColorLookupTest, ThePaletteMayGoAwayAfterConstruction) {
  auto palette = PaletteOf({{0, 0, 0}, {250, 250, 250}});
  TFastColorLookup lookup(palette.get());
  // The palette is gone before the first question, so the lookup must answer from its own copy of
  // the entries.
  palette.reset();
  const Match m = Ask(lookup, {200, 210, 220});
  EXPECT_EQ(m.index, 1);
  EXPECT_EQ(m.out, (Rgb{250, 250, 250}));
}

}  // namespace
