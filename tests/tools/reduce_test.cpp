// pelvado-gif reduce with the best reduction: a real picture of 256 colors comes back pixel for pixel
// (the octree loses some of them), the same picture gives the same bytes, and the help names the kind.
// Runs the built tool on the corpus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"
#include "tests/support/corpus.h"
#include "tests/support/skip.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

class ReduceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(tooltest::ToolPath())) PELVADO_SKIP("pelvado-gif not built");
    dir_ = fs::temp_directory_path() / ("pelvado_reduce_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Reduces in into dir_/name with the options; the exit status must be 0.
  fs::path Reduce(const fs::path& in, const std::string& name, const std::string& options) {
    const fs::path out = dir_ / name;
    const tooltest::CommandResult r =
        tooltest::RunTool("reduce", tooltest::Quote(in) + " " + tooltest::Quote(out) + " " + options, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }
  // Pixels of a reduced picture whose shown color differs from the 24-bit copy's.
  static int DifferentPixels(const fs::path& copy, const fs::path& reduced) {
    TBitmap a, b;
    a.LoadFromFile(copy.string());
    b.LoadFromFile(reduced.string());
    EXPECT_EQ(b.GetPixelFormat(), TPixelFormat::pf8bit);
    int different = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
      for (int x = 0; x < a.GetWidth(); ++x)
        different += a.Canvas().GetPixel(x, y) != b.Canvas().GetPixel(x, y);
    return different;
  }
  fs::path dir_;
};

TEST_F(ReduceCommandTest, A256ColorPictureComesBackPixelForPixel) {
  CORPUS_DIR_OR_SKIP(dir, "gif/wuffs");
  const fs::path in = dir / "harvesters.gif";
  const fs::path copy = Reduce(in, "copy.bmp", "--reduce none");
  EXPECT_EQ(DifferentPixels(copy, Reduce(in, "best.bmp", "--reduce best --dither floydsteinberg")), 0);
  EXPECT_EQ(DifferentPixels(copy, Reduce(in, "plain.bmp", "--reduce best")), 0);
  EXPECT_GT(DifferentPixels(copy, Reduce(in, "octree.bmp", "--reduce quantize")), 1000);
}

TEST_F(ReduceCommandTest, TheSamePhotoGivesTheSameBytes) {
  CORPUS_DIR_OR_SKIP(dir, "jpeg/pillow");
  const fs::path in = dir / "flower.jpg";
  const fs::path first = Reduce(in, "first.bmp", "--reduce best --depth 6 --dither sierra");
  const fs::path second = Reduce(in, "second.bmp", "--reduce best --depth 6 --dither sierra");
  const std::string bytes = tooltest::ReadText(first);
  EXPECT_GT(bytes.size(), 480u * 360u);
  EXPECT_EQ(bytes, tooltest::ReadText(second));
}

TEST_F(ReduceCommandTest, TheHelpNamesTheBestKind) {
  const tooltest::CommandResult r = tooltest::RunTool("reduce", "--reduce fancy in.png out.bmp", dir_);
  EXPECT_EQ(r.status, 2);  // a wrong command line
  EXPECT_NE(r.err.find("quantize, quantizesystem, best"), std::string::npos) << r.err;
}

}  // namespace
