// pelvado-gif frames FILE OUTDIR --composed: one RGB picture of the logical screen after every frame the
// real painter plays (also frames it does not paint), the background option, one-frame and frameless
// images, and the error paths. Runs the built pelvado-gif; skips when it is absent.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gif/gif_fixture.h"
#include "tests/support/skip.h"
#include "tests/support/tool_run.h"

namespace fs = std::filesystem;

namespace {

using giftest::Bytes;

using tooltest::Quote;

// The four colors of every fixture: index 0 black, 1 red, 2 green, 3 blue.
Bytes FourColors() { return {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}; }

// One pixel in row 0: its column, its index into FourColors, and the plain disposal number before
// it is shifted into the packed byte.
struct Frame {
  std::uint16_t left;
  std::uint8_t color;
  std::uint8_t disposal;
};

// A 3 x 1 GIF of one-pixel frames with the given disposal methods, looping three times.
Bytes Gif(const std::vector<Frame>& frames) {
  // The packed byte 0x81 announces a global color table of 2^(1+1) = 4 entries, which must match
  // the 12 bytes of FourColors that follow.
  Bytes out = giftest::Cat({giftest::Header(3, 1, 0x81, 3), FourColors(), giftest::NetscapeLoop(3)});
  for (const Frame& f : frames) {
    // The disposal method lies in bits 2 to 4, so 3 becomes 0x0C. Bit 0, the transparency flag,
    // stays clear, so index 0 is painted as black.
    out = giftest::Cat({out, giftest::GraphicControl(static_cast<std::uint8_t>(f.disposal << 2), 50, 0),
                        giftest::ImageDescriptor(f.left, 0, 1, 1), giftest::EncodedImage(2, {f.color})});
  }
  out.push_back(0x3B);
  return out;
}

// The pixels of an RGB PNG as letters: K black, R red, G green, B blue, W white, ? other; "" when it
// cannot be read.
std::string PngLetters(const fs::path& file, int* width = nullptr) {
  const auto png = tooltest::ReadPngPixels<std::uint8_t>(file, PNG_FORMAT_RGB);
  if (png.width == 0) return "";
  if (width) *width = png.width;
  const std::vector<std::uint8_t>& pixels = png.pixels;
  std::string out;
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const std::uint32_t c = pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2];
    out += c == 0          ? 'K'
           : c == 0xFF0000 ? 'R'
           : c == 0x00FF00 ? 'G'
           : c == 0x0000FF ? 'B'
           : c == 0xFFFFFF ? 'W'
                           : '?';
  }
  return out;
}

class ComposedFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(tooltest::ToolPath()))
      PELVADO_SKIP("pelvado-gif is not built at " + tooltest::ToolPath().string());
    dir_ = fs::temp_directory_path() / ("pelvado_composed_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path WriteGif(const Bytes& bytes) {
    const fs::path file = dir_ / "in.gif";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  // Runs the tool; returns its exit status and leaves standard error in err_.
  int Run(const std::string& arguments) {
    const tooltest::CommandResult r = tooltest::RunTool("frames", arguments, dir_);
    err_ = r.err;
    return r.status;
  }
  // The composed pictures written, in order, as letters.
  std::vector<std::string> Pictures() const {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "composed-%03d.png", i);
      if (!fs::exists(dir_ / "out" / name)) break;
      out.push_back(PngLetters(dir_ / "out" / name));
    }
    return out;
  }

  fs::path dir_;
  std::string err_;
};

struct ComposedCase {
  const char* name;
  std::vector<Frame> frames;
  const char* background;  // the option's value, or nullptr for the default
  std::vector<std::string> pictures;
};

class ComposedFrames : public ComposedFramesTest, public ::testing::WithParamInterface<ComposedCase> {};

TEST_P(ComposedFrames, WritesWhatTheControlShowsAfterEachFrame) {
  const ComposedCase& c = GetParam();
  const fs::path gif = WriteGif(Gif(c.frames));
  std::string arguments = Quote(gif) + " " + Quote(dir_ / "out") + " --composed";
  if (c.background) arguments += std::string(" --background ") + c.background;
  // A failed run ends the test here, with the tool's message, before any pictures are compared.
  ASSERT_EQ(Run(arguments), 0) << err_;
  EXPECT_EQ(Pictures(), c.pictures);
}

const ComposedCase kComposedCases[] = {
    {"KeepingFramesAddUpOnBlack", {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}, nullptr, {"RKK", "RGK", "RGB"}},
    {"PlayedOnceWhateverTheLoopCount", {{0, 1, 1}, {1, 2, 1}}, nullptr, {"RKK", "RGK"}},
    {"RestoreBackgroundBringsBackTheBackgroundOption", {{0, 1, 2}, {1, 2, 1}}, "FFFFFF", {"RWW", "WGW"}},
    {"BackgroundOptionInLowerCase", {{0, 1, 1}, {1, 2, 1}}, "ffffff", {"RWW", "RGW"}},
    {"RestorePreviousVanishesWithTheNextFrame",
     {{0, 1, 1}, {1, 2, 3}, {2, 3, 1}},
     nullptr,
     {"RKK", "RGK", "RKB"}},
    {"ReservedDisposalIsNotPaintedButGivesAPicture",
     {{0, 1, 1}, {1, 2, 4}, {2, 3, 3}, {1, 3, 1}},
     nullptr,
     {"RKK", "RKK", "RKK", "RBK"}},
    {"OneFrameIsDrawnWithoutPainter", {{1, 2, 2}}, "FFFFFF", {"WGW"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ComposedFrames, ::testing::ValuesIn(kComposedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComposedFramesTest, AnImageWithoutFramesGivesNoPicture) {
  // The trailer follows the color table directly, so the file is well formed but holds no image.
  const fs::path gif = WriteGif(giftest::Cat({giftest::Header(3, 1, 0x81, 0), FourColors(), {0x3B}}));
  ASSERT_EQ(Run(Quote(gif) + " " + Quote(dir_ / "out") + " --composed"), 0) << err_;
  EXPECT_TRUE(Pictures().empty());
}

TEST_F(ComposedFramesTest, PicturesHaveTheLogicalScreensSize) {
  Bytes bytes = giftest::Cat({giftest::Header(5, 2, 0x81, 0), FourColors()});
  for (std::uint16_t x = 0; x < 2; ++x) {
    bytes = giftest::Cat({bytes, giftest::GraphicControl(0x04, 1, 0), giftest::ImageDescriptor(x, 1, 1, 1),
                          giftest::EncodedImage(2, {1})});
  }
  bytes.push_back(0x3B);
  const fs::path gif = WriteGif(bytes);
  ASSERT_EQ(Run(Quote(gif) + " " + Quote(dir_ / "out") + " --composed"), 0) << err_;
  int width = 0;
  // Both pixels lie in row 1, at columns 0 and 1. The first five letters are the untouched row 0,
  // and disposal 1 (0x04 when packed) keeps the first red pixel in the second picture.
  EXPECT_EQ(PngLetters(dir_ / "out" / "composed-001.png", &width), "KKKKKRRKKK");
  EXPECT_EQ(width, 5);
}

TEST_F(ComposedFramesTest, FileErrorsGiveStatusOneAndCommandLineErrorsTwo) {
  EXPECT_EQ(Run(Quote(dir_ / "missing.gif") + " " + Quote(dir_ / "out") + " --composed"), 1);
  EXPECT_FALSE(err_.empty());
  const fs::path gif = WriteGif(Gif({{0, 1, 1}, {1, 2, 1}}));
  EXPECT_EQ(Run(Quote(gif) + " " + Quote(dir_ / "out") + " --composed --background 12345"), 2);
  EXPECT_NE(err_.find("12345"), std::string::npos) << err_;
  EXPECT_EQ(Run(Quote(gif) + " " + Quote(dir_ / "out") + " --composed --background"), 2);
}

}  // namespace
