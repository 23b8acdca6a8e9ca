// pelvado-gif frames: one RGBA PNG per frame with pixels, named after the frame's index, at the frame's
// size, with the frame's own colors and alpha 0 exactly at its transparent pixels; errors on standard
// error with exit status 1. Runs the built pelvado-gif; skips when it is absent.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/gif/still_gif.h"
#include "tests/support/skip.h"
#include "tests/support/tool_run.h"

namespace fs = std::filesystem;
using namespace giftest;

namespace {

struct ToolRun {
  // RunFrames fills both fields from the finished run, so -1 remains only in a ToolRun that no run
  // has filled.
  int exitStatus = -1;
  std::string standardError;
};

// Runs pelvado-gif frames with the arguments (each single-quoted for the shell).
ToolRun RunFrames(const std::vector<std::string>& arguments, const fs::path& scratch) {
  std::string words;
  // Each word gets its own leading space and quotes, so a path with a blank in it, like the output
  // folder "the tool" below, still reaches the tool as one argument.
  for (const std::string& a : arguments) words += " " + tooltest::Quote(a);
  const tooltest::CommandResult r = tooltest::RunTool("frames", words, scratch);
  return {r.status, r.err};
}

struct Rgba {
  // ReadRgbaPng has libpng's PNG_FORMAT_RGBA pixels read straight into this type, so the four
  // bytes must stay in this order with nothing added between them.
  std::uint8_t r, g, b, a;
  // Alpha takes part in the comparison, so opaque white and kClear differ although their colors
  // are equal.
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Lets a failed comparison print its pixels as numbers; without the int conversions the stream
// would write each byte as a character.
std::ostream& operator<<(std::ostream& os, const Rgba& p) {
  return os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgba> pixels;
};

Picture ReadRgbaPng(const fs::path& path) {
  auto png = tooltest::ReadPngPixels<Rgba>(path, PNG_FORMAT_RGBA);
  return {png.width, png.height, std::move(png.pixels)};
}

class Scratch {
 public:
  explicit Scratch(const std::string& name)
      : path_(fs::temp_directory_path() / ("pelvado_frames_" + std::to_string(::getpid()) + "_" + name)) {
    // A folder left by an earlier process with the same id would add its files to the names a test
    // compares, so the test starts from an empty one.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() {
    // The overload with an error code reports a failed deletion without throwing, since an
    // exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }
  fs::path Write(const std::string& name, const Bytes& bytes) const {
    const fs::path file = path_ / name;
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before its path is handed to the tool.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  fs::path path_;
};

std::vector<std::string> FileNames(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // A directory iterator promises no order. Sorting makes the list comparable, and the zero-padded
  // numbers put frame-002 after frame-001.
  std::sort(names.begin(), names.end());
  return names;
}

constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};
constexpr Rgba kClear{255, 255, 255, 0};  // white, the transparent color of the tests, with alpha 0
// The tests' pixel values index this list: 0 is red, 1 green, 2 blue and 3 white.
const std::vector<TColor> kColors = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};

// One PNG the tool must write: its name inside the output folder, its size, and its pixels row by
// row from the top.
struct ExpectedFrame {
  std::string file;
  int width, height;
  std::vector<Rgba> pixels;
};

struct FramesCase {
  // Serves as the test's name suffix and as part of the scratch folder's name, so it must be
  // unique in the table and hold only letters, digits or underscores.
  const char* name;
  Bytes gif;
  // Listed in ascending order of file name, because the test compares the names with a sorted
  // listing.
  std::vector<ExpectedFrame> frames;
};

class FramesCommand : public ::testing::TestWithParam<FramesCase> {};

TEST_P(FramesCommand, WritesEachFramesOwnPicture) {
  if (!fs::exists(tooltest::ToolPath()))
    PELVADO_SKIP("pelvado-gif not built at " + tooltest::ToolPath().string());
  const FramesCase& c = GetParam();
  Scratch scratch(c.name);
  const fs::path input = scratch.Write("in.gif", c.gif);
  const fs::path output = scratch.Path() / "made" / "by" / "the tool";  // created with its parents
  const ToolRun run = RunFrames({input.string(), output.string()}, scratch.Path());
  // Stops here on failure, as listing an output folder that was never made would throw and hide
  // the tool's message.
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  std::vector<std::string> expectedNames;
  for (const ExpectedFrame& f : c.frames) expectedNames.push_back(f.file);
  // Comparing the whole list also catches a file too many, not just a missing one.
  EXPECT_EQ(FileNames(output), expectedNames);
  for (const ExpectedFrame& f : c.frames) {
    const Picture picture = ReadRgbaPng(output / f.file);
    // The size needs its own check: 4 x 1 and 2 x 2 pictures hold the same number of pixels and
    // could have equal lists.
    EXPECT_EQ(picture.width, f.width) << f.file;
    EXPECT_EQ(picture.height, f.height) << f.file;
    EXPECT_EQ(picture.pixels, f.pixels) << f.file;
  }
}

// In the transparent row, indices 3, 0, 3 and 1, 3, 3 with transparent index 3 give clear, red,
// clear over green, clear, clear. In the last row, index 0 is red in the first frame but (9, 8, 7)
// in the second, which has its own colors; the third frame's blue pixel keeps its color and loses
// only its alpha.
INSTANTIATE_TEST_SUITE_P(
    Table, FramesCommand,
    ::testing::Values(
        FramesCase{"OpaqueStill", StillGif(2, 1, kColors, {0, 2}), {{"frame-000.png", 2, 1, {kRed, kBlue}}}},
        FramesCase{"TransparentPixelsHaveAlphaZero",
                   StillGif(3, 2, kColors, {3, 0, 3, 1, 3, 3}, 3),
                   {{"frame-000.png", 3, 2, {kClear, kRed, kClear, kGreen, kClear, kClear}}}},
        // The transparent color appears elsewhere under another index: only the index makes a pixel clear.
        FramesCase{"SameColorUnderAnotherIndexStaysOpaque",
                   StillGif(2, 1, {RGB(255, 255, 255), RGB(255, 255, 255)}, {0, 1}, 1),
                   {{"frame-000.png", 2, 1, {{255, 255, 255, 255}, kClear}}}},
        FramesCase{"IndicesBeyondTheColorMapAreBlack",
                   StillGif(2, 1, {RGB(0, 255, 0)}, {0, 9}),
                   {{"frame-000.png", 2, 1, {kGreen, kBlack}}}},
        FramesCase{"FramesAtTheirOwnSizeWithTheirOwnColors",
                   GifFile(4, 4, kColors,
                           {FrameSpec{0, 0, 4, 1, {0, 1, 2, 3}, {}, {}},
                            FrameSpec{1, 2, 2, 1, {0, 1}, {RGB(9, 8, 7), RGB(6, 5, 4)}, {}},
                            FrameSpec{3, 3, 1, 1, {2}, {}, 2}}),
                   {{"frame-000.png", 4, 1, {kRed, kGreen, kBlue, {255, 255, 255, 255}}},
                    {"frame-001.png", 2, 1, {{9, 8, 7, 255}, {6, 5, 4, 255}}},
                    {"frame-002.png", 1, 1, {{0, 0, 255, 0}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;  // "IN" stands for the input file, "OUT" for the output folder
  // Left empty, no file is written and "IN" becomes the path of a file that does not exist.
  Bytes input;
  // Need only occur somewhere in standard error, so the text around it is free to change.
  std::string message;
  int status = 1;  // 2 for a wrong command line
};

class FramesCommandErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FramesCommandErrors, ReportOnStandardErrorWithTheirStatus) {
  if (!fs::exists(tooltest::ToolPath()))
    PELVADO_SKIP("pelvado-gif not built at " + tooltest::ToolPath().string());
  const ErrorCase& c = GetParam();
  Scratch scratch(c.name);
  const fs::path input = c.input.empty() ? scratch.Path() / "missing.gif" : scratch.Write("in.gif", c.input);
  std::vector<std::string> arguments;
  // Only a word that is exactly "IN" or "OUT" is replaced; options such as "--sideways" pass
  // through unchanged.
  for (const std::string& a : c.arguments)
    arguments.push_back(a == "IN" ? input.string() : a == "OUT" ? (scratch.Path() / "out").string() : a);
  const ToolRun run = RunFrames(arguments, scratch.Path());
  EXPECT_EQ(run.exitStatus, c.status);
  EXPECT_NE(run.standardError.find(c.message), std::string::npos) << run.standardError;
}

// The MissingFile message is the file name the test makes up for an empty input, so the two must
// agree. The usage rows supply a well-formed GIF, leaving the command line as the only cause of
// status 2.
INSTANTIATE_TEST_SUITE_P(
    Table, FramesCommandErrors,
    ::testing::Values(
        ErrorCase{"MissingFile", {"IN", "OUT"}, {}, "missing.gif"},
        ErrorCase{"NotAGif", {"IN", "OUT"}, Text("BM not a gif at all"), "Invalid GIF signature"},
        ErrorCase{"NoColorTableAnywhere",
                  {"IN", "OUT"},
                  StillGif(1, 1, {}, {0}),
                  "No global or local color table defined"},
        ErrorCase{"OneArgument", {"IN"}, StillGif(1, 1, kColors, {0}), "usage: pelvado-gif frames", 2},
        ErrorCase{"UnknownOption",
                  {"--sideways", "IN", "OUT"},
                  StillGif(1, 1, kColors, {0}),
                  "usage: pelvado-gif frames",
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
