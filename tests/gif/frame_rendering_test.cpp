// Frame rendering: the plain and dithered paths, transparency masks and fill values, progress reports,
// the silent abort, and when a cached rendering is dropped.
#include "gif/frame_rendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "gif/extensions.h"
#include "platform/graphics/bitmap.h"
#include "still_gif.h"
#include "tests/support/test_names.h"

using namespace giftest;

namespace {

// Builds small GIFs in memory, loads them into a TGIFImage and checks what the first frame renders
// to: raw indices, color table, palette, mask bits and progress reports. The table tests take
// input and expected result from one case row. Frame.Bitmap() drives them: it renders when nothing
// is cached and keeps the result, so handlers, options and the screen format are set before it is
// called. The global RenderingMayShuffleBytes is shared by the whole program, so tests that switch
// it put it back to true. Indices 0 to 3 of the colors below are red, green, blue and white.
const std::vector<TColor> kFourColors = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};

// ---- Masks ----

struct MaskCase {
  const char* name;
  int screenBits;  // 32: plain path, 8: dithered path
  std::uint16_t width, height;
  Bytes pixels;
  // The index that counts as transparent; nullopt loads a GIF without one. An index that no pixel
  // uses is allowed and must give no mask.
  std::optional<std::uint8_t> transparent;
  // Columns of row 0 that the mask marks; nullopt: no mask at all.
  std::optional<std::vector<int>> maskedColumns;
};

class FrameMask : public ::testing::TestWithParam<MaskCase> {};

// Renders once through Bitmap(), then asks about the mask. The order matters: HasMask() renders by
// itself when there is no rendering yet, so asking it first would hide whether Bitmap() alone
// settles the mask question.
TEST_P(FrameMask, MarksExactlyThePixelsOfTheTransparentIndex) {
  const MaskCase& c = GetParam();
  // Lives to the end of the test, so the screen depth is in place when Bitmap() picks the plain or
  // the dithered path.
  ScreenFormat screen(c.screenBits);
  TGIFImage image;
  Load(image, StillGif(c.width, c.height, kFourColors, c.pixels, c.transparent));
  TGIFSubImage& frame = *image.Images().Frame(0);
  int renderings = 0;
  // Attached after Load, so the count covers only what happens from here on. Each rendering
  // reports psStarting once, which makes that stage the one to count.
  image.OnProgress = [&renderings](TObject*, TProgressStage stage, std::uint8_t, bool, const TRect&,
                                   const std::string&) {
    if (stage == TProgressStage::psStarting) ++renderings;
  };
  ASSERT_NE(frame.Bitmap(), nullptr);
  // After a rendering the mask question is settled, also for a frame that turned out to need no
  // mask. If it stayed open, HasMask() would have a reason to render again.
  EXPECT_FALSE(frame.NeedMask());
  EXPECT_EQ(frame.HasMask(), c.maskedColumns.has_value());
  EXPECT_EQ(frame.HasMask(), c.maskedColumns.has_value()) << "asked twice";
  EXPECT_EQ(renderings, 1) << "the mask question renders nothing again";
  // Without a mask there is no bitmap to read, so the test ends here; MaskBit below needs a real
  // one.
  if (!c.maskedColumns) {
    EXPECT_EQ(frame.Mask(), nullptr);
    return;
  }
  HBITMAP mask = frame.Mask();
  ASSERT_NE(mask, nullptr);
  EXPECT_TRUE(mask->IsMonochrome());
  EXPECT_EQ(mask->Width(), c.width);
  EXPECT_EQ(mask->Height(), c.height);
  // Looks at row 0 only. The case with two rows gets its second row checked by
  // SecondRowOfTheBackwardsCaseIsMarkedAtItsLastPixel further down.
  for (int x = 0; x < c.width; ++x) {
    const bool expected =
        std::find(c.maskedColumns->begin(), c.maskedColumns->end(), x) != c.maskedColumns->end();
    EXPECT_EQ(MaskBit(mask, x, 0), expected) << "column " << x;
  }
}

// Makes one row of pixel indices: every pixel gets value, then the listed columns are overwritten.
// Row(17, 0, {{16, 1}}) is sixteen zeros followed by a 1. Columns must lie in 0 to width - 1, as
// nothing checks them, and a column listed twice keeps its last value.
Bytes Row(int width, std::uint8_t value, std::initializer_list<std::pair<int, std::uint8_t>> changes = {}) {
  Bytes row(static_cast<std::size_t>(width), value);
  for (auto [x, v] : changes) row[static_cast<std::size_t>(x)] = v;
  return row;
}

// The widths sit around the block size of sixteen pixels: 16 fills one block exactly, 17 leaves
// one pixel in a second block, and 33 leaves one in a third. A marked last pixel shows that the
// remainder is neither lost nor shifted. The two patterns of 32 pixels are opposites: 11 columns
// are marked in the first and the other 21 in the second. Most shapes appear with 32 and with 8
// screen bits because each path builds its own mask.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameMask,
    ::testing::Values(
        MaskCase{"OnePixelTransparent_Plain", 32, 1, 1, {2}, 2, std::vector<int>{0}},
        MaskCase{"OnePixelTransparent_Dithered", 8, 1, 1, {2}, 2, std::vector<int>{0}},
        MaskCase{"TransparentIndexNeverUsed_NoMask_Plain", 32, 4, 1, {0, 1, 0, 1}, 3, std::nullopt},
        MaskCase{"TransparentIndexNeverUsed_NoMask_Dithered", 8, 4, 1, {0, 1, 0, 1}, 3, std::nullopt},
        MaskCase{"NotTransparent_NoMask", 32, 2, 1, {3, 3}, std::nullopt, std::nullopt},
        MaskCase{"SeventeenWide_LastPixel_Plain", 32, 17, 1, Row(17, 0, {{16, 1}}), 1, std::vector<int>{16}},
        MaskCase{"SeventeenWide_LastPixel_Dithered", 8, 17, 1, Row(17, 0, {{16, 1}}), 1,
                 std::vector<int>{16}},
        MaskCase{"SixteenWide_LastPixel_Plain", 32, 16, 1, Row(16, 0, {{15, 1}}), 1, std::vector<int>{15}},
        MaskCase{"SixteenWide_LastPixel_Dithered", 8, 16, 1, Row(16, 0, {{15, 1}}), 1, std::vector<int>{15}},
        MaskCase{"ThirtyThreeWide_FirstMiddleLast_Plain", 32, 33, 1, Row(33, 0, {{0, 3}, {17, 3}, {32, 3}}),
                 3, std::vector<int>{0, 17, 32}},
        MaskCase{"ThirtyThreeWide_FirstMiddleLast_Dithered", 8, 33, 1, Row(33, 0, {{0, 3}, {17, 3}, {32, 3}}),
                 3, std::vector<int>{0, 17, 32}},
        // Every third pixel of two blocks of sixteen: each bit of a mask byte, in both bytes of a block.
        MaskCase{"ThirtyTwoWide_EveryThirdPixel_Plain", 32, 32, 1,
                 Row(32, 0,
                     {{0, 2},
                      {3, 2},
                      {6, 2},
                      {9, 2},
                      {12, 2},
                      {15, 2},
                      {18, 2},
                      {21, 2},
                      {24, 2},
                      {27, 2},
                      {30, 2}}),
                 2, std::vector<int>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30}},
        MaskCase{"ThirtyTwoWide_AllButEveryThirdPixel_Plain", 32, 32, 1,
                 Row(32, 2,
                     {{0, 1},
                      {3, 1},
                      {6, 1},
                      {9, 1},
                      {12, 1},
                      {15, 1},
                      {18, 1},
                      {21, 1},
                      {24, 1},
                      {27, 1},
                      {30, 1}}),
                 2, std::vector<int>{1,  2,  4,  5,  7,  8,  10, 11, 13, 14, 16,
                                     17, 19, 20, 22, 23, 25, 26, 28, 29, 31}},
        // Dithered rows run right to left every other row: the second row's mask is built backwards.
        MaskCase{"TwoRows_SecondRunsBackwards_Dithered", 8, 9, 2,
                 Cat({Row(9, 2, {{0, 1}}), Row(9, 0, {{8, 1}})}), 1, std::vector<int>{0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every row of masks of several sizes: rows that end inside a block of sixteen pixels, whose last
// pixels are compared together with the next row's first ones.
class FrameMaskSizes : public ::testing::TestWithParam<std::pair<int, int>> {};

// Compares mask and pixels of whole frames, not just of row 0. The sizes give rows shorter than a
// block (5), one pixel over a block (17), two blocks and 8 pixels (40), and eighteen blocks and 12
// pixels (300).
TEST_P(FrameMaskSizes, EveryRowMarksItsTransparentPixels) {
  const auto [width, height] = GetParam();
  Bytes pixels;
  // Index 3 is the transparent one and goes where (x + 2y) is divisible by 7; x % 3 gives only 0
  // to 2, so no other pixel can hold it. The marked columns move from row to row: 0, 7, 14 in row
  // 0, then 5, 12 in row 1 and 3, 10 in row 2. A mask row taken from a neighboring row would
  // therefore not match.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.push_back((x + 2 * y) % 7 == 0 ? 3 : static_cast<std::uint8_t>(x % 3));
  // With the processor's byte shuffle and without it.
  for (const bool shuffle : {true, false}) {
    SCOPED_TRACE(shuffle ? "byte shuffle" : "no byte shuffle");
    // Set before the image is loaded and rendered, so that this round's image is rendered under
    // the setting. A fresh image per round keeps the first round's cached rendering out of the
    // second.
    RenderingMayShuffleBytes = shuffle;
    TGIFImage image;
    Load(image, StillGif(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), kFourColors,
                         pixels, 3));
    TGIFSubImage& frame = *image.Images().Frame(0);
    // No Bitmap() call comes first: HasMask() renders the frame on demand, and the mask and bitmap
    // read below come from that rendering.
    ASSERT_TRUE(frame.HasMask());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // With a width of 5, row 1 has x + 2y from 2 to 6 and thus no transparent pixel, so rows
        // whose mask bits are all clear are covered as well.
        EXPECT_EQ(MaskBit(frame.Mask(), x, y), (x + 2 * y) % 7 == 0) << "at " << x << "," << y;
        // The raw values equal the GIF's own indices because this is the plain path. Transparent
        // pixels keep index 3 in the bitmap too; only the mask tells them apart.
        EXPECT_EQ(frame.Bitmap()->Handle()->GetRaw(x, y), pixels[static_cast<std::size_t>(y * width + x)])
            << "pixel at " << x << "," << y;
      }
  }
  // The switch is global, and the loop leaves it at false, so it is set back for the tests that
  // run later in the same process.
  RenderingMayShuffleBytes = true;
}

INSTANTIATE_TEST_SUITE_P(Table, FrameMaskSizes,
                         ::testing::Values(std::pair{5, 5}, std::pair{17, 32}, std::pair{40, 40},
                                           std::pair{300, 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// One bit per pixel, rounded up to a whole number of 16-bit words: 16 pixels fit in 2 bytes, while
// 17 need a third byte and are padded to 4.
TEST(FrameMaskRows, RowsArePaddedToSixteenBits) {
  EXPECT_EQ(MaskRowBytes(1), 2u);
  EXPECT_EQ(MaskRowBytes(16), 2u);
  EXPECT_EQ(MaskRowBytes(17), 4u);
}

// Loads the same pixels as the TwoRows case. Row 1 is dithered from right to left, so its pixel 8
// is the first one visited; a mask that stored bits in visiting order would mark column 0 instead
// of column 8.
TEST(FrameMaskRows, SecondRowOfTheBackwardsCaseIsMarkedAtItsLastPixel) {
  ScreenFormat screen(8);
  TGIFImage image;
  Load(image, StillGif(9, 2, kFourColors, Cat({Row(9, 2, {{0, 1}}), Row(9, 0, {{8, 1}})}), 1));
  TGIFSubImage& frame = *image.Images().Frame(0);
  ASSERT_TRUE(frame.HasMask());
  for (int x = 0; x < 9; ++x) EXPECT_EQ(MaskBit(frame.Mask(), x, 1), x == 8) << "column " << x;
}

// ---- Dithered fill values ----

struct FillCase {
  const char* name;
  TColor color;
  // Expected raw value of a transparent pixel. For white, black and red it is one more than the
  // color's own cube entry: 215 gives 216, 0 gives 1, 180 gives 181. Middle gray gives 108, which
  // is not next to entry 86 or 129, the grays on either side of it, so the value is not simply the
  // nearest entry plus one.
  std::uint8_t fill;
};

class DitheredFill : public ::testing::TestWithParam<FillCase> {};

// Checks the value twice, first from DitheredFillValue alone and then in a rendered bitmap, so
// that a renderer using another value than the function is noticed.
TEST_P(DitheredFill, TransparentPixelsKeepTheValueComputedFromTheTransparentColor) {
  const FillCase& c = GetParam();
  EXPECT_EQ(DitheredFillValue(GetRValue(c.color), GetGValue(c.color), GetBValue(c.color)), c.fill);
  // The rendered bitmap holds it where the transparent pixels are.
  ScreenFormat screen(8);
  TGIFImage image;
  // Pixel 1 is the transparent one, between two black pixels of index 0. In the Black case both
  // indices have the same color, yet the opaque pixels get 0 and the transparent one gets 1.
  Load(image, StillGif(3, 1, {RGB(0, 0, 0), c.color}, {0, 1, 0}, 1));
  TBitmap* bitmap = image.Images().Frame(0)->Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Handle()->GetRaw(1, 0), c.fill);
  EXPECT_EQ(bitmap->Handle()->GetRaw(0, 0), 0u) << "black maps to cube entry 0";
}

INSTANTIATE_TEST_SUITE_P(Table, DitheredFill,
                         ::testing::Values(FillCase{"White", RGB(255, 255, 255), 216},
                                           FillCase{"Black", RGB(0, 0, 0), 1},
                                           FillCase{"Red", RGB(255, 0, 0), 181},
                                           FillCase{"MiddleGray", RGB(128, 128, 128), 108}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The two paths ----

struct PathCase {
  const char* name;
  int screenBits;
  // Replaces the image's whole option set, so an option not named in the case is off.
  TGIFDrawOptions options;
  bool dithered;
};

class RenderingPath : public ::testing::TestWithParam<PathCase> {};

// Tells the paths apart by the raw values: the dithered path stores cube entries and the plain
// path stores the GIF's indices. The colors shown are the same on both, so they alone could not
// reveal which path ran.
TEST_P(RenderingPath, ChosenByTheScreenAndTheOptions) {
  const PathCase& c = GetParam();
  ScreenFormat screen(c.screenBits);
  TGIFImage image;
  // The options have to be in place before Bitmap() is called below, since they take part in
  // choosing the path.
  image.PaintOptions = c.options;
  // Colors that lie on the cube map to their own entries without any error to spread.
  const std::vector<TColor> colors = {RGB(51, 102, 153), RGB(255, 255, 255), RGB(0, 0, 0)};
  Load(image, StillGif(3, 1, colors, {0, 1, 2}));
  TBitmap* bitmap = image.Images().Frame(0)->Bitmap();
  ASSERT_NE(bitmap, nullptr);
  GdiBitmap* bits = bitmap->Handle();
  // Both paths give 8 bits per pixel and a full table of 256 entries, however few colors the GIF
  // has.
  ASSERT_EQ(bits->BitsPerPixel(), 8);
  ASSERT_EQ(bits->ColorTable().size(), 256u);
  if (c.dithered) {
    // The cube has six levels per channel, 51 apart, and an entry is red level x 36 + green level
    // x 6 + blue level. RGB(51, 102, 153) has levels 1, 2 and 3, which gives 36 + 12 + 3 = 51;
    // white has level 5 three times, which gives 215, the last entry of the cube.
    EXPECT_EQ(bits->GetRaw(0, 0), 1u * 36 + 2u * 6 + 3u);
    EXPECT_EQ(bits->GetRaw(1, 0), 215u);
    EXPECT_EQ(bits->GetRaw(2, 0), 0u);
    // TRGBQuad lists blue first, so red 51, green 102, blue 153 reads 153, 102, 51.
    EXPECT_EQ(bits->ColorTable()[51], (TRGBQuad{153, 102, 51, 0})) << "the cube as color table";
    EXPECT_EQ(bits->ColorTable()[216], TRGBQuad{}) << "entries after the cube are zero";
  } else {
    EXPECT_EQ(bits->GetRaw(0, 0), 0u);
    EXPECT_EQ(bits->GetRaw(1, 0), 1u);
    EXPECT_EQ(bits->GetRaw(2, 0), 2u);
    EXPECT_EQ(bits->ColorTable()[0], (TRGBQuad{153, 102, 51, 0})) << "the global colors as color table";
    // Color tables in a GIF have a power of two as their size, so three colors occupy four places
    // in the file. Entry 4 is the first one that lies outside that table.
    EXPECT_EQ(bits->ColorTable()[4], TRGBQuad{}) << "entries after the colors are zero";
  }
  EXPECT_EQ(Colors(*bitmap), (std::vector<TColor>{RGB(51, 102, 153), RGB(255, 255, 255), RGB(0, 0, 0)}));
  // The bitmap's palette holds the color table's entries as red, green, blue with flags 0.
  ASSERT_NE(bitmap->GetPalette(), nullptr);
  const std::vector<TPaletteEntry>& entries = bitmap->GetPalette()->Entries();
  ASSERT_EQ(entries.size(), 256u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TRGBQuad& q = bits->ColorTable()[i];
    EXPECT_EQ(entries[i], (TPaletteEntry{q.rgbRed, q.rgbGreen, q.rgbBlue, 0})) << "entry " << i;
  }
}

// Together the rows give the rule: without PaintDither the plain path is used even on a palette
// screen; PaintDither alone dithers on any of the screens tried; with the default options the
// screen decides, 8 bits dithered and 32 bits plain.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderingPath,
    ::testing::Values(PathCase{"TrueColorScreen_DefaultOptions_Plain", 32, GIFDefaultDrawOptions, false},
                      PathCase{"PaletteScreen_DefaultOptions_Dithered", 8, GIFDefaultDrawOptions, true},
                      PathCase{"TrueColorScreen_DitherWithoutAuto_Dithered", 32, TGIFDrawOptions{PaintDither},
                               true},
                      PathCase{"PaletteScreen_NoDither_Plain", 8, TGIFDrawOptions{PaintTransparent}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// 128 lies between level 2 (102) and level 3 (153), so the expected entries are 86 and 129. Both
// have to appear: choosing the nearest level without passing the error on would fill the whole
// area with a single entry.
TEST(RenderingPath, DitheringSpreadsTheErrorOfColorsBetweenCubeLevels) {
  ScreenFormat screen(8);
  TGIFImage image;
  // A gray half way between two cube levels: a solid area of it dithers to a mix of both.
  Load(image, StillGif(8, 8, {RGB(128, 128, 128)}, Bytes(64, 0)));
  GdiBitmap* bits = image.Images().Frame(0)->Bitmap()->Handle();
  std::set<std::uint32_t> seen;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) seen.insert(bits->GetRaw(x, y));
  EXPECT_EQ(seen, (std::set<std::uint32_t>{2 * 36 + 2 * 6 + 2, 3 * 36 + 3 * 6 + 3}));
}

// Without any color table neither path has colors to render from.
struct NoColorsCase {
  const char* name;
  int screenBits;
};

class RenderingWithoutColors : public ::testing::TestWithParam<NoColorsCase> {};

// Loading such a GIF succeeds; the missing colors are noticed only when the frame is rendered. The
// frame must be left without a bitmap, so that a half-made rendering is not kept.
TEST_P(RenderingWithoutColors, FailsWithNoColorTable) {
  ScreenFormat screen(GetParam().screenBits);
  TGIFImage image;
  Load(image, StillGif(2, 1, {}, {0, 1}));
  try {
    image.Images().Frame(0)->Bitmap();
    // Reached only when nothing was thrown; without it a rendering that succeeds would slip past
    // the message check.
    FAIL() << "rendered without colors";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "No global or local color table defined");
  }
  EXPECT_FALSE(image.Images().Frame(0)->HasBitmap());
}

INSTANTIATE_TEST_SUITE_P(Table, RenderingWithoutColors,
                         ::testing::Values(NoColorsCase{"PlainPath", 32}, NoColorsCase{"DitheredPath", 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Index 7 has no color in a map of two. The plain path keeps the index as it is, and the table
// entries after the colors are zero, so the pixel shows black and raises no error.
TEST(Rendering, IndicesBeyondTheColorMapShowBlack) {
  TGIFImage image;
  Load(image, StillGif(2, 1, {RGB(10, 20, 30), RGB(40, 50, 60)}, {1, 7}));
  EXPECT_EQ(Colors(*image.Images().Frame(0)->Bitmap()), (std::vector<TColor>{RGB(40, 50, 60), RGB(0, 0, 0)}));
}

// Colors with red, green and blue all different: the table holds them as blue, green, red and the
// bitmap's palette as red, green, blue, both with 0 in the fourth byte, zeros after them.
TEST(Rendering, ColorTableAndPaletteHoldTheFrameColorsInTheirOrders) {
  // 8 colors, and 256 (whose table is filled four entries at a time), with and without the byte shuffle.
  for (const int count : {8, 256})
    for (const bool shuffle : {true, false}) {
      SCOPED_TRACE(std::to_string(count) + (shuffle ? " colors, byte shuffle" : " colors, no byte shuffle"));
      RenderingMayShuffleBytes = shuffle;
      std::vector<TColor> colors;
      Bytes pixels;
      for (int i = 0; i < count; ++i) {
        // The casts let the channels wrap around: with 256 colors, red reaches 255 at i = 245 and
        // goes on with 0. Red still takes each value once over the 256 colors, so no two are equal
        // and an entry in the wrong place is noticed.
        colors.push_back(RGB(static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(100 + 3 * i),
                             static_cast<std::uint8_t>(200 + 7 * i)));
        pixels.push_back(static_cast<std::uint8_t>(i));
      }
      TGIFImage image;
      Load(image, StillGif(static_cast<std::uint16_t>(count), 1, colors, pixels));
      TBitmap* bitmap = image.Images().Frame(0)->Bitmap();
      ASSERT_NE(bitmap, nullptr);
      const TColorTable& table = bitmap->Handle()->ColorTable();
      const std::vector<TPaletteEntry>& entries = bitmap->GetPalette()->Entries();
      ASSERT_EQ(table.size(), 256u);
      ASSERT_EQ(entries.size(), 256u);
      for (std::size_t i = 0; i < 256; ++i) {
        // Entries from the number of colors up to 255 are expected to be zero in both orders. With
        // 256 colors this range is empty.
        const TColor c = i < colors.size() ? colors[i] : RGB(0, 0, 0);
        const std::uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
        EXPECT_EQ(table[i], (TRGBQuad{b, g, r, 0})) << "table entry " << i;
        EXPECT_EQ(entries[i], (TPaletteEntry{r, g, b, 0})) << "palette entry " << i;
      }
      // Pixel i has index i, so the row read back as colors has to repeat the whole list in order.
      EXPECT_EQ(Colors(*bitmap), colors);
    }
  RenderingMayShuffleBytes = true;
}

// Where the colors of a plain rendering come from: the frame's palette, whichever way it arises. The
// rendered bitmap's palette (made when asked for) holds the same entries as its color table.
struct ColorSourceCase {
  const char* name;
  std::vector<TColor> localColors;  // of the frame; empty: the global colors (kFourColors) apply
  std::function<void(TGIFImage&, TGIFSubImage&)> before;  // done before the first rendering
  std::vector<TColor> expected;                           // of pixels 0 and 1 (indices 0 and 1)
};

class RenderingColorSource : public ::testing::TestWithParam<ColorSourceCase> {};

// Each case differs in the colors the frame has and in what is done between loading and the first
// rendering. The color table alone is not compared with the expected colors; they are read through
// the pixels, and the palette is then compared with the table.
TEST_P(RenderingColorSource, ColorTableIsTheFramesPalette) {
  const ColorSourceCase& c = GetParam();
  TGIFImage image;
  Load(image, GifFile(2, 1, kFourColors, {FrameSpec{0, 0, 2, 1, {0, 1}, c.localColors, std::nullopt}}));
  TGIFSubImage& frame = *image.Images().Frame(0);
  // Has to run before Bitmap(), since the cases are about what the first rendering picks up.
  c.before(image, frame);
  TBitmap* bitmap = frame.Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(Colors(*bitmap), c.expected);
  const TColorTable& table = bitmap->Handle()->ColorTable();
  ASSERT_EQ(table.size(), 256u);
  ASSERT_NE(bitmap->GetPalette(), nullptr);
  const std::vector<TPaletteEntry>& entries = bitmap->GetPalette()->Entries();
  ASSERT_EQ(entries.size(), 256u);
  for (std::size_t i = 0; i < 256; ++i)
    EXPECT_EQ(entries[i], (TPaletteEntry{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0}))
        << "entry " << i;
  // Compares pointers: once the rendering exists, the frame hands out the bitmap's palette object
  // itself and not an equal one of its own.
  EXPECT_EQ(frame.Palette(), bitmap->GetPalette()) << "the frame's palette is now its bitmap's";
}

// The caller owns the result. A frame takes that ownership over, while the image and bitmap cases
// pass only get() of a temporary, which is destroyed at the end of that statement; the colors have
// to be taken during the call.
std::unique_ptr<GdiPalette> PaletteOf(const std::vector<TColor>& colors) {
  std::vector<TPaletteEntry> entries;
  for (TColor c : colors) entries.push_back(TPaletteEntry{GetRValue(c), GetGValue(c), GetBValue(c), 0});
  return CreatePalette(entries.data(), static_cast<int>(entries.size()));
}

const std::vector<TColor> kOtherColors = {RGB(10, 20, 30), RGB(40, 50, 60)};

// The rows give the order of precedence: local colors come before global ones, a palette set on
// the frame comes before its local colors, and one set on the image or on the image's bitmap comes
// before the global colors.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderingColorSource,
    ::testing::Values(
        ColorSourceCase{
            "GlobalColors", {}, [](TGIFImage&, TGIFSubImage&) {}, {RGB(255, 0, 0), RGB(0, 255, 0)}},
        ColorSourceCase{"LocalColorsBeforeGlobal",
                        {RGB(0, 0, 255), RGB(255, 255, 255)},
                        [](TGIFImage&, TGIFSubImage&) {},
                        {RGB(0, 0, 255), RGB(255, 255, 255)}},
        ColorSourceCase{"FramesPaletteAskedForFirst",
                        {},
                        [](TGIFImage&, TGIFSubImage& f) { ASSERT_NE(f.Palette(), nullptr); },
                        {RGB(255, 0, 0), RGB(0, 255, 0)}},
        ColorSourceCase{"PaletteGivenToTheFrame",
                        {RGB(0, 0, 255), RGB(255, 255, 255)},
                        [](TGIFImage&, TGIFSubImage& f) { f.SetPalette(PaletteOf(kOtherColors)); },
                        kOtherColors},
        ColorSourceCase{"PaletteGivenToTheImage",
                        {},
                        [](TGIFImage& i, TGIFSubImage&) { i.SetPalette(PaletteOf(kOtherColors).get()); },
                        kOtherColors},
        ColorSourceCase{"ImagesPaletteMadeForDitheringIsNotUsed",
                        {},
                        [](TGIFImage& i, TGIFSubImage&) {
                          // With PaintDither on and PaintAutoDither off, dithering applies
                          // whatever the screen is, so GetPalette() makes the cube palette.
                          // PaintDither is then taken out again before the rendering, which is
                          // plain and must show the global colors even though the image has
                          // already made a cube palette.
                          i.PaintOptions.Include(PaintDither);
                          i.PaintOptions.Exclude(PaintAutoDither);
                          ASSERT_NE(i.GetPalette(), nullptr);  // the color cube
                          i.PaintOptions.Exclude(PaintDither);
                        },
                        {RGB(255, 0, 0), RGB(0, 255, 0)}},
        ColorSourceCase{"ImageBitmapsPaletteWins",
                        {},
                        [](TGIFImage& i, TGIFSubImage&) {
                          // The image's bitmap has to be made first; the next line sets a palette
                          // on it.
                          ASSERT_NE(i.MakeBitmap(), nullptr);
                          i.Bitmap()->SetPalette(PaletteOf(kOtherColors).get());
                        },
                        kOtherColors}),
    testnames::ByName());

// A frame with no image and no size. Bitmap() returns null instead of raising an error, and
// HasMask(), which would otherwise render on demand, answers false.
TEST(Rendering, EmptyFrameHasNoBitmap) {
  TGIFSubImage frame(nullptr);
  EXPECT_EQ(frame.Bitmap(), nullptr);
  EXPECT_FALSE(frame.HasMask());
}

TEST(Rendering, AssignToABitmapCopiesTheRendering) {
  TGIFImage image;
  Load(image, StillGif(2, 1, kFourColors, {0, 3}));
  TBitmap copy;
  copy.Assign(image.Images().Frame(0));
  EXPECT_EQ(Colors(copy), (std::vector<TColor>{RGB(255, 0, 0), RGB(255, 255, 255)}));
  // An image copying from a frame becomes an image of one copy of that frame.
  TGIFImage other;
  other.Assign(image.Images().Frame(0));
  ASSERT_EQ(other.Images().Count(), 1);
  // Reads the index and not a color: index 3 shows that the new image received the frame's own
  // pixels.
  EXPECT_EQ(other.Images().Frame(0)->Pixel(1, 0), 3);
}

// ---- Progress ----

struct Report {
  TProgressStage stage;
  int percent;
  // The redraw flag of the report; the tests expect it set only in an ending report made while
  // PaletteModified is set.
  bool redraw;
  friend bool operator==(const Report&, const Report&) = default;
};

// Lets the test library print a report readably when a comparison fails: the number of the stage,
// the percentage, and "/redraw" if the flag is set.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << static_cast<int>(r.stage) << "/" << r.percent << (r.redraw ? "/redraw" : "");
}

struct ProgressCase {
  const char* name;
  int screenBits;
  std::uint16_t height;
  std::vector<Report> expected;
};

class RenderingProgress : public ::testing::TestWithParam<ProgressCase> {};

// Frames are one pixel wide because only the number of rows matters. A psRunning report comes at
// rows 0, 32, 64 and so on with row x 100 / height as percentage, and psEnding gives 100 once the
// frame is complete.
TEST_P(RenderingProgress, ReportsEveryThirtyTwoRowsWithTheFrameAsSender) {
  const ProgressCase& c = GetParam();
  ScreenFormat screen(c.screenBits);
  TGIFImage image;
  Load(image, StillGif(1, c.height, kFourColors, Bytes(c.height, 1)));
  TGIFSubImage* frame = image.Images().Frame(0);
  std::vector<Report> reports;
  image.OnProgress = [&](TObject* sender, TProgressStage stage, std::uint8_t percent, bool redraw,
                         const TRect& rect, const std::string& message) {
    // The sender is the frame although the handler belongs to the image, so a handler can tell
    // which frame is being rendered.
    EXPECT_EQ(sender, frame);
    EXPECT_EQ(rect, TRect{});
    EXPECT_EQ(message, "Rendering...");
    reports.push_back({stage, percent, redraw});
  };
  ASSERT_NE(frame->Bitmap(), nullptr);
  EXPECT_EQ(reports, c.expected);
}

constexpr auto S = TProgressStage::psStarting;
constexpr auto R = TProgressStage::psRunning;
constexpr auto E = TProgressStage::psEnding;

// Plain and dithered paths have to report alike, hence the same list twice for 100 rows. A frame
// of one row still gets its running report, for row 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderingProgress,
    ::testing::Values(
        ProgressCase{
            "HundredRows_Plain",
            32,
            100,
            {{S, 0, false}, {R, 0, false}, {R, 32, false}, {R, 64, false}, {R, 96, false}, {E, 100, false}}},
        ProgressCase{
            "HundredRows_Dithered",
            8,
            100,
            {{S, 0, false}, {R, 0, false}, {R, 32, false}, {R, 64, false}, {R, 96, false}, {E, 100, false}}},
        // Row x 100 / 97 rounded to nearest: 32.99 -> 33, 65.98 -> 66, 98.97 -> 99.
        ProgressCase{
            "NinetySevenRows_PercentRounded",
            32,
            97,
            {{S, 0, false}, {R, 0, false}, {R, 33, false}, {R, 66, false}, {R, 99, false}, {E, 100, false}}},
        ProgressCase{"OneRow", 32, 1, {{S, 0, false}, {R, 0, false}, {E, 100, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// PaletteModified set on the image turns the redraw flag of the ending report on; the table above,
// where it is left alone, expects false throughout.
TEST(RenderingProgress, EndingReportsTheModifiedPaletteAndTheImageChange) {
  TGIFImage image;
  Load(image, StillGif(1, 1, kFourColors, {1}));
  image.PaletteModified = true;
  std::vector<Report> reports;
  std::vector<TObject*> changes;
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool redraw, const TRect&,
                         const std::string&) {
    reports.push_back({stage, percent, redraw});
  };
  image.OnChange = [&](TObject* sender) { changes.push_back(sender); };
  ASSERT_NE(image.Images().Frame(0)->Bitmap(), nullptr);
  EXPECT_EQ(reports.back(), (Report{E, 100, true}));
  // The image raises its change notification with itself as sender (TGraphic's rule), after the frame
  // reported it.
  EXPECT_EQ(changes.size(), 1u);
}

struct AbortCase {
  const char* name;
  TProgressStage abortAt;
  std::vector<Report> expected;
};

class RenderingAbort : public ::testing::TestWithParam<AbortCase> {};

// EAbort from the handler does not reach the caller: Bitmap() returns null and nothing is cached.
// At psStarting the rendering has not begun, so no ending is reported. Later, the ending report
// follows with 0 percent, which tells it from a completed rendering's 100.
TEST_P(RenderingAbort, LeavesTheFrameUnrenderedWithoutAnError) {
  const AbortCase& c = GetParam();
  TGIFImage image;
  Load(image, StillGif(2, 40, kFourColors, Bytes(80, 2), 2));
  TGIFSubImage* frame = image.Images().Frame(0);
  std::vector<Report> reports;
  bool abort = true;
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool redraw, const TRect&,
                         const std::string&) {
    reports.push_back({stage, percent, redraw});
    // The flag is captured by reference, so clearing it further down lets the same handler pass
    // the second rendering.
    if (abort && stage == c.abortAt) throw EAbort("");
  };
  EXPECT_EQ(frame->Bitmap(), nullptr);
  EXPECT_FALSE(frame->HasBitmap());
  // Compared before the second rendering, which adds its own reports to this list. It also shows
  // that HasBitmap() just above only asks and does not start a rendering.
  EXPECT_EQ(reports, c.expected);
  // Rendered later, the frame still gets the mask that was due.
  abort = false;
  ASSERT_NE(frame->Bitmap(), nullptr);
  EXPECT_TRUE(frame->HasMask());
  // The last pixel of the last row, so the mask has to be complete and not stop where the first
  // attempt did.
  EXPECT_TRUE(MaskBit(frame->Mask(), 1, 39));
}

INSTANTIATE_TEST_SUITE_P(Table, RenderingAbort,
                         ::testing::Values(AbortCase{"AtStarting_NothingElseReported", S, {{S, 0, false}}},
                                           AbortCase{"WhileRunning_EndsWithZeroPercent",
                                                     R,
                                                     {{S, 0, false}, {R, 0, false}, {E, 0, false}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// An exception other than EAbort reaches the caller. The ending report with 0 percent still comes
// first, so a handler that began something at psStarting gets the chance to finish it.
TEST(RenderingAbort, OtherErrorsOfTheHandlerPassOnAfterTheEndingReport) {
  TGIFImage image;
  Load(image, StillGif(1, 1, kFourColors, {1}));
  std::vector<Report> reports;
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t percent, bool redraw, const TRect&,
                         const std::string&) {
    reports.push_back({stage, percent, redraw});
    if (stage == R) throw EInvalidGraphic("handler failed");
  };
  EXPECT_THROW(image.Images().Frame(0)->Bitmap(), EInvalidGraphic);
  EXPECT_EQ(reports.back(), (Report{E, 0, false}));
  EXPECT_FALSE(image.Images().Frame(0)->HasBitmap());
}

// ---- Cache invalidation ----

struct InvalidationCase {
  const char* name;
  // Applied once the frame holds a rendering and a mask, so the case fails if either is kept when
  // it no longer fits.
  std::function<void(TGIFImage&, TGIFSubImage&)> change;
  // Colors of the two pixels rendered after the change.
  std::vector<TColor> colorsAfter;
  bool maskAfter;  // pixel 1 transparent after the change
};

class RenderingCache : public ::testing::TestWithParam<InvalidationCase> {};

// Renders, changes one thing and renders again. The first rendering is necessary: without it
// nothing would be cached, and the cases would pass even if no change ever dropped anything.
TEST_P(RenderingCache, DroppedWhenWhatItShowsChanges) {
  const InvalidationCase& c = GetParam();
  TGIFImage image;
  // Pixel 0 shows red, pixel 1 is transparent (index 3, white).
  Load(image, StillGif(2, 1, kFourColors, {0, 3}, 3));
  TGIFSubImage& frame = *image.Images().Frame(0);
  ASSERT_EQ(Colors(*frame.Bitmap()), (std::vector<TColor>{RGB(255, 0, 0), RGB(255, 255, 255)}));
  ASSERT_TRUE(frame.HasMask());
  c.change(image, frame);
  TBitmap* bitmap = frame.Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(Colors(*bitmap), c.colorsAfter);
  // HasMask() comes first because MaskBit needs a mask to read; with transparency turned off there
  // is none, and the expression is simply false.
  EXPECT_EQ(frame.HasMask() && MaskBit(frame.Mask(), 1, 0), c.maskAfter);
}

// Deleting global color 0 moves the others down: index 0 becomes green, and index 3 lies past the
// remaining three and shows black, while its pixel stays transparent. Changing the transparent
// index to 0 moves transparency to pixel 0, so pixel 1 is no longer marked; the colors stay, as
// the plain path keeps the indices. The scanline case makes no further call after its write, so
// Scanline(0) has to be enough for the change to show.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderingCache,
    ::testing::Values(
        InvalidationCase{"NothingChanged_Kept",
                         [](TGIFImage&, TGIFSubImage&) {},
                         {RGB(255, 0, 0), RGB(255, 255, 255)},
                         true},
        InvalidationCase{"PixelWrittenThroughScanline",
                         [](TGIFImage&, TGIFSubImage& f) { f.Scanline(0)[0] = 1; },
                         {RGB(0, 255, 0), RGB(255, 255, 255)},
                         true},
        InvalidationCase{"LocalColorMapGiven",
                         [](TGIFImage&, TGIFSubImage& f) {
                           // Four colors are needed because pixel 1 has index 3; with fewer it
                           // would lie beyond the map and show black.
                           f.ColorMap().Add(RGB(1, 2, 3));
                           f.ColorMap().Add(RGB(4, 5, 6));
                           f.ColorMap().Add(RGB(7, 8, 9));
                           f.ColorMap().Add(RGB(10, 11, 12));
                         },
                         {RGB(1, 2, 3), RGB(10, 11, 12)},
                         true},
        InvalidationCase{"GlobalColorChanged",
                         [](TGIFImage& image, TGIFSubImage&) { image.GlobalColorMap().Delete(0); },
                         {RGB(0, 255, 0), RGB(0, 0, 0)},
                         true},
        InvalidationCase{"TransparencyTurnedOff",
                         [](TGIFImage&, TGIFSubImage& f) { f.SetTransparentFlag(false); },
                         {RGB(255, 0, 0), RGB(255, 255, 255)},
                         false},
        InvalidationCase{
            "TransparentIndexChanged",
            [](TGIFImage&, TGIFSubImage& f) { f.GraphicControlExtension()->SetTransparentColorIndex(0); },
            {RGB(255, 0, 0), RGB(255, 255, 255)},
            false},
        InvalidationCase{"DitherSettingChanged",
                         [](TGIFImage& image, TGIFSubImage&) { image.PaintOptions.Exclude(PaintAutoDither); },
                         // Dithered, the transparent pixel keeps the fill value 216, beyond the cube.
                         {RGB(255, 0, 0), RGB(0, 0, 0)},
                         true}),
    [](const auto& info) { return std::string(info.param.name); });

// 60 is nearest to level 1 (51), so the single pixel becomes entry 36 + 6 + 1 = 43 when dithered
// and stays index 0 when plain. Going there and back shows that the cached rendering is dropped in
// both directions.
TEST(RenderingCache, DitherSettingChangeSwitchesThePath) {
  TGIFImage image;
  Load(image, StillGif(1, 1, {RGB(60, 60, 60)}, {0}));
  TGIFSubImage& frame = *image.Images().Frame(0);
  EXPECT_EQ(frame.Bitmap()->Handle()->GetRaw(0, 0), 0u);
  // The default options include PaintDither, so taking out PaintAutoDither turns dithering on for
  // any screen instead of turning it off.
  image.PaintOptions.Exclude(PaintAutoDither);
  EXPECT_EQ(frame.Bitmap()->Handle()->GetRaw(0, 0), 1u * 36 + 1u * 6 + 1u) << "dithered now";
  image.PaintOptions.Include(PaintAutoDither);
  EXPECT_EQ(frame.Bitmap()->Handle()->GetRaw(0, 0), 0u) << "plain again";
  // Rendered plain again, the pixel shows its exact color and not the cube's 51.
  EXPECT_EQ(Colors(*frame.Bitmap()), std::vector<TColor>{RGB(60, 60, 60)});
}

// A rendering of the old width no longer fits the frame, so the bitmap and the mask go together
// and the mask question is open again.
TEST(RenderingCache, NewSizeDropsBitmapAndMask) {
  TGIFImage image;
  Load(image, StillGif(2, 1, kFourColors, {0, 3}, 3));
  TGIFSubImage& frame = *image.Images().Frame(0);
  ASSERT_TRUE(frame.HasMask());
  frame.SetWidth(1);
  EXPECT_FALSE(frame.HasBitmap());
  // Mask() only returns what is there. HasMask() would render the resized frame on demand, as it
  // does above before any Bitmap() call, so it is not used after SetWidth.
  EXPECT_EQ(frame.Mask(), nullptr);
  EXPECT_TRUE(frame.NeedMask());
}

}  // namespace
