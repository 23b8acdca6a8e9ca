// OptimizeGifBest (optimize --best) on every animation of the picture corpus: the result is never
// larger than the file, our reader and giflib read it, and ImageMagick composes the same pictures with
// the same delays from it, frame by frame (`convert FILE -coalesce`), as it does from the file.
#include "gif/optimize_best.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/corpus.h"
#include "../support/skip.h"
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

// What ImageMagick shows of a GIF: every coalesced frame as RGBA bytes (the color of a transparent pixel
// set to 0, as it shows nothing), then each frame's delay, size and place; empty when it refuses the
// file.
struct MagickView {
  std::string pixels;
  std::string frames;
  bool operator==(const MagickView&) const = default;
};

MagickView ViewOf(const fs::path& gif, const fs::path& scratch) {
  const fs::path raw = scratch / "frames.rgba";
  MagickView view;
  const auto converted =
      RunCommand("convert " + Quote(gif.string()) + " -coalesce rgba:" + Quote(raw.string()), scratch);
  if (converted.status != 0) return view;
  view.pixels = tooltest::ReadText(raw);
  for (std::size_t i = 0; i + 3 < view.pixels.size(); i += 4)
    if (view.pixels[i + 3] == 0) view.pixels[i] = view.pixels[i + 1] = view.pixels[i + 2] = 0;
  const auto identified =
      RunCommand("convert " + Quote(gif.string()) + " -coalesce -format '%T %w %h;' info:", scratch);
  view.frames = identified.out;
  return view;
}

std::int32_t LoopCountOf(TGIFImage& image) {
  if (image.Images().Count() == 0) return -2;
  const TGIFExtensionList& extensions = image.Images().Frame(0)->Extensions();
  for (std::int32_t e = 0; e < extensions.Count(); ++e)
    if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(extensions.Extension(e)))
      return loop->LoopCount;
  return -1;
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
    const MagickView before = ViewOf(scratch / "in.gif", scratch);
    if (before.pixels.empty()) continue;  // a file ImageMagick does not read
    ++magickCompared;
    const MagickView after = ViewOf(scratch / "out.gif", scratch);
    EXPECT_FALSE(before.frames.empty()) << path;
    EXPECT_EQ(after.frames, before.frames) << path << ": delays or frames differ";
    EXPECT_TRUE(after.pixels == before.pixels) << path << ": ImageMagick composes other pictures";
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

}  // namespace
