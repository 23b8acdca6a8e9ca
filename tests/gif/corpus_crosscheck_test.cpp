// The decoder against giflib on the shared picture corpus: every GIF that giflib reads without an
// error must give, frame by frame, the same pixels here. Every corpus GIF, damaged or not, must load or
// fail with the codec's error, never crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "../support/corpus.h"
#include "gif/gif_image.h"
#include "gif_fixture.h"

#ifdef PELVADO_HAVE_GIFLIB
#include "../support/giflib_memory.h"
#endif

using namespace giftest;

namespace {

#ifdef PELVADO_HAVE_GIFLIB
// The frames giflib decodes (all images, de-interlaced), or nothing when giflib reports an error.
std::optional<std::vector<Bytes>> DecodeWithGiflib(const Bytes& file) {
  auto frames = GiflibDecodeImages(file);
  // Zero-sized images: this codec gives them the screen's size instead.
  if (frames && std::any_of(frames->begin(), frames->end(), [](const Bytes& f) { return f.empty(); }))
    frames.reset();
  return frames;
}
#endif

TEST(CorpusCrossCheck, PixelsAgreeWithGiflibFrameByFrame) {
#ifndef PELVADO_HAVE_GIFLIB
  PELVADO_SKIP("giflib is not installed");
#else
  CORPUS_DIR_OR_SKIP(dir, "gif");
  int compared = 0, skipped = 0;
  for (const auto& path : CorpusFiles(dir, ".gif")) {
    const Bytes file = ReadWholeFile(path.string());
    const auto expected = DecodeWithGiflib(file);
    if (!expected) {
      ++skipped;
      continue;
    }
    TGIFImage image;
    try {
      Load(image, file);
    } catch (const Exception& e) {
      ADD_FAILURE() << path << ": giflib reads it, but here: " << e.what();
      continue;
    }
    std::vector<Bytes> frames;
    for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
      TGIFSubImage& frame = *image.Images().Frame(i);
      if (frame.DataSize() > 0) frames.push_back(FramePixels(frame));
    }
    ASSERT_EQ(frames.size(), expected->size()) << path;
    for (std::size_t i = 0; i < frames.size(); ++i)
      EXPECT_TRUE(frames[i] == (*expected)[i]) << path << " frame " << i;
    ++compared;
  }
  RecordProperty("compared", compared);
  RecordProperty("skipped", skipped);
  EXPECT_GT(compared, 100) << "compared " << compared << ", giflib refused " << skipped;
#endif
}

TEST(CorpusCrossCheck, EveryFileLoadsOrFailsWithTheCodecsError) {
  CORPUS_DIR_OR_SKIP(dir, "gif");
  int loaded = 0, failed = 0;
  for (const auto& path : CorpusFiles(dir, ".gif")) {
    const Bytes file = ReadWholeFile(path.string());
    TGIFImage image;
    std::vector<Warning> warnings;
    CollectWarnings(image, warnings);
    try {
      Load(image, file);
      ++loaded;
    } catch (const EInvalidGraphic&) {
      ++failed;
    }
    for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
      TGIFSubImage& frame = *image.Images().Frame(i);
      EXPECT_EQ(static_cast<std::size_t>(frame.DataSize()),
                static_cast<std::size_t>(frame.Width()) * frame.Height())
          << path;
    }
  }
  EXPECT_GT(loaded, failed);
}

}  // namespace
