// Damaged files kept under tests/data/gif, each named after its defect (fuzzer findings among them):
// each must load or fail with the codec's error, with the warnings it gives today.
#include <gtest/gtest.h>

#include <filesystem>

#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "tests/support/test_names.h"

using namespace giftest;

namespace {

struct DamagedCase {
  const char* file;
  int frames;
  std::string error;
  std::vector<Warning> warnings;
};

class DamagedFiles : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedFiles, LoadWithTheirWarningsAndErrors) {
  const DamagedCase& c = GetParam();
  const Bytes bytes = ReadWholeFile(std::string(PELVADO_TEST_DATA) + "/gif/" + c.file);
  TGIFImage image;
  std::vector<Warning> warnings;
  CollectWarnings(image, warnings);
  std::string error;
  try {
    Load(image, bytes);
  } catch (const Exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(image.Images().Count(), c.frames);
  EXPECT_EQ(warnings, c.warnings);
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = *image.Images().Frame(i);
    EXPECT_EQ(static_cast<std::size_t>(frame.DataSize()),
              static_cast<std::size_t>(frame.Width()) * frame.Height());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFiles,
    ::testing::Values(
        // A first frame of 17993 x 14648 pixels whose minimum code size is 12: the frame keeps its fill
        // value without the cost of writing a quarter gigabyte (found by the fuzzer as a time-out).
        DamagedCase{"huge_interlaced_frame_code_size_12.gif",
                    24,
                    "",
                    {{"TGIFSubImage", "Invalid GIF data"}, {"TGIFSubImage", "Premature end of data"}}},
        // An interlaced frame of millions of pixels with a few bytes of data: only the decoded rows are
        // moved into place (found by the fuzzer as a slow input).
        DamagedCase{"huge_interlaced_frame_little_data.gif",
                    1,
                    "",
                    {{"TGIFExtensionList", "Invalid extension introducer"},
                     {"TGIFImageList", "Unknown GIF block type"},
                     {"TGIFTrailer", "Invalid Image trailer"}}}),
    testnames::NameBy([](const DamagedCase& c) { return std::filesystem::path(c.file).stem().string(); }));

}  // namespace
