/*
 * Exercises the color map of a GIF image: growing by adding, lookup, deletion, bounds-tested
 * reading, and filling from streams, palettes, color tables and other maps. The fixture's image
 * owns the global map under test and reports its warnings into a vector, so a test can check the
 * result, the warnings and the error message together. Two tests use a frame's local map instead,
 * once as the source of an assignment and once to show that changing it makes a cached palette
 * stale. Several changes also clear the sorted flag, which decides how a lookup searches.
 */
#include "gif/color_map.h"

#include <gtest/gtest.h>

#include "gif/gif_image.h"
#include "gif_fixture.h"

using namespace giftest;

namespace {

class ColorMapTest : public ::testing::Test {
 protected:
  void SetUp() override { CollectWarnings(image, warnings); }
  TGIFImage image;
  std::vector<Warning> warnings;
  // Refers to the image's own map, so it must stay declared after image: members are initialized
  // in declaration order.
  TGIFGlobalColorMap& map = image.GlobalColorMap();
};

TEST_F(ColorMapTest, NewMapIsEmpty) {
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.Capacity(), 0);
  EXPECT_FALSE(map.Sorted());
  EXPECT_EQ(map.BitsPerPixel(), 0);
  EXPECT_EQ(map.ExportPalette(), nullptr);
}

TEST_F(ColorMapTest, CapacityGrowsInSteps) {
  // The first step is 16 entries, later capacities are multiples of 32: 33 colors need 64 and 200
  // need 224. The counts rise, so the expected values hold whether or not Clear gives storage
  // back.
  const std::vector<std::pair<int, int>> countToCapacity = {{1, 16},  {16, 16},   {17, 32},  {32, 32},
                                                            {33, 64}, {200, 224}, {256, 256}};
  for (const auto& [count, capacity] : countToCapacity) {
    map.Clear();
    for (int i = 0; i < count; ++i) map.Add(RGB(i & 0xFF, 0, 0));
    EXPECT_EQ(map.Capacity(), capacity) << count << " colors";
    EXPECT_EQ(map.Count(), count);
  }
}

TEST_F(ColorMapTest, SetCapacityNeverShrinks) {
  map.SetCapacity(40);
  // A request is rounded like a count, 40 up to 64, and a larger one stops at 256.
  EXPECT_EQ(map.Capacity(), 64);
  map.SetCapacity(3);
  EXPECT_EQ(map.Capacity(), 64);
  map.SetCapacity(1000);
  EXPECT_EQ(map.Capacity(), 256);
}

TEST_F(ColorMapTest, The257thColorOverflowsAndLeavesTheMap) {
  for (int i = 0; i < 256; ++i) map.Add(RGB(static_cast<std::uint8_t>(i), 1, 2));
  try {
    map.Add(clWhite);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color table overflow");
  }
  // The refused color must leave the count and the last entry unchanged.
  EXPECT_EQ(map.Count(), 256);
  EXPECT_EQ(map.Color(255), RGB(255, 1, 2));
}

TEST_F(ColorMapTest, BitsPerPixelByCount) {
  // The smallest number of bits whose power of two holds the count, but at least 1: 5 colors need
  // 3 bits, 129 need 8.
  const std::vector<std::pair<int, int>> table = {{1, 1},  {2, 1},  {3, 2},   {4, 2},   {5, 3},
                                                  {16, 4}, {17, 5}, {128, 7}, {129, 8}, {256, 8}};
  for (const auto& [count, bits] : table) {
    map.Clear();
    for (int i = 0; i < count; ++i) map.Add(RGB(static_cast<std::uint8_t>(i), 0, 0));
    EXPECT_EQ(map.BitsPerPixel(), bits) << count << " colors";
  }
}

TEST_F(ColorMapTest, IndexOfFindsLastMatchUnsortedAndFirstMatchSorted) {
  for (int i = 0; i < 10; ++i)
    map.Add(i == 3 || i == 7 ? RGB(9, 9, 9) : RGB(static_cast<std::uint8_t>(i), 0, 0));
  // Entries 3 and 7 hold the same color. The flag alone changes which one is found, as the entries
  // are not reordered between the two lookups.
  EXPECT_EQ(map.IndexOf(RGB(9, 9, 9)), 7);
  map.SetSorted(true);
  EXPECT_EQ(map.IndexOf(RGB(9, 9, 9)), 3);
  EXPECT_EQ(map.IndexOf(RGB(200, 9, 9)), -1);
  EXPECT_EQ(map.AddUnique(RGB(9, 9, 9)), 3);
  EXPECT_EQ(map.Count(), 10);
  EXPECT_EQ(map.AddUnique(RGB(1, 2, 3)), 10);
  EXPECT_FALSE(map.Sorted()) << "adding clears the sorted flag";
}

TEST_F(ColorMapTest, DeleteMovesLaterEntriesDown) {
  for (int i = 0; i < 4; ++i) map.Add(RGB(static_cast<std::uint8_t>(10 * i), 0, 0));
  map.SetSorted(true);
  map.Delete(1);
  EXPECT_EQ(map.Count(), 3);
  EXPECT_EQ(map.Color(1), RGB(20, 0, 0));
  EXPECT_EQ(map.Color(2), RGB(30, 0, 0));
  EXPECT_FALSE(map.Sorted());
  // After the deletion the valid indices are 0 to 2, so 3 is the first one past the end.
  for (int bad : {-1, 3}) {
    try {
      map.Delete(bad);
      FAIL() << "no error for " << bad;
    } catch (const GIFException& e) {
      EXPECT_STREQ(e.what(), "Invalid color index");
    }
  }
  EXPECT_EQ(map.Count(), 3);
}

TEST_F(ColorMapTest, BoundsTestedReadWarnsAndReadsEntryZero) {
  // Entries start at 1, so the fallback to entry 0 gives a color that differs from black.
  for (int i = 0; i < 16; ++i) map.Add(RGB(static_cast<std::uint8_t>(i + 1), 0, 0));
  EXPECT_EQ(map.Color(200), RGB(1, 0, 0));
  EXPECT_EQ(map.Color(-1), RGB(1, 0, 0));
  EXPECT_EQ(warnings, (std::vector<Warning>{{"TGIFGlobalColorMap", "Invalid color index"},
                                            {"TGIFGlobalColorMap", "Invalid color index"}}));
}

TEST_F(ColorMapTest, ReadingAnEmptyMapWarnsThenRaises) {
  EXPECT_THROW(
      {
        try {
          map.Color(0);
        } catch (const GIFException& e) {
          EXPECT_STREQ(e.what(), "Color table is empty");
          // Thrown again so that EXPECT_THROW still sees the exception after its text was checked.
          throw;
        }
      },
      GIFException);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(ColorMapTest, ReadsATableFromAStream) {
  const Bytes bytes = ColorTable(4);
  TBytesStream stream(bytes);
  map.SetSorted(true);
  map.LoadFromStream(stream, 4);
  EXPECT_EQ(map.Count(), 4);
  EXPECT_EQ(map.Capacity(), 16);
  EXPECT_FALSE(map.Sorted());
  EXPECT_EQ(map.Color(3), RGB(3, 6, 9));
  // Four colors of 3 bytes each: the read stops right behind the table.
  EXPECT_EQ(stream.GetPosition(), 12);
}

TEST_F(ColorMapTest, TableCutShortRaisesAndLeavesCountZero) {
  const Bytes bytes = ColorTable(3);  // 9 of the 12 bytes
  TBytesStream stream(bytes);
  try {
    map.LoadFromStream(stream, 4);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Premature end of data");
  }
  EXPECT_EQ(map.Count(), 0);
}

TEST_F(ColorMapTest, ImportsPalettesAndColorTables) {
  std::vector<TPaletteEntry> entries(20);
  // The flags byte differs from zero but must not reach the imported color.
  for (int i = 0; i < 20; ++i) entries[i] = {static_cast<std::uint8_t>(i), 1, 2, PC_RESERVED};
  auto palette = CreatePalette(entries.data(), 20);
  map.ImportPalette(palette.get());
  EXPECT_EQ(map.Count(), 20);
  EXPECT_EQ(map.Capacity(), 32);
  EXPECT_EQ(map.Color(19), RGB(19, 1, 2));

  // The quad lists blue, green, red and a reserved byte, hence the reversed order in the result.
  // The import replaces the 20 earlier colors.
  const std::vector<TRGBQuad> table = {{0x10, 0x20, 0x30, 0x99}};
  map.ImportColorTable(table);
  EXPECT_EQ(map.Count(), 1);
  EXPECT_EQ(map.Color(0), RGB(0x30, 0x20, 0x10));
}

TEST_F(ColorMapTest, ImportsTheColorTableOfASelectedBitmap) {
  auto bitmap = CreateDIBitmap(2, 2, 8);
  bitmap->ColorTable() = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
  auto dc = CreateCompatibleDC(nullptr);
  SelectObject(dc.get(), bitmap.get());
  map.ImportDIBColors(dc.get());
  ASSERT_EQ(map.Count(), 3);
  EXPECT_EQ(map.Color(2), RGB(9, 8, 7));
}

TEST_F(ColorMapTest, ExportsAPaletteWithNoCollapseFlags) {
  map.Add(RGB(1, 2, 3));
  map.Add(RGB(4, 5, 6));
  auto palette = map.ExportPalette();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->Version(), 0x300);
  EXPECT_EQ(palette->Entries(),
            (std::vector<TPaletteEntry>{{1, 2, 3, PC_NOCOLLAPSE}, {4, 5, 6, PC_NOCOLLAPSE}}));
}

TEST_F(ColorMapTest, AssignCopiesEntriesCapacityAndSortedFlag) {
  TGIFSubImage frame(&image);
  TGIFLocalColorMap& local = frame.ColorMap();
  for (int i = 0; i < 17; ++i) local.Add(RGB(static_cast<std::uint8_t>(i), 0, 0));
  local.SetSorted(true);
  map.Assign(&local);
  EXPECT_EQ(map.Count(), 17);
  EXPECT_EQ(map.Capacity(), 32);
  EXPECT_TRUE(map.Sorted());
  EXPECT_EQ(map.Color(16), RGB(16, 0, 0));
  TGIFTrailer notAMap(&image);
  EXPECT_THROW(map.Assign(&notAMap), EConvertError);
}

TEST_F(ColorMapTest, LocalMapChangeDropsTheFramesCachedPalette) {
  TGIFSubImage frame(&image);
  frame.ColorMap().Add(RGB(1, 1, 1));
  // Without dithering the frame's palette follows its own colors, one entry per color here.
  image.PaintOptions.Exclude(PaintDither);
  HPALETTE palette = frame.Palette();
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->Entries().size(), 1u);
  frame.ColorMap().Add(RGB(2, 2, 2));
  // The palette is asked for again because the handle from before the change may no longer be
  // valid.
  EXPECT_EQ(frame.Palette()->Entries().size(), 2u) << "a new palette is made after the change";
}

}  // namespace
