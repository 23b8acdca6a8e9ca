// OptimizeImage on files of a million tiny blocks (as many as the reader takes), made here rather than
// stored: its work must grow about linearly with the number of frames and extensions. Each file is made in
// memory, read and optimized; the whole must stay far below 10 s and 1 GiB (the bound for a hostile file),
// which work in the square of the number of blocks (minutes for these files) cannot meet.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "color/color_reduction.h"
#include "gif/gif_image.h"
#include "gif/optimize_best.h"
#include "platform/base/limits.h"
#include "platform/base/stream.h"
#include "tests/gif/gif_fixture.h"
#include "tests/support/test_names.h"

namespace {

// A million blocks in an optimized build; the sanitizer builds (not optimized, and several times slower
// per block) check the same paths with fewer.
#ifdef NDEBUG
constexpr int kBlocks = 1'000'000;
#else
constexpr int kBlocks = 10'000;
#endif

// A frame of one black pixel with a delay and no transparency.
const std::vector<std::uint8_t> kOnePixelFrame = {
    0x21, 0xF9, 0x04, 0x04, 0x01, 0x00, 0x00, 0x00,                                          // delay 1, keep
    0x2C, 0,    0,    0,    0,    1,    0,    1,    0, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00};  // clear, 0, end

// A GIF of a 1 x 1 screen with two global colors (black, white): groups of repeat blocks, each group
// followed by one frame of kOnePixelFrame when framed, then the trailer.
std::vector<std::uint8_t> TinyGif(const std::vector<std::uint8_t>& block, int groups, int repeat,
                                  bool framed) {
  std::vector<std::uint8_t> out = {'G',  'I', 'F', '8', '9', 'a', 1,   0,   1,  0,
                                   0x80, 0,   0,   0,   0,   0,   255, 255, 255};
  out.reserve(out.size() +
              (block.size() * static_cast<std::size_t>(repeat) + kOnePixelFrame.size()) *
                  static_cast<std::size_t>(groups) +
              1);
  for (int g = 0; g < groups; ++g) {
    for (int i = 0; i < repeat; ++i) out.insert(out.end(), block.begin(), block.end());
    if (framed) out.insert(out.end(), kOnePixelFrame.begin(), kOnePixelFrame.end());
  }
  out.push_back(0x3B);
  return out;
}

// One-byte comments: as many before each frame as the reader takes, in the extension lists of 16
// frames, which the cleanup empties one by one.
std::vector<std::uint8_t> OneByteComments() {
  constexpr int kGroups = 16;
  const int perFrame = std::min<int>(kBlocks / kGroups, static_cast<int>(kMaxGIFExtensions) - 1);
  return TinyGif({0x21, 0xFE, 0x01, 'x', 0x00}, kGroups, perFrame, true);
}

// Frames of one black pixel at the same place, as many as the reader takes: every frame after the
// first repeats the one before, so each needs a transparent index (the merge), then holds nothing and
// is freed (the crop).
std::vector<std::uint8_t> OnePixelFrames() {
  return TinyGif(kOnePixelFrame, 1, std::min<int>(kBlocks, static_cast<int>(kMaxGIFFrames)), false);
}

struct CostCase {
  const char* name;
  std::vector<std::uint8_t> (*make)();
  std::int32_t framesLeft;  // after the optimization
};

class OptimizeCost : public ::testing::TestWithParam<CostCase> {};

std::int64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

TEST_P(OptimizeCost, MillionTinyBlocksStayFarBelowTheBounds) {
  const std::int64_t before = PeakResidentBytes();
  const auto start = std::chrono::steady_clock::now();
  {
    const std::vector<std::uint8_t> file = GetParam().make();
    TGIFImage image;
    TBytesStream stream(file);
    image.LoadFromStream(stream);
    image.OptimizeImage(TGIFOptimizeOptions{OptimizeCrop, OptimizeMerge, OptimizeCleanup, OptimizeColorMaps},
                        ReduceColorCube, 8, DitherNearest);
    EXPECT_EQ(image.Images().Count(), GetParam().framesLeft);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0);
  // The growth of the peak is what this file took at least (the process may have been larger before).
  EXPECT_LT(PeakResidentBytes() - before, std::int64_t{1} << 30);
}

// optimize --best on the file made by make: it comes back as it is or smaller, within the same bounds.
void ExpectBestFarBelowTheBounds(std::vector<std::uint8_t> (*make)()) {
  const std::int64_t before = PeakResidentBytes();
  const auto start = std::chrono::steady_clock::now();
  {
    const std::vector<std::uint8_t> file = make();
    EXPECT_LE(OptimizeGifBest(file).size(), file.size());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0);
  EXPECT_LT(PeakResidentBytes() - before, std::int64_t{1} << 30);
}

// optimize --best on the same files.
TEST_P(OptimizeCost, BestStaysFarBelowTheBounds) { ExpectBestFarBelowTheBounds(GetParam().make); }

// Frames of 2 x 2 pixels at changing places on a large logical screen, without (disposal 1) or with
// (disposal 3) restoring what was under each: a file of bytes per frame whose composing passes over
// the whole screen for every frame.
std::vector<std::uint8_t> TinyFramesOnScreen(std::uint16_t side, int frames) {
  using namespace giftest;
  Bytes out = Cat({Header(side, side, 0x80), {0, 0, 0, 255, 255, 255}});
  for (int i = 0; i < frames; ++i) {
    const auto x = static_cast<std::uint16_t>((i * 3) % (side - 2));
    const auto y = static_cast<std::uint16_t>(i % (side - 2));
    const std::uint8_t disposal = (i % 2) ? 0x0C : 0x04;
    // Code size 2, one sub-block of three bytes of LZW data for the 2 x 2 pixels, the terminator.
    out = Cat({out,
               GraphicControl(disposal, 10, 0),
               ImageDescriptor(x, y, 2, 2),
               {0x02, 0x03, 0x0C, 0x10, 0x05, 0x00}});
  }
  out.push_back(0x3B);
  return out;
}

// Thousands of frames on a screen of four million pixels (before the bound: minutes).
std::vector<std::uint8_t> TinyFramesOnALargeScreen() { return TinyFramesOnScreen(2000, 5000); }
// Four frames on the largest screen the drawing allows (before the bound: more than 1 GiB).
std::vector<std::uint8_t> FewFramesOnTheLargestScreen() { return TinyFramesOnScreen(6680, 4); }
// A 32 x 32 screen with a frame on it and a transparent 2 x 2 frame far beside it (at 14406, 24889):
// the standard optimization widens the screen to that frame, which composed would take 1.4 GB a picture.
std::vector<std::uint8_t> AFrameFarBesideASmallScreen() {
  using namespace giftest;
  return Cat({Header(32, 32, 0x80),
              {0, 0, 0, 255, 255, 255},
              GraphicControl(0x04, 10, 0),
              ImageDescriptor(5, 10, 16, 16),
              EncodedImage(2, Bytes(256, 1)),
              GraphicControl(0x0D, 10, 0),
              ImageDescriptor(14406, 24889, 2, 2),
              EncodedImage(2, Bytes(4, 0)),
              {0x3B}});
}

INSTANTIATE_TEST_SUITE_P(Files, OptimizeCost,
                         ::testing::Values(CostCase{"OneByteComments", OneByteComments, 1},
                                           CostCase{"OnePixelFrames", OnePixelFrames, 1}),
                         testnames::NameBy([](const CostCase& c) { return c.name; }));

// Files whose cost lies in the size of the screen rather than in their blocks: only --best composes
// whole pictures.
class OptimizeBestCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(OptimizeBestCost, StaysFarBelowTheBounds) { ExpectBestFarBelowTheBounds(GetParam().make); }

INSTANTIATE_TEST_SUITE_P(
    Files, OptimizeBestCost,
    ::testing::Values(CostCase{"TinyFramesOnALargeScreen", TinyFramesOnALargeScreen, 0},
                      CostCase{"FewFramesOnTheLargestScreen", FewFramesOnTheLargestScreen, 0},
                      CostCase{"AFrameFarBesideASmallScreen", AFrameFarBesideASmallScreen, 0}),
    testnames::NameBy([](const CostCase& c) { return c.name; }));

}  // namespace
