// pelvado-gif convert: a GIF is copied and written with the chosen encoder, giving back the same frames
// and exactly the bytes the image writes itself; other pictures, damaged files and missing files end
// with the message on standard error and status 1, and leave no output; wrong command lines give the
// usage and status 2. Runs the built tool; skips when it is absent.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "tests/support/skip.h"
#include "gif/gif_messages.h"
#include "gif/gif_image.h"
#include "platform/graphics/graphics.h"
#include "platform/base/stream.h"
#include "tests/gif/gif_fixture.h"
#include "tests/support/gif_round_trip.h"

namespace fs = std::filesystem;
using namespace giftest;

namespace {

const fs::path kTool = fs::path(PELVADO_BINARY_DIR) / "tools" / "pelvado-gif";

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path.string());
  return std::string(bytes.begin(), bytes.end());
}

// A two-frame animation with a loop, a graphic control and a comment extension, the second frame
// interlaced with a local color table, and a comment after the last image.
Bytes SampleGif() {
  const Bytes first = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0};
  const Bytes second = {1, 1, 1, 1, 2, 2};
  return Cat({Header(4, 3, 0x81), ColorTable(4), NetscapeLoop(0), GraphicControl(0x09, 50, 3), Comment("first"),
              ImageDescriptor(0, 0, 4, 3), EncodedImage(2, first), ImageDescriptor(1, 0, 2, 3, 0xC1), ColorTable(4),
              EncodedImage(2, {1, 2, 1, 1, 1, 2}), Comment("end"), {0x3B}});
}

class ConvertCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kTool)) PELVADO_SKIP("pelvado-gif not built");
    dir_ = fs::temp_directory_path() / ("pelvado_convert_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs "pelvado-gif convert" with the given arguments (quoted where needed).
  ToolResult Run(const std::string& arguments) {
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    const std::string line = "'" + kTool.string() + "' convert " + arguments + " >'" + out.string() + "' 2>'" +
                             err.string() + "'";
    const int raw = std::system(line.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(out), ReadText(err)};
  }
  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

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

TEST_F(ConvertCommandTest, OtherPicturesAreRefusedForNow) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(2, 2);
  const fs::path in = dir_ / "picture.bmp", out = dir_ / "out.gif";
  bitmap.SaveToFile(in.string());
  const ToolResult r = Run(Quote(in) + " " + Quote(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("only GIF pictures can be converted"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ConvertCommandTest, ErrorsGoToStandardErrorWithStatusOneAndWriteNothing) {
  const fs::path out = dir_ / "out.gif";
  const fs::path damaged = Write("damaged.gif", Text("GIX89a and then nothing of use"));
  const ToolResult bad = Run(Quote(damaged) + " " + Quote(out));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, damaged.string() + ": " + gifmsg::InvalidSignature + "\n");
  EXPECT_FALSE(fs::exists(out));

  const ToolResult missing = Run(Quote(dir_ / "no such file.gif") + " " + Quote(out));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no such file.gif"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ConvertCommandTest, AFileWhosePixelsLieBeyondItsColorsIsNotWritten) {
  // Pixel 3 in a frame of two colors (code size 2 holds it, the color table does not).
  const fs::path in = Write("in.gif", Cat({Header(2, 1, 0x80), ColorTable(2), ImageDescriptor(0, 0, 2, 1),
                                           EncodedImage(2, {0, 3}), {0x3B}}));
  const fs::path out = Write("out.gif", Text("kept"));
  const ToolResult r = Run(Quote(in) + " " + Quote(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, out.string() + ": " + "Color not in color table\n");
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
  EXPECT_NE(r.err.find("usage: pelvado-gif convert IN OUT.gif [--encoder lzw|rle]"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.gif"));
}

// Each row's arguments follow the test folder's path and a slash.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ConvertUsageTest,
    ::testing::Values(UsageRow{"InputOnly", "in.gif"}, UsageRow{"ThreeFiles", "in.gif out.gif more.gif"},
                      UsageRow{"UnknownEncoder", "in.gif out.gif --encoder zip"},
                      UsageRow{"EncoderWithoutName", "in.gif out.gif --encoder"},
                      UsageRow{"OutputNotNamedGif", "in.gif out.png"}),
    [](const ::testing::TestParamInfo<UsageRow>& info) { return info.param.name; });

}  // namespace
