// pelvado-gif optimize --best writes what OptimizeGifBest makes of the file, and for every animation of
// the corpus our painter composes the same pictures from it, each staying as long (frames --composed,
// compared picture by picture, frames that repeat a picture joined to it); optimize of a file that has
// nothing left to write once optimized says so, with status 1, and writes nothing. Runs the built tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gif/extensions.h"
#include "gif/gif_image.h"
#include "gif/optimize_best.h"
#include "platform/base/stream.h"
#include "tests/gif/gif_fixture.h"
#include "tests/support/corpus.h"
#include "tests/support/skip.h"
#include "tests/support/tool_run.h"

namespace fs = std::filesystem;
using namespace giftest;

namespace {

class OptimizeBestCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(tooltest::ToolPath())) PELVADO_SKIP("pelvado-gif not built");
    dir_ = fs::temp_directory_path() / ("pelvado_best_command_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  tooltest::CommandResult Optimize(const fs::path& in, const fs::path& out, const std::string& more) {
    return tooltest::RunTool("optimize", tooltest::Quote(in) + " " + tooltest::Quote(out) + more, dir_);
  }

  fs::path dir_;
};

// Two full frames of 8 x 8 that differ in one pixel, written plainly (interlaced, 8-bit codes).
Bytes TwoFrames() {
  Bytes first(64, 1), second(64, 1);
  second[27] = 2;
  return Cat({Header(8, 8, 0xF7),
              ColorTable(256),
              NetscapeLoop(0),
              GraphicControl(0x04, 10, 0),
              ImageDescriptor(0, 0, 8, 8, 0x40),
              EncodedImage(8, first),
              GraphicControl(0x04, 20, 0),
              ImageDescriptor(0, 0, 8, 8),
              EncodedImage(8, second),
              {0x3B}});
}

TEST_F(OptimizeBestCommand, WritesTheSmallestFileFound) {
  const Bytes input = TwoFrames();
  const fs::path in = Write("in.gif", input), out = dir_ / "out.gif";
  const auto r = Optimize(in, out, " --best");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Bytes written = ReadWholeFile(out.string());
  EXPECT_TRUE(written == OptimizeGifBest(input));
  EXPECT_LT(written.size(), input.size());
}

TEST_F(OptimizeBestCommand, AFileWithNothingLeftToWriteSaysSo) {
  const fs::path in =
      Write("comments.gif", Cat({Header(1, 1, 0x80), ColorTable(2), Comment("a"), Comment("b"), {0x3B}}));
  const fs::path out = dir_ / "out.gif";
  const auto r = Optimize(in, out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing is left to write"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Unsupported GIF version"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

// The sanitizer builds (not optimized, many times slower) leave out the largest files.
#ifdef NDEBUG
constexpr std::size_t kLargestFile = SIZE_MAX;
#else
constexpr std::size_t kLargestFile = 64 * 1024;
#endif

// What our painter shows of a file: the composed pictures that frames --composed writes, in the order
// painted, each with the delay of its frame (0 without a graphic control extension); a picture the same
// as the one before joins it, the delays added. Empty when it fails.
std::vector<std::pair<std::string, long>> Shows(const fs::path& gif, const fs::path& outDir,
                                                const fs::path& scratch) {
  std::error_code ec;
  fs::remove_all(outDir, ec);
  const auto r = tooltest::RunTool(
      "frames", tooltest::Quote(gif) + " " + tooltest::Quote(outDir) + " --composed", scratch);
  std::vector<std::pair<std::string, long>> shows;
  if (r.status != 0) return shows;
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(outDir)) names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  TGIFImage image;
  Load(image, ReadWholeFile(gif.string()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    long delay = 0;
    if (i < static_cast<std::size_t>(image.Images().Count()))
      if (const auto* gce = image.Images().Frame(static_cast<std::int32_t>(i))->GraphicControlExtension())
        delay = gce->Delay();
    std::string picture = tooltest::ReadText(names[i]);
    if (!shows.empty() && shows.back().first == picture)
      shows.back().second += delay;
    else
      shows.emplace_back(std::move(picture), delay);
  }
  return shows;
}

TEST_F(OptimizeBestCommand, OurPainterShowsTheSamePicturesAsLongForEveryCorpusAnimation) {
  CORPUS_DIR_OR_SKIP(corpus, "gif");
  int compared = 0;
  for (const auto& path : CorpusFiles(corpus, ".gif")) {
    const Bytes file = ReadWholeFile(path.string());
    if (file.size() > kLargestFile) continue;
    TGIFImage image;
    try {
      Load(image, file);
    } catch (const Exception&) {
      continue;
    }
    if (image.Images().Count() < 2) continue;
    const fs::path out = dir_ / "best.gif";
    const auto r = Optimize(path, out, " --best");
    ASSERT_EQ(r.status, 0) << path << ": " << r.err;
    if (ReadWholeFile(out.string()) == file) continue;
    const auto before = Shows(path, dir_ / "before", dir_);
    if (before.empty()) continue;  // a file the painter does not play
    ++compared;
    const auto after = Shows(out, dir_ / "after", dir_);
    ASSERT_EQ(after.size(), before.size()) << path;
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_TRUE(after[i].first == before[i].first) << path << ": picture " << i << " differs";
      EXPECT_EQ(after[i].second, before[i].second) << path << ": picture " << i << " stays another time";
    }
  }
  RecordProperty("compared", compared);
  EXPECT_GT(compared, kLargestFile == SIZE_MAX ? 30 : 20);
}

}  // namespace
