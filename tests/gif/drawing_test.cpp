// Drawing: MapToTarget, the masked transfer by both routes, tiling, the image's draw with its re-entry
// guard, the image bitmap and the image's palette with its re-entry guard and invalidation.
#include "gif/drawing.h"

#include <gtest/gtest.h>

#include <string>

#include "gif/frame_rendering.h"
#include "platform/graphics/bitmap.h"
#include "still_gif.h"
#include "tests/support/target_bitmap.h"

using namespace giftest;

namespace {

constexpr TColor kGround = RGB(10, 20, 30);  // what lies on the target before drawing
// Tests refer to these by index. Index 3, white, serves as the transparent color wherever a test
// has one, so a transparent pixel drawn by mistake shows as white and not as kGround.
const std::vector<TColor> kColors = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};

TColor At(TBitmap& bitmap, int x, int y) { return bitmap.Handle()->GetPixel(x, y); }

// A target bitmap of the given format filled with kGround.
std::unique_ptr<TBitmap> Target(int width, int height, TPixelFormat format) {
  // A format with few colors may not hold kGround exactly. Tests on such a target must compare
  // with the color read back from it.
  auto target = std::make_unique<TBitmap>();
  target->SetPixelFormat(format);
  target->SetSize(width, height);
  target->Canvas().Brush.Color = kGround;
  target->Canvas().FillRect(Rect(0, 0, width, height));
  return target;
}

// ---- MapToTarget ----

struct MapCase {
  const char* name;
  std::uint16_t screenWidth, screenHeight;
  TRect frame;  // left, top, right, bottom on the logical screen
  TRect target;
  // Left and right scale by target width over screen width, top and bottom by the heights, and
  // then the target's corner is added.
  TRect expected;
};

class MapToTargetTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapToTargetTest, ScalesTheFrameRectangleFromScreenToTarget) {
  const MapCase& c = GetParam();
  TGIFImage image;
  auto frame = std::make_unique<TGIFSubImage>(&image);
  // The screen size is written after the bounds, so the case's values count whatever SetBounds
  // does to the screen. The frame is not in the image's list; it reaches the screen size through
  // its owner.
  frame->SetBounds(static_cast<std::uint16_t>(c.frame.left), static_cast<std::uint16_t>(c.frame.top),
                   static_cast<std::uint16_t>(c.frame.Width()), static_cast<std::uint16_t>(c.frame.Height()));
  image.Header().SetWidth(c.screenWidth);
  image.Header().SetHeight(c.screenHeight);
  EXPECT_EQ(frame->MapToTarget(c.target), c.expected);
}

// In the first case x doubles and y halves: 10 to 40 becomes 20 to 80, and 20 to 60 becomes 10 to
// 30. With the doubled width at offset 3, 10 becomes 10 * 2 + 3 = 23.
INSTANTIATE_TEST_SUITE_P(
    Table, MapToTargetTest,
    ::testing::Values(
        MapCase{"WiderAndFlatterTarget", 100, 100, {10, 20, 40, 60}, {0, 0, 200, 50}, {20, 10, 80, 30}},
        MapCase{"SameSize_Unchanged", 100, 100, {10, 20, 40, 60}, {0, 0, 100, 100}, {10, 20, 40, 60}},
        MapCase{"OffsetTarget", 100, 100, {10, 20, 40, 60}, {5, 7, 105, 107}, {15, 27, 45, 67}},
        MapCase{"SameWidthHalfHeight", 100, 100, {10, 20, 40, 60}, {0, 0, 100, 50}, {10, 10, 40, 30}},
        MapCase{"SameHeightDoubleWidth", 100, 100, {10, 20, 40, 60}, {3, 0, 203, 100}, {23, 20, 83, 60}},
        // MulDiv rounds halves away from zero: 1 x 3 / 2 = 1.5 -> 2.
        MapCase{"HalvesRoundAwayFromZero", 2, 2, {1, 1, 2, 2}, {0, 0, 3, 3}, {2, 2, 3, 3}},
        // A divisor of 0 gives -1: an empty rectangle one pixel left of the target.
        MapCase{"ScreenWidthZero_EmptyLeftOfTarget",
                0,
                100,
                {10, 20, 40, 60},
                {0, 0, 200, 50},
                {-1, 10, -1, 30}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The masked transfer, both routes ----

struct MaskedCase {
  const char* name;
  // Only matters when the size stays the same, since a stretched transfer takes the four-step
  // route either way.
  bool maskBlt;  // the window system's masked transfer, else the four-step route
  TPixelFormat targetFormat;
  TRect rect;  // where the 2 x 2 frame is drawn
};

class MaskedStretchBltTest : public ::testing::TestWithParam<MaskedCase> {
 protected:
  // The switch is global, so it is put back after each case; otherwise a later test would run by
  // the wrong route.
  void TearDown() override { WindowSystemHasMaskBlt = true; }
};

TEST_P(MaskedStretchBltTest, TransparentPixelsLeaveTheTargetAsItWas) {
  const MaskedCase& c = GetParam();
  WindowSystemHasMaskBlt = c.maskBlt;
  TGIFImage image;
  // Red, transparent / transparent, blue.
  Load(image, StillGif(2, 2, kColors, {0, 3, 3, 2}, 3));
  auto target = Target(8, 8, c.targetFormat);
  HDC dc = target->Canvas().Handle();
  // Transfers from a one-bit mask use the context's text and background colors, so a route that
  // changes them has to put them back. Unusual values make a missing restore visible.
  dc->TextColor = RGB(1, 2, 3);
  dc->BkColor = RGB(4, 5, 6);
  image.Images().Frame(0)->PaintStretched(target->Canvas(), c.rect, true, false);
  EXPECT_EQ(dc->TextColor, RGB(1, 2, 3)) << "text color restored";
  EXPECT_EQ(dc->BkColor, RGB(4, 5, 6)) << "background color restored";
  // Sends kGround through the target's pixel format and back: an 8-bit target can only show the
  // nearest color it has.
  const TColor ground = target->Handle()->RawToColor(target->Handle()->ColorToRaw(kGround));
  // Size of one frame pixel on the target. For the rectangle (1, 1, 7, 5) it is 3 by 2, so target
  // pixel (4, 3) falls on frame pixel (1, 1), which is blue.
  const int cw = c.rect.Width() / 2, ch = c.rect.Height() / 2;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      TColor expected = ground;
      if (x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom) {
        const int fx = (x - c.rect.left) / cw, fy = (y - c.rect.top) / ch;
        // Red and blue are expected exactly in each format; the two transparent pixels keep the
        // ground.
        if (fx == 0 && fy == 0) expected = RGB(255, 0, 0);
        if (fx == 1 && fy == 1) expected = RGB(0, 0, 255);
      }
      EXPECT_EQ(At(*target, x, y), expected) << "at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaskedStretchBltTest,
    ::testing::Values(MaskedCase{"MaskBlt_Unscaled_32Bits", true, TPixelFormat::pf32bit, {3, 1, 5, 3}},
                      MaskedCase{"MaskBlt_Unscaled_24Bits", true, TPixelFormat::pf24bit, {0, 0, 2, 2}},
                      MaskedCase{"MaskBlt_Unscaled_Halftone8Bits", true, TPixelFormat::pf8bit, {6, 6, 8, 8}},
                      // Stretching always takes the four steps.
                      MaskedCase{"MaskBlt_Stretched_32Bits", true, TPixelFormat::pf32bit, {1, 1, 7, 5}},
                      MaskedCase{"FourSteps_Unscaled_32Bits", false, TPixelFormat::pf32bit, {3, 1, 5, 3}},
                      MaskedCase{"FourSteps_Unscaled_24Bits", false, TPixelFormat::pf24bit, {0, 0, 2, 2}},
                      MaskedCase{"FourSteps_Stretched_24Bits", false, TPixelFormat::pf24bit, {0, 2, 8, 6}},
                      MaskedCase{"FourSteps_Stretched_32Bits", false, TPixelFormat::pf32bit, {2, 2, 6, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs without the parameterized fixture and its TearDown, so it relies on the switch being left
// at true.
TEST(MaskedStretchBltTest, MaskStaysInItsContext) {
  TGIFImage image;
  Load(image, StillGif(2, 1, kColors, {0, 3}, 3));
  TGIFSubImage& frame = *image.Images().Frame(0);
  ASSERT_TRUE(frame.HasMask());
  auto target = Target(2, 1, TPixelFormat::pf32bit);
  auto maskDc = CreateCompatibleDC(nullptr);
  SelectObject(maskDc.get(), frame.Mask());
  // Calls the transfer directly with a mask context made by the test, to see that the caller's
  // bitmap is still selected there afterwards and not one that the transfer put in its place.
  MaskedStretchBlt(target->Canvas().Handle(), 0, 0, 2, 1, frame.Bitmap()->Canvas().Handle(), 0, 0, 2, 1,
                   maskDc.get(), 0, 0);
  EXPECT_EQ(maskDc->SelectedBitmap(), frame.Mask());
  EXPECT_EQ(At(*target, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(At(*target, 1, 0), kGround);
}

TEST(CheckGdiHandleTest, PassesMadeObjectsAndRefusesMissingOnes) {
  auto dc = CreateCompatibleDC(nullptr);
  GdiDC* raw = dc.get();
  EXPECT_EQ(CheckGdiHandle(raw), raw);
  // The owning form moves the object through and returns it, so the raw pointer stays valid only
  // as long as the returned temporary.
  EXPECT_EQ(CheckGdiHandle(std::move(dc)).get(), raw);
  try {
    // The cast gives the null pointer a type, which a bare nullptr lacks, so that the right handle
    // kind is checked.
    CheckGdiHandle(static_cast<GdiBitmap*>(nullptr));
    FAIL() << "no error";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message(), "システム リソースが足りません");
  }
}

// ---- Tiling ----

struct TileCase {
  const char* name;
  bool masked;
  TRect frame;                  // on the 100 x 80 screen
  TRect rect;                   // drawn into
  // Listed row by row from the top and left to right in each row, the order in which the test
  // scans the target.
  std::vector<TPoint> corners;  // tile corners expected
};

class Tiling : public ::testing::TestWithParam<TileCase> {};

TEST_P(Tiling, RepeatsTheFrameEveryScreenSizeWithoutClippingToTheRectangle) {
  const TileCase& c = GetParam();
  TGIFImage image;
  image.PaintOptions.Include(PaintTile);
  // Without PaintTransparent the transparent pixel is drawn in its own color, white. The options
  // are set before Load and still hold after it.
  if (!c.masked) image.PaintOptions.Exclude(PaintTransparent);
  // The frame's top-left pixel is green, the rest red; its bottom-right pixel is transparent.
  const int w = c.frame.Width(), h = c.frame.Height();
  Bytes pixels(static_cast<std::size_t>(w * h), 0);
  // Green occurs once per frame, so each green pixel on the target marks the corner of one tile.
  pixels[0] = 1;
  pixels.back() = 3;
  Load(image, GifFile(100, 80, kColors,
                      {FrameSpec{static_cast<std::uint16_t>(c.frame.left),
                                 static_cast<std::uint16_t>(c.frame.top),
                                 static_cast<std::uint16_t>(w),
                                 static_cast<std::uint16_t>(h),
                                 pixels,
                                 {},
                                 3}}));
  image.SetWidth(100);
  image.SetHeight(80);
  // Larger than the rectangles drawn into, so tiles running past the edge can be seen. With a
  // rectangle 250 wide, the third tile starts at 200 and reaches 299; the second row starts at 80
  // and reaches 159.
  auto target = Target(400, 300, TPixelFormat::pf32bit);
  image.Draw(target->Canvas(), c.rect);
  std::vector<TPoint> corners;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x)
      if (At(*target, x, y) == RGB(0, 255, 0)) corners.push_back({x, y});
  EXPECT_EQ(corners, c.corners);
  for (const TPoint& p : c.corners) {
    const TColor last = At(*target, p.x + w - 1, p.y + h - 1);
    EXPECT_EQ(last, c.masked ? kGround : RGB(255, 255, 255))
        << "last pixel of the tile at " << p.x << "," << p.y;
    // The neighbor of the last pixel is opaque in both modes, which proves that the tile was drawn
    // to its end and not cut at the rectangle.
    EXPECT_EQ(At(*target, p.x + w - 2, p.y + h - 1), RGB(255, 0, 0));
  }
}

// In the last case the tiles start at -150, -50 and 50. The first two have their corners off the
// canvas, and the next would start at 150, beyond the right edge of 120, which leaves one visible
// corner.
INSTANTIATE_TEST_SUITE_P(
    Table, Tiling,
    ::testing::Values(
        TileCase{"WholeScreenFrame_ThreeByTwoTiles",
                 false,
                 {0, 0, 100, 80},
                 {0, 0, 250, 100},
                 {{0, 0}, {100, 0}, {200, 0}, {0, 80}, {100, 80}, {200, 80}}},
        TileCase{"WholeScreenFrame_Masked",
                 true,
                 {0, 0, 100, 80},
                 {0, 0, 250, 100},
                 {{0, 0}, {100, 0}, {200, 0}, {0, 80}, {100, 80}, {200, 80}}},
        TileCase{"FrameInsideScreen_TilesFromItsPlace",
                 true,
                 {10, 5, 30, 25},
                 {0, 0, 250, 100},
                 {{10, 5}, {110, 5}, {210, 5}, {10, 85}, {110, 85}, {210, 85}}},
        TileCase{"RectangleStartsLeftOfTheCanvas", false, {0, 0, 100, 80}, {-150, 0, 120, 80}, {{50, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tiling, ImageBitmapTiledAtTheImageSize) {
  TGIFImage image;
  image.PaintOptions.Include(PaintTile);
  Load(image, StillGif(3, 2, kColors, {1, 0, 0, 0, 0, 0}));
  TBitmap* bitmap = image.Bitmap();
  ASSERT_NE(bitmap, nullptr);
  auto target = Target(8, 4, TPixelFormat::pf32bit);
  image.TileOrStretch(target->Canvas(), Rect(0, 0, 7, 3), *bitmap);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // Tiles repeat every 3 by 2 pixels, so corners lie at x 0, 3 and 6 and y 0 and 2. The tile
      // at 6 starts inside the 7-wide rectangle and is drawn although it does not fit.
      const bool corner = x % 3 == 0 && y % 2 == 0 && x < 7 && y < 3;
      EXPECT_EQ(At(*target, x, y) == RGB(0, 255, 0), corner) << x << "," << y;
    }
}

TEST(Tiling, ScreenOfWidthZeroDrawsNothingAndEnds) {
  TGIFImage image;
  Load(image, StillGif(2, 2, kColors, {0, 0, 0, 0}));
  // Set after loading. The screen width is the tiling step, and a step of 0 would never reach the
  // right edge, so the calls below must give up instead of looping.
  image.Header().SetWidth(0);
  auto target = Target(4, 4, TPixelFormat::pf32bit);
  image.Images().Frame(0)->PaintTo(target->Canvas(), Rect(0, 0, 4, 4), false, true);
  image.Images().Frame(0)->PaintTo(target->Canvas(), Rect(0, 0, 4, 4), true, true);
  EXPECT_EQ(At(*target, 0, 0), kGround);
}

// ---- The image's draw ----

TEST(ImageDraw, DefaultOptionsLeaveTransparentPixelsAsTheyWere) {
  TGIFImage image;
  Load(image, StillGif(2, 1, kColors, {2, 3}, 3));
  image.SetTransparent(false);  // the graphic's own flag is not what decides
  auto target = Target(2, 1, TPixelFormat::pf24bit);
  image.Draw(target->Canvas(), Rect(0, 0, 2, 1));
  EXPECT_EQ(At(*target, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(At(*target, 1, 0), kGround);
}

TEST(ImageDraw, WithoutPaintTransparentTheTransparentColorShows) {
  TGIFImage image;
  // Same picture as in the test before; only this option differs, and the second pixel changes
  // from ground to white.
  image.PaintOptions.Exclude(PaintTransparent);
  Load(image, StillGif(2, 1, kColors, {2, 3}, 3));
  auto target = Target(2, 1, TPixelFormat::pf24bit);
  image.Draw(target->Canvas(), Rect(0, 0, 2, 1));
  EXPECT_EQ(At(*target, 1, 0), RGB(255, 255, 255));
}

TEST(ImageDraw, ZoomedDrawStretchesFrameAndMask) {
  TGIFImage image;
  Load(image, StillGif(2, 1, kColors, {1, 3}, 3));
  auto target = Target(6, 2, TPixelFormat::pf32bit);
  // Twice the frame's size: frame pixel 0 covers columns 0 and 1, and the transparent pixel 1
  // covers columns 2 and 3. A mask left unscaled would let white through.
  image.Draw(target->Canvas(), Rect(0, 0, 4, 2));
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(At(*target, 0, y), RGB(0, 255, 0));
    EXPECT_EQ(At(*target, 1, y), RGB(0, 255, 0));
    EXPECT_EQ(At(*target, 2, y), kGround);
    EXPECT_EQ(At(*target, 3, y), kGround);
  }
}

TEST(ImageDraw, SeveralFramesWithoutPaintAnimateDrawTheFirstOnly) {
  TGIFImage image;
  image.PaintOptions.Exclude(PaintAnimate);
  std::vector<FrameSpec> frames;
  // Colors repeat every three frames, so red on the target could also come from frame 3, 6 or 9.
  // The HasBitmap checks at the end settle that none of the later frames was rendered.
  for (int i = 0; i < 10; ++i)
    frames.push_back(FrameSpec{0, 0, 1, 1, {static_cast<std::uint8_t>(i % 3)}, {}, {}});
  Load(image, GifFile(1, 1, kColors, frames));
  ASSERT_EQ(image.Images().Count(), 10);
  auto target = Target(1, 1, TPixelFormat::pf32bit);
  image.Draw(target->Canvas(), Rect(0, 0, 1, 1));
  EXPECT_EQ(At(*target, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(image.PainterCount(), 0u);
  for (int i = 1; i < 10; ++i) EXPECT_FALSE(image.Images().Frame(i)->HasBitmap()) << "frame " << i;
}

TEST(ImageDraw, DrawCalledAgainWhileDrawingReturnsWithoutDrawing) {
  TGIFImage image;
  Load(image, StillGif(1, 1, kColors, {1}));
  auto target = Target(1, 1, TPixelFormat::pf32bit);
  auto inner = Target(1, 1, TPixelFormat::pf32bit);
  int inside = 0;
  // The rendering's progress report comes while the draw runs: a draw from there finds the guard set.
  image.OnProgress = [&](TObject*, TProgressStage stage, std::uint8_t, bool, const TRect&,
                         const std::string&) {
    // Reacts to the start stage alone, so one rendering gives one inner draw. The expected count
    // of 1 also proves that the callback ran; without it the untouched inner target would prove
    // nothing.
    if (stage != TProgressStage::psStarting) return;
    ++inside;
    image.Draw(inner->Canvas(), Rect(0, 0, 1, 1));
  };
  image.Draw(target->Canvas(), Rect(0, 0, 1, 1));
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(At(*inner, 0, 0), kGround) << "the inner draw drew nothing";
  EXPECT_EQ(At(*target, 0, 0), RGB(0, 255, 0));
  // The callback is still installed, but now the outer call itself targets inner, so it is the one
  // that must draw.
  image.Draw(inner->Canvas(), Rect(0, 0, 1, 1));
  EXPECT_EQ(At(*inner, 0, 0), RGB(0, 255, 0)) << "the guard is cleared once the draw ends";
}

TEST(ImageDraw, EmptyImageDrawsNothing) {
  TGIFImage image;
  auto target = Target(1, 1, TPixelFormat::pf32bit);
  image.Draw(target->Canvas(), Rect(0, 0, 1, 1));
  EXPECT_EQ(At(*target, 0, 0), kGround);
}

// ---- The palette and its re-entry guard ----

struct NoColorsDrawCase {
  const char* name;
  // Selects what the palette query can fall back on: at 32 bits nothing, at 8 bits the color cube.
  int screenBits;
  bool fails;
};

class DrawWithoutColors : public ::testing::TestWithParam<NoColorsDrawCase> {};

TEST_P(DrawWithoutColors, PaletteQueryComingBackToItselfFails) {
  const NoColorsDrawCase& c = GetParam();
  // Set before the image is made, so loading, palette query and drawing see the same screen depth.
  ScreenFormat screen(c.screenBits);
  TGIFImage image;
  Load(image, StillGif(1, 1, {}, {0}));
  auto target = Target(1, 1, TPixelFormat::pf32bit);
  if (c.fails) {
    // The second attempt shows that the error released the guards. With the draw's guard still
    // set, Draw would return quietly and the test would reach FAIL.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        image.Draw(target->Canvas(), Rect(0, 0, 1, 1));
        FAIL() << "drawn without colors";
      } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "No global or local color table defined") << "attempt " << attempt;
      }
    }
    // Asking for the palette directly fails as well, so the error does not depend on drawing.
    EXPECT_THROW(image.GetPalette(), GIFException);
  } else {
    // The color cube answers the palette query; the dithered rendering still has no colors.
    HPALETTE palette = image.GetPalette();
    ASSERT_NE(palette, nullptr);
    // The cube has 6 levels for each of red, green and blue: 6 * 6 * 6 = 216 entries.
    EXPECT_EQ(palette->Entries().size(), 216u);
    EXPECT_THROW(image.Draw(target->Canvas(), Rect(0, 0, 1, 1)), GIFException);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DrawWithoutColors,
                         ::testing::Values(NoColorsDrawCase{"TrueColorScreen_Fails", 32, true},
                                           NoColorsDrawCase{"PaletteScreen_CubeAnswers", 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImagePalette, FromGlobalColorsThenFrameZeroThenCube) {
  TGIFImage global;
  Load(global, StillGif(1, 1, {RGB(1, 2, 3), RGB(4, 5, 6)}, {0}));
  ASSERT_NE(global.GetPalette(), nullptr);
  EXPECT_EQ(global.GetPalette()->Entries()[1], (TPaletteEntry{4, 5, 6, PC_NOCOLLAPSE}));
  EXPECT_EQ(global.GetPalette(), global.GetPalette()) << "made once and kept";

  TGIFImage local;
  // No global colors here: the table belongs to frame 0, which is asked next.
  Load(local, GifFile(1, 1, {}, {FrameSpec{0, 0, 1, 1, {0}, {RGB(7, 8, 9), RGB(0, 0, 0)}, {}}}));
  ASSERT_NE(local.GetPalette(), nullptr);
  EXPECT_EQ(local.GetPalette()->Entries()[0], (TPaletteEntry{7, 8, 9, PC_NOCOLLAPSE}));

  // Changing the option must drop the palette kept since the calls above, or the old two-entry one
  // would come back.
  global.PaintOptions.Exclude(PaintAutoDither);
  EXPECT_EQ(global.GetPalette()->Entries().size(), 216u) << "the dither decision changed: the cube now";
}

TEST(ImagePalette, SettingTheHeldPaletteChangesNothing) {
  TGIFImage image;
  Load(image, StillGif(1, 1, kColors, {0}));
  HPALETTE held = image.GetPalette();  // made from the global colors and kept
  // Renders the frame so that there is a bitmap to lose; the last check needs it.
  ASSERT_NE(image.Images().Frame(0)->Bitmap(), nullptr);
  int changes = 0;
  // Installed after palette and rendering were made, so only changes caused by SetPalette are
  // counted.
  image.OnChange = [&changes](TObject*) { ++changes; };
  image.SetPalette(held);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(image.PaletteModified);
  EXPECT_TRUE(image.Images().Frame(0)->HasBitmap());
}

TEST(ImagePalette, AnotherPaletteDropsTheImageBitmapAndTheRenderingsMadeWithIt) {
  TGIFImage image;
  Load(image, StillGif(1, 1, kColors, {0}));
  // Making the image bitmap also renders frame 0, so both results exist before the palette
  // changes.
  ASSERT_NE(image.Bitmap(), nullptr);
  int changes = 0;
  image.OnChange = [&changes](TObject*) { ++changes; };
  auto other = CreateHalftonePalette();
  image.SetPalette(other.get());
  // At least one notice is required, as dropping several cached results may report more than once.
  EXPECT_GE(changes, 1);
  EXPECT_FALSE(image.HasBitmap());
  EXPECT_FALSE(image.Images().Frame(0)->HasBitmap()) << "frame 0 was rendered with the image's palette";
  // Unlike setting the held palette again, which leaves this flag false.
  EXPECT_TRUE(image.PaletteModified);
}

// ---- The image bitmap ----

TEST(ImageBitmap, FrameCoveringTheScreenIsCopied) {
  TGIFImage image;
  Load(image, StillGif(2, 1, kColors, {0, 2}));
  TBitmap* bitmap = image.Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(Colors(*bitmap), (std::vector<TColor>{RGB(255, 0, 0), RGB(0, 0, 255)}));
  EXPECT_EQ(image.Bitmap(), bitmap) << "kept";
}

TEST(ImageBitmap, SmallerFrameIsDrawnAtItsPlaceOverTheInitialContent) {
  TGIFImage image;
  // A frame of one pixel at column 1, row 1 of a 3 by 2 screen. Read row by row it is element 1 *
  // 3 + 1 = 4, the only green one; the uncovered rest is white.
  Load(image, GifFile(3, 2, kColors, {FrameSpec{1, 1, 1, 1, {1}, {}, {}}}));
  TBitmap* bitmap = image.Bitmap();
  ASSERT_NE(bitmap, nullptr);
  const TColor w = RGB(255, 255, 255), g = RGB(0, 255, 0);
  EXPECT_EQ(Colors(*bitmap), (std::vector<TColor>{w, w, w, w, g, w}));
}

TEST(ImageBitmap, ChangesOfTheBitmapAreTheImagesAndItGoesWithANewSize) {
  TGIFImage image;
  Load(image, StillGif(2, 1, kColors, {0, 2}));
  std::vector<TObject*> senders;
  image.OnChange = [&senders](TObject* sender) { senders.push_back(sender); };
  TBitmap* bitmap = image.MakeBitmap();
  // Making the bitmap may report changes of its own; only the pixel change below is to be counted.
  senders.clear();
  bitmap->Canvas().SetPixel(0, 0, clBlack);
  ASSERT_EQ(senders.size(), 1u);
  // The listener sees the image as the sender, not the bitmap that was drawn on.
  EXPECT_EQ(senders[0], &image);
  // The new width discards the bitmap, so the pointer taken above must not be used from here on.
  image.SetWidth(5);
  EXPECT_FALSE(image.HasBitmap());
  EXPECT_EQ(TGIFImage().Bitmap(), nullptr) << "no frames, no bitmap";
}

}  // namespace
