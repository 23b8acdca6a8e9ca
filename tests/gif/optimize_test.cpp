// OptimizeImage and its steps: color maps ordered by use, cleanup, merging, cropping, and the progress
// it reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "tests/support/test_names.h"

namespace {

const TColor kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255),
             kWhite = RGB(255, 255, 255);

struct FrameLayout {
  int left = 0, top = 0, width = 1, height = 1;
  std::vector<int> pixels;          // width x height values
  std::vector<TColor> localColors;  // empty: the frame uses the global map
  int transparentIndex = -1;        // -1: not transparent
  int delay = -1;                   // -1 with no transparency: no graphic control extension
  int disposal = 0;
};

TGIFSubImage& AddFrame(TGIFImage& image, const FrameLayout& layout) {
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->SetBounds(static_cast<std::uint16_t>(layout.left), static_cast<std::uint16_t>(layout.top),
                   static_cast<std::uint16_t>(layout.width), static_cast<std::uint16_t>(layout.height));
  for (std::size_t i = 0; i < layout.pixels.size(); ++i)
    frame->Data()[i] = static_cast<std::uint8_t>(layout.pixels[i]);
  for (TColor c : layout.localColors) frame->ColorMap().Add(c);
  if (layout.transparentIndex >= 0 || layout.delay >= 0 || layout.disposal != 0) {
    auto gce = std::make_unique<TGIFGraphicControlExtension>(frame.get());
    gce->SetDelay(static_cast<std::uint16_t>(layout.delay < 0 ? 0 : layout.delay));
    gce->SetDisposal(static_cast<std::uint8_t>(layout.disposal));
    if (layout.transparentIndex >= 0) {
      gce->SetTransparent(true);
      gce->SetTransparentColorIndex(static_cast<std::uint8_t>(layout.transparentIndex));
    }
    frame->Extensions().Add(std::move(gce));
  }
  TGIFSubImage& added = *frame;
  image.AddFrame(std::move(frame));
  return added;
}

std::vector<int> Pixels(const TGIFSubImage& frame) {
  return std::vector<int>(frame.Data(), frame.Data() + frame.DataSize());
}

std::vector<TColor> Colors(TGIFColorMap& map) {
  std::vector<TColor> out;
  for (int i = 0; i < map.Count(); ++i) out.push_back(map.Color(i));
  return out;
}

// ---- Color maps ----

TEST(OptimizeColorMap, OneColorIsNeitherReorderedNorSorted) {
  TGIFImage image;
  TGIFSubImage& frame = AddFrame(image, {.width = 2, .pixels = {0, 0}, .localColors = {kRed}});
  EXPECT_FALSE(frame.ColorMap().Optimize());
  EXPECT_FALSE(frame.ColorMap().Sorted());
  EXPECT_EQ(Colors(frame.ColorMap()), std::vector<TColor>{kRed});
}

TEST(OptimizeColorMap, MapInOrderOfUseKeepsItsUnusedColors) {
  TGIFImage image;
  TGIFSubImage& frame =
      AddFrame(image, {.width = 4, .pixels = {0, 0, 1, 0}, .localColors = {kRed, kGreen, kBlue}});
  EXPECT_TRUE(frame.ColorMap().Optimize());
  EXPECT_TRUE(frame.ColorMap().Sorted());
  EXPECT_EQ(Colors(frame.ColorMap()), (std::vector<TColor>{kRed, kGreen, kBlue}));
  EXPECT_EQ(Pixels(frame), (std::vector<int>{0, 0, 1, 0}));
}

// Three colors used 5, 9 and 0 times: two remain, the one used 9 times first; pixels and the
// transparent index follow.
TEST(OptimizeColorMap, OrderedByUseAndUnusedColorsDropped) {
  TGIFImage image;
  std::vector<int> pixels(14, 1);
  for (int i : {0, 3, 6, 9, 12}) pixels[static_cast<std::size_t>(i)] = 0;
  TGIFSubImage& frame = AddFrame(
      image, {.width = 14, .pixels = pixels, .localColors = {kRed, kGreen, kBlue}, .transparentIndex = 0});
  EXPECT_TRUE(frame.ColorMap().Optimize());
  EXPECT_EQ(Colors(frame.ColorMap()), (std::vector<TColor>{kGreen, kRed}));
  std::vector<int> expected(14, 0);
  for (int i : {0, 3, 6, 9, 12}) expected[static_cast<std::size_t>(i)] = 1;
  EXPECT_EQ(Pixels(frame), expected);
  EXPECT_EQ(frame.GraphicControlExtension()->TransparentColorIndex(), 1);
}

// The global map counts the pixels of every frame without colors of its own; values at or beyond the
// map's count stay as they are. The background index (0: red, which no pixel uses) keeps its color
// after the used ones.
TEST(OptimizeColorMap, GlobalMapRemapsItsFramesAndLeavesStrayIndices) {
  TGIFImage image;
  image.GlobalColorMap().Add(kRed);
  image.GlobalColorMap().Add(kGreen);
  image.GlobalColorMap().Add(kBlue);
  TGIFSubImage& first = AddFrame(image, {.width = 3, .pixels = {2, 2, 7}});
  TGIFSubImage& second = AddFrame(image, {.width = 3, .pixels = {2, 1, 9}});
  TGIFSubImage& local = AddFrame(image, {.width = 2, .pixels = {0, 0}, .localColors = {kWhite, kRed}});
  EXPECT_TRUE(image.GlobalColorMap().Optimize());
  EXPECT_EQ(Colors(image.GlobalColorMap()), (std::vector<TColor>{kBlue, kGreen, kRed}));
  EXPECT_EQ(image.Header().BackgroundColorIndex(), 2);
  EXPECT_EQ(Pixels(first), (std::vector<int>{0, 0, 7}));
  EXPECT_EQ(Pixels(second), (std::vector<int>{0, 1, 9}));
  EXPECT_EQ(Pixels(local), (std::vector<int>{0, 0}));

  TGIFImage empty;
  empty.GlobalColorMap().Add(kRed);
  empty.GlobalColorMap().Add(kGreen);
  EXPECT_FALSE(empty.GlobalColorMap().Optimize());
  EXPECT_FALSE(empty.GlobalColorMap().Sorted());
}

// The logical screen's background color index names the same color after the global map is ordered by
// use (viewers that paint the background would show another color), also when no pixel uses it.
struct BackgroundCase {
  const char* name;
  int background;                // the index before
  int expectedBackground;        // the index after
  std::vector<TColor> expected;  // the global colors after
};

class OptimizeBackground : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(OptimizeBackground, IndexNamesTheSameColorAfterTheColorMapStep) {
  const BackgroundCase& c = GetParam();
  TGIFImage image;
  for (TColor color : {kRed, kGreen, kBlue, kWhite}) image.GlobalColorMap().Add(color);
  image.Header().SetBackgroundColorIndex(static_cast<std::uint8_t>(c.background));
  // Blue 3 times, green twice, red and white not at all.
  AddFrame(image, {.width = 5, .pixels = {2, 1, 2, 1, 2}});
  image.OptimizeImage(TGIFOptimizeOptions{OptimizeColorMaps}, ReduceColorCube, 8, DitherNearest);
  EXPECT_EQ(Colors(image.GlobalColorMap()), c.expected);
  EXPECT_EQ(image.Header().BackgroundColorIndex(), c.expectedBackground);
  TMemoryStream written;
  image.SaveToStream(written);
  TGIFImage reread;
  written.SetPosition(0);
  reread.LoadFromStream(written);
  EXPECT_EQ(reread.Header().BackgroundColorIndex(), c.expectedBackground);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptimizeBackground,
    ::testing::Values(BackgroundCase{"UsedColorMovesWithIt", 1, 1, {kBlue, kGreen}},
                      BackgroundCase{"MostUsedColorMovesToTheFront", 2, 0, {kBlue, kGreen}},
                      BackgroundCase{"UnusedColorStaysAfterTheUsedOnes", 3, 2, {kBlue, kGreen, kWhite}},
                      BackgroundCase{"IndexBeyondTheColorsStaysAsItIs", 9, 9, {kBlue, kGreen}}),
    testnames::NameBy([](const BackgroundCase& c) { return c.name; }));

// A value beyond the global map's colors is written while a local map of 16 colors makes the image's
// bits per pixel 4; once that map is cut to its two used colors, the global map gets black entries up
// to the value, and the image stays writable with the value unchanged.
TEST(OptimizeColorMap, StrayValuesStayWritableWhenTheBitsGoDown) {
  TGIFImage image;
  image.GlobalColorMap().Add(kRed);
  image.GlobalColorMap().Add(kGreen);
  TGIFSubImage& first = AddFrame(image, {.width = 4, .pixels = {0, 0, 1, 9}});
  std::vector<TColor> sixteen(16, kWhite);
  sixteen[1] = kBlue;
  AddFrame(image, {.width = 2, .pixels = {0, 1}, .localColors = sixteen});
  TMemoryStream before;
  ASSERT_NO_THROW(image.SaveToStream(before));
  image.OptimizeImage(TGIFOptimizeOptions{OptimizeColorMaps}, ReduceColorCube, 8, DitherNearest);
  EXPECT_EQ(Pixels(first), (std::vector<int>{0, 0, 1, 9}));
  ASSERT_EQ(image.GlobalColorMap().Count(), 10);
  EXPECT_EQ(image.GlobalColorMap().Color(9), clBlack);
  TMemoryStream after;
  EXPECT_NO_THROW(image.SaveToStream(after));
}

// A damaged file: no global map, and a frame with no map of its own, written at the depth of the
// largest map of the image (here the first frame's 16 colors). Cutting that map to its two used colors
// would leave 1 bit for the second frame's value 9: the color map step leaves the maps as they are.
TEST(OptimizeColorMap, AFrameWithoutAnyColorTableKeepsTheDepthItIsWrittenAt) {
  TGIFImage image;
  std::vector<TColor> sixteen(16, kWhite);
  sixteen[1] = kBlue;
  AddFrame(image, {.width = 2, .pixels = {0, 1}, .localColors = sixteen});
  TGIFSubImage& tableless = AddFrame(image, {.width = 3, .pixels = {9, 0, 15}});
  TMemoryStream before;
  ASSERT_NO_THROW(image.SaveToStream(before));
  image.OptimizeImage(TGIFOptimizeOptions{OptimizeColorMaps}, ReduceColorCube, 8, DitherNearest);
  EXPECT_EQ(Pixels(tableless), (std::vector<int>{9, 0, 15}));
  TMemoryStream after;
  EXPECT_NO_THROW(image.SaveToStream(after));
}

// ---- Frames ----

TEST(OptimizeFrames, CropCutsToTheOpaquePixels) {
  TGIFImage image;
  std::vector<int> pixels(8 * 7, 0);
  for (int y = 2; y <= 4; ++y)
    for (int x = 3; x <= 5; ++x) pixels[static_cast<std::size_t>(y * 8 + x)] = 1 + (x + y) % 2;
  TGIFSubImage& frame = AddFrame(image, {.left = 1,
                                         .top = 1,
                                         .width = 8,
                                         .height = 7,
                                         .pixels = pixels,
                                         .localColors = {kWhite, kRed, kBlue},
                                         .transparentIndex = 0});
  frame.CropFrame();
  EXPECT_EQ(frame.BoundsRect(), (TRect{4, 3, 7, 6}));
  EXPECT_EQ(Pixels(frame), (std::vector<int>{2, 1, 2, 1, 2, 1, 2, 1, 2}));
}

TEST(OptimizeFrames, MergeMakesRepeatedPixelsTransparent) {
  TGIFImage image;
  image.GlobalColorMap().Add(kRed);
  image.GlobalColorMap().Add(kGreen);
  AddFrame(image, {.width = 3, .height = 1, .pixels = {0, 1, 0}});
  // The same colors through another map at x 0 and 1, another color at x 2.
  TGIFSubImage& frame =
      AddFrame(image, {.width = 3, .height = 1, .pixels = {1, 0, 0}, .localColors = {kGreen, kRed}});
  frame.MergeFrame(image.Images().Frame(0));
  ASSERT_TRUE(frame.Transparent());
  EXPECT_EQ(frame.ColorMap().Count(), 3);
  EXPECT_EQ(frame.GraphicControlExtension()->TransparentColorIndex(), 2);
  EXPECT_EQ(Pixels(frame), (std::vector<int>{2, 2, 0}));
}

// A frame that is not transparent and whose map is full cannot take a transparent color.
TEST(OptimizeFrames, MergeOfAFullMapChangesNothing) {
  TGIFImage image;
  std::vector<TColor> colors;
  for (int i = 0; i < 256; ++i) colors.push_back(RGB(i, 0, 0));
  AddFrame(image, {.width = 2, .pixels = {5, 6}, .localColors = colors});
  TGIFSubImage& frame = AddFrame(image, {.width = 2, .pixels = {5, 6}, .localColors = colors});
  frame.MergeFrame(image.Images().Frame(0));
  EXPECT_FALSE(frame.Transparent());
  EXPECT_EQ(frame.Extensions().Count(), 0);
  EXPECT_EQ(Pixels(frame), (std::vector<int>{5, 6}));
  EXPECT_EQ(frame.ColorMap().Count(), 256);
}

// ---- The image ----

struct Report {
  TProgressStage stage;
  int percent;
  friend bool operator==(const Report&, const Report&) = default;
};

std::vector<Report>* Record(TGIFImage& image, std::vector<Report>& reports) {
  image.OnProgress = [&reports](TObject*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                                const std::string& text) {
    EXPECT_EQ(text, "Optimizing...");
    reports.push_back({stage, percent});
  };
  return &reports;
}

const TGIFOptimizeOptions kAll{OptimizeCrop, OptimizeMerge, OptimizeCleanup, OptimizeColorMaps};

TEST(OptimizeImage, EmptyImageReportsNothing) {
  TGIFImage image;
  std::vector<Report> reports;
  Record(image, reports);
  image.OptimizeImage(kAll, ReduceColorCube, 8, DitherNearest);
  EXPECT_TRUE(reports.empty());
}

// A fully transparent frame in the middle goes; its delay is added to the transparent frame before it.
TEST(OptimizeImage, CropRemovesAnEmptyFrameAndPassesItsDelayOn) {
  TGIFImage image;
  image.GlobalColorMap().Add(kRed);
  image.GlobalColorMap().Add(kGreen);
  AddFrame(image, {.width = 2, .pixels = {0, 1}, .transparentIndex = 1, .delay = 10});
  AddFrame(image, {.width = 2, .pixels = {1, 1}, .transparentIndex = 1, .delay = 30});
  AddFrame(image, {.width = 2, .pixels = {1, 0}, .transparentIndex = 1, .delay = 5});
  std::vector<Report> reports;
  Record(image, reports);
  image.OptimizeImage(TGIFOptimizeOptions{OptimizeCrop}, ReduceColorCube, 8, DitherNearest);
  ASSERT_EQ(image.Images().Count(), 2);
  EXPECT_EQ(image.Images().Frame(0)->GraphicControlExtension()->Delay(), 40);
  EXPECT_EQ(image.Images().Frame(1)->GraphicControlExtension()->Delay(), 5);
  EXPECT_EQ(image.Images().Frame(0)->BoundsRect(), (TRect{0, 0, 1, 1}));
  EXPECT_EQ(image.Images().Frame(1)->BoundsRect(), (TRect{1, 0, 2, 1}));
  // Of a total of 18 steps the skipped cleanup and merge count 9; each frame cropped counts one more.
  const std::vector<Report> expected{{TProgressStage::psStarting, 0},
                                     {TProgressStage::psRunning, 56},  // 10 of 18: the last frame
                                     {TProgressStage::psRunning, 61},  // 11 of 18: the middle one goes
                                     {TProgressStage::psRunning, 67},  // 12 of 18: the first frame
                                     {TProgressStage::psEnding, 100}};
  EXPECT_EQ(reports, expected);
}

// Crop leaves alone what would change the picture: a frame that restores its rectangle to the
// background (its transparent borders are cleared too), and the logical screen of a frame that reaches
// beyond it. A removed frame's delay goes to the frame before also when that one is not transparent.
TEST(OptimizeImage, CropKeepsWhatThePictureNeeds) {
  TGIFImage image;
  image.GlobalColorMap().Add(kRed);
  image.GlobalColorMap().Add(kGreen);
  AddFrame(image, {.width = 4, .height = 4, .pixels = std::vector<int>(16, 0), .delay = 10});
  AddFrame(image, {.width = 3, .pixels = {1, 1, 1}, .transparentIndex = 1, .delay = 7});
  AddFrame(image, {.width = 3, .pixels = {1, 0, 1}, .transparentIndex = 1, .delay = 10, .disposal = 2});
  TGIFSubImage& beyond = AddFrame(image, {.left = 2, .width = 3, .pixels = {0, 1, 1}, .transparentIndex = 1});
  image.Header().SetWidth(4);  // as read from a file whose last frame reaches beyond the screen
  image.OptimizeImage(TGIFOptimizeOptions{OptimizeCrop}, ReduceColorCube, 8, DitherNearest);
  ASSERT_EQ(image.Images().Count(), 3);
  EXPECT_EQ(image.Images().Frame(0)->GraphicControlExtension()->Delay(), 17);
  EXPECT_EQ(image.Images().Frame(1)->BoundsRect(), (TRect{0, 0, 3, 1}));
  EXPECT_EQ(beyond.BoundsRect(), (TRect{2, 0, 3, 1}));
  EXPECT_EQ(image.GetWidth(), 4);
}

// Cleanup of a single frame: the loop extension, comments and a graphic control extension that changes
// nothing go.
TEST(OptimizeImage, CleanupOfASingleFrame) {
  TGIFImage image;
  image.GlobalColorMap().Add(kRed);
  image.GlobalColorMap().Add(kGreen);
  TGIFSubImage& frame = AddFrame(image, {.width = 2, .pixels = {0, 1}, .delay = 50, .disposal = 2});
  auto loop = std::make_unique<TGIFAppExtNSLoop>(&frame);
  frame.Extensions().Add(std::move(loop));
  auto comment = std::make_unique<TGIFCommentExtension>(&frame);
  frame.Extensions().Add(std::move(comment));
  image.OptimizeImage(TGIFOptimizeOptions{OptimizeCleanup}, ReduceColorCube, 8, DitherNearest);
  ASSERT_EQ(image.Images().Count(), 1);
  EXPECT_EQ(frame.Extensions().Count(), 0);
  EXPECT_EQ(frame.GraphicControlExtension(), nullptr);
}

// Cleanup on an animation: the loop extension stays on the first frame only, the transparency of a
// frame that has no transparent pixel goes, and a disposal that the next frame paints over completely
// becomes "unspecified" while one the next frame only partly covers stays.
TEST(OptimizeImage, CleanupOfAnAnimation) {
  TGIFImage image;
  image.GlobalColorMap().Add(kRed);
  image.GlobalColorMap().Add(kGreen);
  TGIFSubImage& first =
      AddFrame(image, {.width = 2, .height = 2, .pixels = {0, 1, 1, 0}, .delay = 10, .disposal = 2});
  first.Extensions().Add(std::make_unique<TGIFAppExtNSLoop>(&first));
  TGIFSubImage& second = AddFrame(
      image,
      {.width = 2, .height = 2, .pixels = {1, 1, 1, 1}, .transparentIndex = 0, .delay = 10, .disposal = 2});
  second.Extensions().Add(std::make_unique<TGIFAppExtNSLoop>(&second));
  TGIFSubImage& third = AddFrame(image, {.width = 1, .height = 1, .pixels = {0}, .delay = 10});
  image.OptimizeImage(TGIFOptimizeOptions{OptimizeCleanup}, ReduceColorCube, 8, DitherNearest);
  ASSERT_EQ(image.Images().Count(), 3);
  EXPECT_FALSE(second.Transparent());
  EXPECT_EQ(second.GraphicControlExtension()->Disposal(), 2);  // the 1 x 1 frame covers a quarter
  EXPECT_EQ(first.GraphicControlExtension()->Disposal(), 0);   // the opaque second frame covers it all
  EXPECT_EQ(first.Extensions().Count(), 2);                    // its loop and control extensions
  EXPECT_EQ(second.Extensions().Count(), 1);                   // the loop extension went
  EXPECT_NE(third.GraphicControlExtension(), nullptr);         // a delay of 10 stays
}

// Merge and crop together: a frame that repeats the one before except for one pixel keeps that pixel.
TEST(OptimizeImage, MergeThenCropLeavesTheChange) {
  TGIFImage image;
  image.GlobalColorMap().Add(kRed);
  image.GlobalColorMap().Add(kGreen);
  image.GlobalColorMap().Add(kBlue);
  AddFrame(image, {.width = 3, .height = 3, .pixels = {0, 0, 0, 0, 1, 0, 0, 0, 0}, .delay = 10});
  AddFrame(image, {.width = 3, .height = 3, .pixels = {0, 0, 0, 0, 2, 0, 0, 0, 0}, .delay = 10});
  image.OptimizeImage(kAll, ReduceColorCube, 8, DitherNearest);
  ASSERT_EQ(image.Images().Count(), 2);
  TGIFSubImage& second = *image.Images().Frame(1);
  EXPECT_EQ(second.BoundsRect(), (TRect{1, 1, 2, 2}));
  ASSERT_TRUE(second.Transparent());
  EXPECT_EQ(image.GlobalColorMap().Color(second.Pixel(0, 0)), kBlue);
}

TEST(OptimizeImage, ReduceColorsWithAPaletteReductionIsRefusedWithoutCleanup) {
  TGIFImage image;
  image.GlobalColorMap().Add(kRed);
  image.GlobalColorMap().Add(kGreen);
  AddFrame(image, {.width = 2, .pixels = {0, 1}});
  std::vector<Report> reports;
  Record(image, reports);
  try {
    image.OptimizeImage(TGIFOptimizeOptions{OptimizeReduceColors}, ReducePalette, 8, DitherNearest);
    FAIL() << "no error";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Invalid reduction method");
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (Report{TProgressStage::psEnding, 0}));
  // With cleanup the reduction kind is not checked.
  image.OptimizeImage(TGIFOptimizeOptions{OptimizeReduceColors, OptimizeCleanup}, ReducePalette, 8,
                      DitherNearest);
}

}  // namespace
