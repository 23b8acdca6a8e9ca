// Frames that keep their image data and decode their pixels when asked for: the pixels are those of the
// first decoding whatever the cache dropped meanwhile (also for damaged files), a frame whose pixels
// were written keeps them, writing and optimizing give the same bytes as frames that hold their pixels,
// and a painter plays as it would while the caches stay within their budgets.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../support/corpus.h"
#include "animation_fixture.h"
#include "color/codec_exception.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"

using namespace giftest;

namespace {

constexpr std::size_t kEverything = std::numeric_limits<std::size_t>::max();

// The GIFs of the corpus and of the damaged files kept with the tests.
std::vector<std::filesystem::path> GifFiles() {
  std::vector<std::filesystem::path> files = CorpusFiles(CorpusDir() / "gif", ".gif");
  for (const auto& path : CorpusFiles(std::filesystem::path(PELVADO_TEST_DATA) / "gif", ".gif"))
    files.push_back(path);
  return files;
}

// Loads the file with the given pixel budget; frames read before an error stay, as in any load.
void LoadKeeping(TGIFImage& image, const Bytes& file, std::size_t budget) {
  image.PixelCache().SetBudget(budget);
  try {
    Load(image, file);
  } catch (const Exception&) {
  }
}

Bytes ReadOnlyPixels(const TGIFSubImage& frame) {
  const TGIFFramePixels pixels = frame.ReadPixels();
  return Bytes(pixels.data(), pixels.data() + pixels.size());
}

Bytes Saved(TGIFImage& image) {
  TMemoryStream stream;
  image.SaveToStream(stream);
  const auto bytes = stream.Bytes();
  return Bytes(bytes.begin(), bytes.end());
}

TEST(FramePixelsOnDemand, AreTheFirstDecodingAfterTheCacheDroppedThem) {
  CORPUS_DIR_OR_SKIP(dir, "gif");
  int framesDecodedAgain = 0;
  for (const auto& path : GifFiles()) {
    const Bytes file = ReadWholeFile(path.string());
    TGIFImage first, again;
    LoadKeeping(first, file, kEverything);  // every first decoding stays
    LoadKeeping(again, file, 0);            // only the three most recent
    ASSERT_EQ(again.Images().Count(), first.Images().Count()) << path;
    const std::int32_t n = first.Images().Count();
    // Forward, then backward: every frame but the last three is decoded again on the way back.
    std::vector<std::int32_t> order;
    for (std::int32_t i = 0; i < n; ++i) order.push_back(i);
    for (std::int32_t i = n - 1; i >= 0; --i) order.push_back(i);
    for (const std::int32_t i : order) {
      const TGIFSubImage& expected = *first.Images().Frame(i);
      const TGIFSubImage& frame = *again.Images().Frame(i);
      framesDecodedAgain += frame.KeepsImageData() ? 1 : 0;
      ASSERT_EQ(ReadOnlyPixels(frame), ReadOnlyPixels(expected)) << path << " frame " << i;
    }
    EXPECT_LE(again.PixelCache().Count(), TGIFFrameCache::kMinKept) << path;
  }
  EXPECT_GT(framesDecodedAgain, 100);
}

// An animation of n frames of 65 x 65 pixels (more than a frame holds without keeping its image data),
// side by side on a 130 x 65 screen, each of one color.
constexpr int kSide = 65;
constexpr std::size_t kFramePixels = kSide * kSide;
Bytes SideBySideFrames(int n) {
  std::vector<animtest::FrameSpec> frames;
  for (int i = 0; i < n; ++i) {
    animtest::FrameSpec f;
    f.left = static_cast<std::uint16_t>(kSide * (i % 2));
    f.width = f.height = kSide;
    f.color = static_cast<std::uint8_t>(1 + i % 3);
    frames.push_back(f);
  }
  return animtest::AnimatedGif(2 * kSide, kSide, frames);
}

TEST(FramePixelsOnDemand, AWrittenFrameKeepsItsPixelsWhateverTheCacheDrops) {
  TGIFImage image;
  image.PixelCache().SetBudget(0);
  Load(image, SideBySideFrames(8));
  TGIFSubImage& written = *image.Images().Frame(0);
  ASSERT_TRUE(written.KeepsImageData());
  written.Scanline(2)[3] = 3;
  written.Data()[0] = 2;
  for (std::int32_t i = 1; i < image.Images().Count(); ++i)
    EXPECT_EQ(ReadOnlyPixels(*image.Images().Frame(i)).size(), kFramePixels);
  EXPECT_FALSE(written.KeepsImageData());
  EXPECT_EQ(written.Pixel(3, 2), 3);
  EXPECT_EQ(written.Pixel(0, 0), 2);
  EXPECT_EQ(written.Pixel(1, 0), 1);  // the rest as decoded
}

TEST(FramePixelsOnDemand, ReadPixelsHoldThePixelsWhileTheCacheDropsThem) {
  TGIFImage image;
  image.PixelCache().SetBudget(0);
  Load(image, SideBySideFrames(8));
  const TGIFFramePixels held = image.Images().Frame(0)->ReadPixels();
  for (std::int32_t i = 1; i < image.Images().Count(); ++i) image.Images().Frame(i)->ReadPixels();
  EXPECT_EQ(Bytes(held.data(), held.data() + held.size()), Bytes(kFramePixels, 1));
}

TEST(FramePixelsOnDemand, WritingAndOptimizingGiveTheBytesOfFramesThatHoldTheirPixels) {
  CORPUS_DIR_OR_SKIP(dir, "gif");
  int compared = 0;
  for (const auto& path : GifFiles()) {
    const Bytes file = ReadWholeFile(path.string());
    TGIFImage onDemand, held;
    LoadKeeping(onDemand, file, 0);
    LoadKeeping(held, file, kEverything);
    // Writing the damaged files' huge frames takes seconds and shows nothing more.
    std::uint64_t pixels = 0;
    for (std::int32_t i = 0; i < held.Images().Count(); ++i) pixels += held.Images().Frame(i)->DataSize();
    if (held.Images().Count() == 0 || pixels > (std::uint64_t{1} << 24)) continue;
    for (std::int32_t i = 0; i < held.Images().Count(); ++i) held.Images().Frame(i)->Data();  // their own
    auto saved = [](TGIFImage& image) -> std::string {
      try {
        const Bytes bytes = Saved(image);
        return std::string(bytes.begin(), bytes.end());
      } catch (const Exception& e) {
        return std::string("error: ") + e.what();
      }
    };
    ASSERT_EQ(saved(onDemand), saved(held)) << path;
    ++compared;
    // Optimizing takes a while on the largest animations; the others show it as well.
    if (file.size() > 300'000) continue;
    const TGIFOptimizeOptions all{OptimizeColorMaps, OptimizeMerge, OptimizeCrop, OptimizeCleanup};
    onDemand.OptimizeImage(all, ReduceColorCube, 8, DitherNearest);
    held.OptimizeImage(all, ReduceColorCube, 8, DitherNearest);
    ASSERT_EQ(saved(onDemand), saved(held)) << path << " optimized";
  }
  EXPECT_GT(compared, 100);
}

TEST(FramePixelsOnDemand, ACopiedImageDecodesTheSamePixels) {
  TGIFImage source;
  source.PixelCache().SetBudget(0);
  Load(source, SideBySideFrames(6));
  TGIFImage copy;
  copy.Assign(&source);
  for (std::int32_t i = 0; i < copy.Images().Count(); ++i)
    EXPECT_EQ(ReadOnlyPixels(*copy.Images().Frame(i)), ReadOnlyPixels(*source.Images().Frame(i))) << i;
}

class FrameCachesWhilePlaying : public ::testing::Test {
 protected:
  void TearDown() override { animtest::PumpUntilPaintersGone(); }
};

// Plays the animation once on a painter thread of its own and returns the screen after each frame.
std::vector<std::string> PlayOnce(TGIFImage& image) {
  image.PlaybackSpeed = -1;  // no waits
  auto target = animtest::FilledBitmap(2 * kSide, kSide, clWhite);
  std::vector<std::string> shown;
  image.OnFramePainted = [&](TObject*) {
    shown.push_back(animtest::Letters(target->Canvas(), 2 * kSide, kSide));
  };
  TGIFDrawOptions options = GIFDefaultDrawOptions;
  options.Exclude(PaintLoop);
  TGIFPainter* painter =
      image.CreatePainter(nullptr, &target->Canvas(), options, Rect(0, 0, 2 * kSide, kSide));
  painter->Start();
  animtest::PumpUntilNoPainters(image);
  return shown;
}

TEST_F(FrameCachesWhilePlaying, StayWithinTheirBudgetsAndShowWhatTheyWouldWithoutOne) {
  const Bytes file = SideBySideFrames(12);
  TGIFImage unbounded;
  unbounded.PixelCache().SetBudget(kEverything);
  unbounded.RenderingCache().SetBudget(kEverything);
  Load(unbounded, file);
  const std::vector<std::string> expected = PlayOnce(unbounded);
  ASSERT_EQ(expected.size(), 12u);

  TGIFImage bounded;
  bounded.PixelCache().SetBudget(0);
  bounded.RenderingCache().SetBudget(0);
  Load(bounded, file);
  EXPECT_EQ(PlayOnce(bounded), expected);
  EXPECT_EQ(PlayOnce(bounded), expected);  // the second pass decodes and renders every frame again
  EXPECT_LE(bounded.PixelCache().Count(), TGIFFrameCache::kMinKept);
  EXPECT_LE(bounded.RenderingCache().Count(), TGIFFrameCache::kMinKept);
  std::int32_t rendered = 0;
  for (std::int32_t i = 0; i < bounded.Images().Count(); ++i)
    rendered += bounded.Images().Frame(i)->HasBitmap() ? 1 : 0;
  EXPECT_LE(rendered, static_cast<std::int32_t>(TGIFFrameCache::kMinKept));
}

}  // namespace
