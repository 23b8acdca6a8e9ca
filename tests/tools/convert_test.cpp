// pelvado-gif convert: a GIF is copied and written with the chosen encoder, giving back the same frames
// and exactly the bytes the image writes itself; other pictures become one frame reduced with the given
// settings; damaged files and missing files end with the message on standard error and status 1, and
// leave no output; wrong command lines give the usage and status 2. pelvado-gif optimize writes the
// optimized image. Runs the built tool; skips when it is absent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "gif/gif_image.h"
#include "gif/gif_messages.h"
#include "platform/base/stream.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"
#include "tests/gif/gif_fixture.h"
#include "tests/support/gif_round_trip.h"
#include "tests/support/skip.h"
#include "tests/support/tool_run.h"

namespace fs = std::filesystem;
using namespace giftest;

namespace {

using ToolResult = tooltest::CommandResult;
using tooltest::ReadText;

// A two-frame animation with a loop, a graphic control and a comment extension, the second frame
// interlaced with a local color table, and a comment after the last image.
Bytes SampleGif() {
  const Bytes first = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0};
  const Bytes second = {1, 1, 1, 1, 2, 2};
  return Cat({Header(4, 3, 0x81),
              ColorTable(4),
              NetscapeLoop(0),
              GraphicControl(0x09, 50, 3),
              Comment("first"),
              ImageDescriptor(0, 0, 4, 3),
              EncodedImage(2, first),
              ImageDescriptor(1, 0, 2, 3, 0xC1),
              ColorTable(4),
              EncodedImage(2, {1, 2, 1, 1, 1, 2}),
              Comment("end"),
              {0x3B}});
}

class ConvertCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(tooltest::ToolPath())) PELVADO_SKIP("pelvado-gif not built");
    dir_ = fs::temp_directory_path() / ("pelvado_convert_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs "pelvado-gif convert" with the given arguments (quoted where needed).
  ToolResult Run(const std::string& arguments) { return RunTool("convert", arguments); }
  // Runs another command of the tool.
  ToolResult RunTool(const std::string& command, const std::string& arguments) {
    return tooltest::RunTool(command, arguments, dir_);
  }
  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string Quote(const fs::path& path) { return tooltest::Quote(path); }

  fs::path dir_;
};

struct EncoderRow {
  const char* name;
  const char* option;  // as given on the command line ("" for the default)
  TGIFEncoderKind kind;
};

class ConvertEncoderTest : public ConvertCommandTest, public ::testing::WithParamInterface<EncoderRow> {};

TEST_P(ConvertEncoderTest, WritesTheImagesOwnBytesAndGivesBackItsFrames) {
  const Bytes input = SampleGif();
  const fs::path in = Write("in.gif", input), out = dir_ / "out.gif";
  const ToolResult r = Run(Quote(in) + " " + Quote(out) + " " + GetParam().option);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  TGIFImage original;
  Load(original, input);
  original.EncoderKind = GetParam().kind;
  TMemoryStream expected;
  original.SaveToStream(expected);
  const Bytes written = ReadWholeFile(out.string());
  EXPECT_TRUE(written == Bytes(expected.Bytes().begin(), expected.Bytes().end()));

  TGIFImage converted;
  Load(converted, written);
  EXPECT_EQ(RoundTripDifference(original, converted), "");
}

INSTANTIATE_TEST_SUITE_P(Encoders, ConvertEncoderTest,
                         ::testing::Values(EncoderRow{"DefaultIsDictionary", "", EncoderLZW},
                                           EncoderRow{"Dictionary", "--encoder lzw", EncoderLZW},
                                           EncoderRow{"RunLength", "--encoder rle", EncoderRunLength}),
                         [](const ::testing::TestParamInfo<EncoderRow>& info) { return info.param.name; });

TEST_F(ConvertCommandTest, TheEncoderOptionMayComeFirst) {
  const fs::path in = Write("in.gif", SampleGif()), out = dir_ / "out.GIF";
  const ToolResult r = Run("--encoder rle " + Quote(in) + " " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.err;
  TGIFImage converted;
  Load(converted, ReadWholeFile(out.string()));
  EXPECT_EQ(converted.Images().Count(), 3);
}

// Other pictures are imported: one frame, reduced with the given settings.
struct ImportRow {
  const char* name;
  const char* options;
  int maxColors;  // that the frame's pixels use
};

class ConvertImportTest : public ConvertCommandTest, public ::testing::WithParamInterface<ImportRow> {};

// A 24-bit BMP file of width x height whose pixel (x, y) holds the bytes byte(3x + c, y), c = 0, 1, 2
// for blue, green and red.
void WriteBmp(const fs::path& path, int width, int height, int (*byte)(int, int)) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<std::uint8_t*>(bitmap.ScanLine(y));
    for (int i = 0; i < 3 * width; ++i) row[i] = static_cast<std::uint8_t>(byte(i, y));
  }
  bitmap.SaveToFile(path.string());
}

TEST_P(ConvertImportTest, OtherPicturesBecomeOneFrame) {
  const fs::path in = dir_ / "picture.bmp", out = dir_ / "out.gif";
  WriteBmp(in, 20, 10, [](int i, int y) { return i * 4 + y * 9; });
  const ToolResult r = Run(Quote(in) + " " + Quote(out) + " " + GetParam().options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  TGIFImage converted;
  Load(converted, ReadWholeFile(out.string()));
  ASSERT_EQ(converted.Images().Count(), 1);
  EXPECT_EQ(converted.GetWidth(), 20);
  EXPECT_EQ(converted.GetHeight(), 10);
  // The frame's map is the reduced bitmap's color table; its pixels use the reduction's colors only.
  const TGIFSubImage& frame = *converted.Images().Frame(0);
  const std::set<std::uint8_t> used(frame.Data(), frame.Data() + frame.DataSize());
  EXPECT_LE(static_cast<int>(used.size()), GetParam().maxColors);
  EXPECT_GE(used.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ConvertImportTest,
    ::testing::Values(ImportRow{"DefaultColorCube", "", 256},
                      ImportRow{"Monochrome", "--reduce monochrome", 2},
                      ImportRow{"QuantizeToDepth3", "--reduce quantize --depth 3 --dither burkes", 8},
                      ImportRow{"BestToDepth3", "--reduce best --depth 3 --dither floydsteinberg", 8},
                      ImportRow{"GrayscaleRunLength", "--reduce grayscale --encoder rle", 256}),
    [](const ::testing::TestParamInfo<ImportRow>& info) { return info.param.name; });

TEST_F(ConvertCommandTest, AnImportThatOverflowsTheColorTableIsAnError) {
  // More than 256 colors kept by "none": blue by column, green by row.
  const fs::path in = dir_ / "many.bmp", out = dir_ / "out.gif";
  WriteBmp(in, 20, 20, [](int i, int y) { return i % 3 == 0 ? i / 3 * 10 : i % 3 == 1 ? y * 10 : 0; });
  const ToolResult r = Run(Quote(in) + " " + Quote(out) + " --reduce none");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Color table overflow"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

// pelvado-gif optimize writes what OptimizeImage makes of the image, with the LZW encoder.
struct OptimizeRow {
  const char* name;
  const char* arguments;
  TGIFOptimizeOptions options;
};

class OptimizeCommandTest : public ConvertCommandTest, public ::testing::WithParamInterface<OptimizeRow> {};

TEST_P(OptimizeCommandTest, WritesTheOptimizedImage) {
  const Bytes input = SampleGif();
  const fs::path in = Write("in.gif", input), out = dir_ / "out.gif";
  const ToolResult r = RunTool("optimize", Quote(in) + " " + Quote(out) + " " + GetParam().arguments);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  TGIFImage expected;
  Load(expected, input);
  expected.OptimizeImage(GetParam().options, ReduceColorCube, 8, DitherNearest);
  TMemoryStream bytes;
  expected.SaveToStream(bytes);
  EXPECT_TRUE(ReadWholeFile(out.string()) == Bytes(bytes.Bytes().begin(), bytes.Bytes().end()));
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptimizeCommandTest,
    ::testing::Values(
        OptimizeRow{"Default", "", {OptimizeCrop, OptimizeMerge, OptimizeCleanup, OptimizeColorMaps}},
        OptimizeRow{"CropOnly", "--options crop", {OptimizeCrop}},
        OptimizeRow{
            "CleanupAndColorMaps", "--options cleanup,colormaps", {OptimizeCleanup, OptimizeColorMaps}},
        OptimizeRow{"ReduceColors", "--options reducecolors,merge", {OptimizeReduceColors, OptimizeMerge}}),
    [](const ::testing::TestParamInfo<OptimizeRow>& info) { return info.param.name; });

TEST_F(ConvertCommandTest, OptimizeErrorsGoToStandardErrorWithStatusTwoForTheCommandLine) {
  const fs::path in = Write("in.gif", SampleGif()), out = dir_ / "out.gif";
  const ToolResult unknown = RunTool("optimize", Quote(in) + " " + Quote(out) + " --options crop,shrink");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown option in 'crop,shrink'"), std::string::npos) << unknown.err;
  const fs::path damaged = Write("damaged.gif", Text("GIX89a and then nothing of use"));
  const ToolResult bad = RunTool("optimize", Quote(damaged) + " " + Quote(out));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find(gifmsg::InvalidSignature), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ConvertCommandTest, ErrorsGoToStandardErrorWithStatusOneAndWriteNothing) {
  const fs::path out = dir_ / "out.gif";
  const fs::path damaged = Write("damaged.gif", Text("GIX89a and then nothing of use"));
  const ToolResult bad = Run(Quote(damaged) + " " + Quote(out));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "pelvado-gif convert: " + damaged.string() + ": " + gifmsg::InvalidSignature + "\n");
  EXPECT_FALSE(fs::exists(out));

  const ToolResult missing = Run(Quote(dir_ / "no such file.gif") + " " + Quote(out));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no such file.gif"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ConvertCommandTest, AFileWhosePixelsLieBeyondItsColorsIsNotWritten) {
  // Pixel 3 in a frame of two colors (code size 2 holds it, the color table does not).
  const fs::path in = Write(
      "in.gif",
      Cat({Header(2, 1, 0x80), ColorTable(2), ImageDescriptor(0, 0, 2, 1), EncodedImage(2, {0, 3}), {0x3B}}));
  const fs::path out = Write("out.gif", Text("kept"));
  const ToolResult r = Run(Quote(in) + " " + Quote(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pelvado-gif convert: " + out.string() + ": " + "Color not in color table\n");
  EXPECT_EQ(ReadText(out), "kept");
}

struct UsageRow {
  const char* name;
  const char* arguments;
};

class ConvertUsageTest : public ConvertCommandTest, public ::testing::WithParamInterface<UsageRow> {};

TEST_P(ConvertUsageTest, WrongCommandLinesGiveTheUsageWithStatusTwo) {
  Write("in.gif", SampleGif());
  const std::string arguments = std::string(GetParam().arguments);
  const ToolResult r = Run("'" + dir_.string() + "'/" + arguments);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage: pelvado-gif convert IN OUT.gif [--reduce KIND] [--dither KIND] [--depth N] "
                       "[--encoder lzw|rle]"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.gif"));
}

// Each row's arguments follow the test folder's path and a slash.
INSTANTIATE_TEST_SUITE_P(CommandLines, ConvertUsageTest,
                         ::testing::Values(UsageRow{"InputOnly", "in.gif"},
                                           UsageRow{"ThreeFiles", "in.gif out.gif more.gif"},
                                           UsageRow{"UnknownEncoder", "in.gif out.gif --encoder zip"},
                                           UsageRow{"EncoderWithoutName", "in.gif out.gif --encoder"},
                                           UsageRow{"OutputNotNamedGif", "in.gif out.png"},
                                           UsageRow{"UnknownReduction", "in.gif out.gif --reduce fancy"},
                                           UsageRow{"DepthOutOfRange", "in.gif out.gif --depth 9"},
                                           UsageRow{"DitherWithoutName", "in.gif out.gif --dither"}),
                         [](const ::testing::TestParamInfo<UsageRow>& info) { return info.param.name; });

}  // namespace
