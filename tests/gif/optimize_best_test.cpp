// OptimizeGifBest (optimize --best) on every animation of the picture corpus: the result is never
// larger than the file, our reader and giflib read it, and ImageMagick composes the same pictures with
// the same delays from it, frame by frame (`convert FILE -coalesce`), as it does from the file.
#include "gif/optimize_best.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/corpus.h"
#include "../support/skip.h"
#include "../support/test_names.h"
#include "../support/tool_run.h"
#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"

#ifdef PELVADO_HAVE_GIFLIB
#include "../support/giflib_memory.h"
#endif

using namespace giftest;
using tooltest::Quote;
using tooltest::RunCommand;

namespace {

namespace fs = std::filesystem;

// The sanitizer builds (not optimized, many times slower) leave out the largest files.
#ifdef NDEBUG
constexpr std::size_t kLargestFile = SIZE_MAX;
#else
constexpr std::size_t kLargestFile = 64 * 1024;
#endif

bool HaveMagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What ImageMagick shows of a GIF, as pictures and how long each stays: the coalesced frames as RGBA
// bytes (the color of a transparent pixel set to 0, as it shows nothing), a frame that shows the same
// picture as the one before joined to it with the delays added; and per picture its delay, size and
// place. Empty when it refuses the file.
struct MagickView {
  std::vector<std::string> pictures;
  std::string timeline;
  bool operator==(const MagickView&) const = default;
};

MagickView ViewOf(const fs::path& gif, const fs::path& scratch) {
  const fs::path raw = scratch / "frames.rgba";
  MagickView view;
  const auto converted =
      RunCommand("convert " + Quote(gif.string()) + " -coalesce rgba:" + Quote(raw.string()), scratch);
  if (converted.status != 0) return view;
  std::string pixels = tooltest::ReadText(raw);
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
    if (pixels[i + 3] == 0) pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
  const auto identified =
      RunCommand("convert " + Quote(gif.string()) + " -coalesce -format '%T %w %h;' info:", scratch);
  std::istringstream frames(identified.out);
  std::vector<long> delays;
  std::vector<std::string> sizes;
  std::size_t at = 0;
  long delay = 0, width = 0, height = 0;
  char semicolon = 0;
  while (frames >> delay >> width >> height >> semicolon) {
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::string picture = pixels.substr(std::min(at, pixels.size()), bytes);
    at += bytes;
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    if (!view.pictures.empty() && view.pictures.back() == picture && sizes.back() == size) {
      delays.back() += delay;
      continue;
    }
    view.pictures.push_back(std::move(picture));
    delays.push_back(delay);
    sizes.push_back(size);
  }
  if (at != pixels.size()) view.timeline = "pixels left over;";
  for (std::size_t i = 0; i < delays.size(); ++i)
    view.timeline += std::to_string(delays[i]) + " " + sizes[i] + ";";
  return view;
}

// The loop count the painter plays: the first loop extension's (-1: none; -2: no frames).
std::int32_t LoopCountOf(TGIFImage& image) {
  if (image.Images().Count() == 0) return -2;
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    const TGIFExtensionList& extensions = image.Images().Frame(i)->Extensions();
    for (std::int32_t e = 0; e < extensions.Count(); ++e)
      if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(extensions.Extension(e)))
        return loop->LoopCount;
  }
  return -1;
}

// Whether a frame has no color table of its own and the image none either: the painter shows its pixels
// in the first frame's colors, ImageMagick in black, so that ImageMagick's pictures are not kept.
bool SomeFrameLacksColors(TGIFImage& image) {
  for (std::int32_t i = 0; i < image.Images().Count(); ++i)
    if (!image.Images().Frame(i)->Empty() && image.Images().Frame(i)->ActiveColorMap().Count() == 0)
      return true;
  return false;
}

TEST(OptimizeBest, EveryCorpusAnimationShowsTheSameAndIsNoLarger) {
  CORPUS_DIR_OR_SKIP(dir, "gif");
  if (!HaveMagick()) PELVADO_SKIP("ImageMagick's convert is not installed");
  const fs::path scratch = fs::temp_directory_path() / ("pelvado_best_" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  int animations = 0, smaller = 0, magickCompared = 0;
  std::int64_t inputBytes = 0, outputBytes = 0;
  for (const auto& path : CorpusFiles(dir, ".gif")) {
    const Bytes file = ReadWholeFile(path.string());
    if (file.size() > kLargestFile) continue;
    TGIFImage original;
    try {
      Load(original, file);
    } catch (const Exception&) {
      continue;
    }
    if (original.Images().Count() < 2) continue;
    ++animations;
    Bytes best;
    ASSERT_NO_THROW(best = OptimizeGifBest(file)) << path;
    EXPECT_LE(best.size(), file.size()) << path;
    inputBytes += static_cast<std::int64_t>(file.size());
    outputBytes += static_cast<std::int64_t>(best.size());
    if (best == file) continue;
    ++smaller;
    TGIFImage reread;
    ASSERT_NO_THROW(Load(reread, best)) << path;
    EXPECT_EQ(LoopCountOf(reread), LoopCountOf(original)) << path;
    EXPECT_EQ(reread.Header().Width(), original.Header().Width()) << path;
    EXPECT_EQ(reread.Header().Height(), original.Header().Height()) << path;
#ifdef PELVADO_HAVE_GIFLIB
    EXPECT_TRUE(GiflibDecodeImages(best).has_value()) << path << ": giflib refuses the result";
#endif
    WriteFile(scratch / "in.gif", file);
    WriteFile(scratch / "out.gif", best);
    if (SomeFrameLacksColors(original)) continue;
    const MagickView before = ViewOf(scratch / "in.gif", scratch);
    if (before.pictures.empty()) continue;  // a file ImageMagick does not read
    ++magickCompared;
    const MagickView after = ViewOf(scratch / "out.gif", scratch);
    EXPECT_FALSE(before.timeline.empty()) << path;
    EXPECT_EQ(after.timeline, before.timeline) << path << ": delays or pictures differ";
    EXPECT_TRUE(after.pictures == before.pictures) << path << ": ImageMagick composes other pictures";
  }
  fs::remove_all(scratch);
  RecordProperty("animations", animations);
  RecordProperty("smaller", smaller);
  RecordProperty("magickCompared", magickCompared);
  RecordProperty("inputBytes", std::to_string(inputBytes));
  RecordProperty("outputBytes", std::to_string(outputBytes));
  EXPECT_GT(animations, kLargestFile == SIZE_MAX ? 50 : 40);
  EXPECT_GT(smaller, 30);
  EXPECT_GT(magickCompared, 30);
}

// ImageMagick shows the same pictures, each as long, from best as from file.
void ExpectMagickShowsTheSame(const Bytes& file, const Bytes& best) {
  const fs::path scratch = fs::temp_directory_path() / ("pelvado_best_case_" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  WriteFile(scratch / "in.gif", file);
  WriteFile(scratch / "out.gif", best);
  const MagickView before = ViewOf(scratch / "in.gif", scratch), after = ViewOf(scratch / "out.gif", scratch);
  fs::remove_all(scratch);
  ASSERT_FALSE(before.pictures.empty());
  EXPECT_EQ(after.timeline, before.timeline);
  EXPECT_TRUE(after.pictures == before.pictures);
}

// ---- Frames that leave the picture as it is ----

// A 4 x 4 screen with a global table of 4 colors (entry i is (i, 2i, 3i)).
Bytes Screen() { return Cat({Header(4, 4, 0x81), ColorTable(4)}); }

// A frame with a graphic control extension (packed: disposal << 2 | user input 2 | transparent 1).
Bytes Frame(std::uint8_t packed, std::uint16_t delay, std::uint16_t left, std::uint16_t top,
            std::uint16_t width, std::uint16_t height, const Bytes& pixels, std::uint8_t descriptorPacked = 0,
            const Bytes& table = {}) {
  return Cat({GraphicControl(packed, delay, 0), ImageDescriptor(left, top, width, height, descriptorPacked),
              table, EncodedImage(2, pixels)});
}

const Bytes kPictureA = {0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2};
const Bytes kPictureB = {3, 3, 2, 2, 1, 1, 0, 0, 3, 3, 2, 2, 1, 1, 0, 0};

// A full frame of the 4 x 4 screen.
Bytes Full(std::uint8_t packed, std::uint16_t delay, const Bytes& picture) {
  return Frame(packed, delay, 0, 0, 4, 4, picture);
}

// The screen, parts and the trailer.
Bytes OnScreen(std::initializer_list<Bytes> parts) {
  Bytes out = Screen();
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  out.push_back(0x3B);
  return out;
}

Bytes RepeatedFrames() {
  return OnScreen({NetscapeLoop(0), Full(0x04, 10, kPictureA), Full(0x04, 20, kPictureA),
                   Full(0x04, 30, kPictureB), Frame(0x04, 5, 1, 1, 2, 2, {1, 0, 3, 2})});
}

Bytes RepeatWaitingForUserInput() {
  return OnScreen({Full(0x04, 10, kPictureA), Full(0x06, 10, kPictureA), Full(0x04, 10, kPictureB)});
}

Bytes RepeatsOfDelayZeroOrOne() {
  return OnScreen({Full(0x04, 1, kPictureA), Full(0x04, 1, kPictureA), Full(0x04, 0, kPictureA),
                   Full(0x04, 10, kPictureB)});
}

// Later passes start at the frame with the loop extension (the second); a second loop extension on
// the third frame is not the one the painter plays.
Bytes RepeatCarryingTheLoop() {
  return OnScreen({Full(0x04, 10, kPictureA), NetscapeLoop(5), Full(0x04, 10, kPictureA), NetscapeLoop(7),
                   Full(0x04, 10, kPictureB), Full(0x04, 10, kPictureB)});
}

// The second frame draws a pixel and is disposed of to the picture before it; the third draws the same
// pixel again: the same picture as the second's. The fourth draws another pixel over the first picture.
Bytes RepeatAfterRestoringThePrevious() {
  return OnScreen({Full(0x04, 10, kPictureA), Frame(0x0C, 10, 1, 1, 1, 1, {3}),
                   Frame(0x0C, 15, 1, 1, 1, 1, {3}), Frame(0x04, 10, 2, 2, 1, 1, {1})});
}

// No global table; the first frame has one of its own, the second none at all.
Bytes RepeatWithoutColors() {
  return Cat({Header(4, 4, 0x00),
              Frame(0x04, 10, 0, 0, 4, 4, kPictureA, 0x81, ColorTable(4)),
              Frame(0x04, 10, 0, 0, 4, 4, kPictureA),
              {0x3B}});
}

struct JoinCase {
  const char* name;
  Bytes (*make)();
  std::vector<int> delays;  // of the frames written
  int loopCount;            // of the loop extension written (-1: none)
  int loopFrame;            // the frame that carries it
};

class OptimizeBestJoins : public ::testing::TestWithParam<JoinCase> {};

TEST_P(OptimizeBestJoins, KeepsEveryPictureAndHowLongItStays) {
  const JoinCase& c = GetParam();
  const Bytes file = c.make();
  TGIFImage original;
  Load(original, file);
  ASSERT_GE(original.Images().Count(), 2);
  const Bytes best = OptimizeGifBest(file);
  EXPECT_LT(best.size(), file.size());
  TGIFImage reread;
  ASSERT_NO_THROW(Load(reread, best));
  std::vector<int> delays;
  int loopCount = -1, loopFrame = -1;
  for (std::int32_t i = 0; i < reread.Images().Count(); ++i) {
    TGIFSubImage& frame = *reread.Images().Frame(i);
    const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
    delays.push_back(gce ? gce->Delay() : 0);
    for (std::int32_t e = 0; e < frame.Extensions().Count(); ++e)
      if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(frame.Extensions().Extension(e))) {
        EXPECT_EQ(loopCount, -1) << "a second loop extension";
        loopCount = loop->LoopCount;
        loopFrame = i;
      }
  }
  EXPECT_EQ(delays, c.delays);
  EXPECT_EQ(loopCount, c.loopCount);
  EXPECT_EQ(loopFrame, c.loopFrame);
#ifdef PELVADO_HAVE_GIFLIB
  EXPECT_TRUE(GiflibDecodeImages(best).has_value());
#endif
  if (SomeFrameLacksColors(original) || !HaveMagick()) return;
  ExpectMagickShowsTheSame(file, best);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptimizeBestJoins,
    ::testing::Values(
        JoinCase{"RepeatedFramesJoinWithTheirDelaysAdded", RepeatedFrames, {30, 35}, 0, 0},
        JoinCase{"AFrameWaitingForUserInputStaysApart", RepeatWaitingForUserInput, {10, 10, 10}, -1, -1},
        JoinCase{"FramesOfDelayZeroOrOneStayApart", RepeatsOfDelayZeroOrOne, {1, 1, 0, 10}, -1, -1},
        JoinCase{"TheLoopFrameStartsAPictureOfItsOwnAndKeepsThePaintersLoop",
                 RepeatCarryingTheLoop,
                 {10, 10, 20},
                 5,
                 1},
        JoinCase{
            "ARepeatAfterRestoringThePreviousJoins", RepeatAfterRestoringThePrevious, {10, 25, 10}, -1, -1},
        JoinCase{"AFrameWithoutColorsShowsTheFirstFramesColors", RepeatWithoutColors, {20}, -1, -1}),
    testnames::NameBy([](const JoinCase& c) { return c.name; }));

// Three frames of 16 x 16 in colors of their own tables (none global): the first in 100 colors, the
// second and third in 200 others. Taken in frame order, the first frame's colors would keep the others'
// out of the global table.
Bytes TwoColorSetsInThreeFrames() {
  auto picture = [](int colors, int shift) {
    Bytes pixels(256);
    for (int p = 0; p < 256; ++p)
      pixels[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>((p * 7 + shift) % colors);
    return pixels;
  };
  auto frame = [&](std::uint8_t green, int colors, int shift) {
    Bytes table;
    for (int k = 0; k < 256; ++k) table.insert(table.end(), {static_cast<std::uint8_t>(k), green, 7});
    return Cat({GraphicControl(0x04, 10, 0), ImageDescriptor(0, 0, 16, 16, 0x87), table,
                EncodedImage(8, picture(colors, shift))});
  };
  return Cat(
      {Header(16, 16, 0x00), NetscapeLoop(0), frame(1, 100, 0), frame(2, 200, 0), frame(2, 200, 5), {0x3B}});
}

TEST(OptimizeBest, FramesWhoseColorsFitTogetherShareTheGlobalTable) {
  const Bytes file = TwoColorSetsInThreeFrames();
  const Bytes best = OptimizeGifBest(file);
  TGIFImage reread;
  ASSERT_NO_THROW(Load(reread, best));
  EXPECT_GT(reread.Header().ColorMap().Count(), 0);
  ASSERT_EQ(reread.Images().Count(), 3);
  int ownTables = 0;
  for (std::int32_t i = 0; i < 3; ++i) ownTables += reread.Images().Frame(i)->ColorMap().Count() > 0;
  EXPECT_EQ(ownTables, 1);
  if (!HaveMagick()) PELVADO_SKIP("ImageMagick's convert is not installed");
  ExpectMagickShowsTheSame(file, best);
}

}  // namespace
