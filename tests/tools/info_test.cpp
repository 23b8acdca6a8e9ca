// pelvado-gif info: the JSON description of what the GIF reader read, frame by frame, with the warnings;
// the error path (message on standard error, exit status 1) and the usage error. Runs the built tool on
// small files written by the test; skips when the tool is absent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif/gif_messages.h"
#include "platform/base/stream.h"
#include "tests/gif/gif_fixture.h"
#include "tests/support/skip.h"
#include "tests/support/tool_run.h"

namespace fs = std::filesystem;
using namespace giftest;

namespace {

using InfoResult = tooltest::CommandResult;

// Each test gets its own run of this folder: SetUp makes it, RunOn writes its input there, RunTool
// receives it as well, and TearDown deletes it.
class InfoCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(tooltest::ToolPath())) PELVADO_SKIP("pelvado-gif not built");
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share the name, so each relies on TearDown having cleared the folder before it.
    dir_ = fs::temp_directory_path() / ("pelvado_info_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code remove_all reports a failure here instead of throwing, so a folder that
    // cannot be removed does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs "pelvado-gif info" with the given arguments (already quoted where needed).
  InfoResult Run(const std::string& arguments) { return tooltest::RunTool("info", arguments, dir_); }
  InfoResult RunOn(const Bytes& file) {
    const fs::path path = dir_ / "picture.gif";
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before the tool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return Run("'" + path.string() + "'");
  }

  fs::path dir_;
};

// Decimal text, since the JSON holds the checksum as a bare number. It covers the color indices,
// one byte per pixel row by row, not the colors they stand for.
std::string Crc32(const Bytes& pixels) {
  return std::to_string(crc32(crc32(0L, Z_NULL, 0), pixels.data(), static_cast<uInt>(pixels.size())));
}

TEST_F(InfoCommandTest, DescribesEveryFrameAndItsExtensions) {
  const Bytes first = {0, 1, 2, 3, 3, 2};
  const Bytes second = {1, 1, 1, 1};
  // In the packed flags the low three bits n mean 2^(n+1) colors: 0x81 announces a global table of
  // 4, and 0xC1 a local table of 4 plus interlacing (0x40). Interlacing two rows still stores row
  // 0 before row 1, so second needs no reordering for its checksum.
  const Bytes file = Cat({Header(3, 2, 0x81, 2, 49),
                          ColorTable(4),
                          NetscapeLoop(5),
                          GraphicControl(0x09, 50, 3),  // disposal 2, transparent index 3
                          Comment("hi"),
                          ImageDescriptor(0, 0, 3, 2),
                          {2},
                          SubBlocks(PackCodes(2, EncodeCodes(2, first))),
                          ImageDescriptor(1, 0, 2, 2, 0xC1),
                          ColorTable(4),
                          {2},
                          SubBlocks(PackCodes(2, EncodeCodes(2, second))),
                          Comment("end"),
                          {0x3B}});
  const InfoResult r = RunOn(file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole text is compared, so key order and spacing count too. Extensions belong to the image
  // that follows them: the second frame has none and shows nulls, while the comment after the last
  // image becomes a third entry of size 0 without a checksum.
  EXPECT_EQ(
      r.out,
      "{\"requiredVersion\":2,\"width\":3,\"height\":2,\"background\":2,\"aspect\":49,\"globalColors\":4,"
      "\"frames\":["
      "{\"left\":0,\"top\":0,\"width\":3,\"height\":2,\"interlaced\":false,\"localColors\":0,"
      "\"transparent\":3,\"delay\":50,\"disposal\":2,\"loop\":5,"
      "\"extensions\":[\"loop\",\"graphicControl\",\"comment\"],\"crc32\":" +
          Crc32(first) +
          "},"
          "{\"left\":1,\"top\":0,\"width\":2,\"height\":2,\"interlaced\":true,\"localColors\":4,"
          "\"transparent\":null,\"delay\":null,\"disposal\":null,\"loop\":null,"
          "\"extensions\":[],\"crc32\":" +
          Crc32(second) +
          "},"
          "{\"left\":0,\"top\":0,\"width\":0,\"height\":0,\"interlaced\":false,\"localColors\":0,"
          "\"transparent\":null,\"delay\":null,\"disposal\":null,\"loop\":null,"
          "\"extensions\":[\"comment\"],\"crc32\":null}"
          "],\"warnings\":[]}\n");
}

TEST_F(InfoCommandTest, ListsWarningsWithTheirSenders) {
  const Bytes file = Cat({Header(1, 1),
                          {0x21, 0x99, 0x01, 'x', 0x00},  // an extension label nobody reads
                          ImageDescriptor(0, 0, 1, 1),
                          {2},
                          SubBlocks(PackCodes(2, EncodeCodes(2, {1}))),
                          {0x3B}});
  const InfoResult r = RunOn(file);
  EXPECT_EQ(r.status, 0) << r.err;
  // The text sought runs from the opening to the closing bracket of the list, so a second warning
  // would fail the test as well.
  EXPECT_NE(r.out.find("\"warnings\":[{\"sender\":\"TGIFExtensionList\",\"message\":\"" +
                       std::string(gifmsg::UnknownExtensionType) + "\"}]"),
            std::string::npos)
      << r.out;
}

TEST_F(InfoCommandTest, ReportsErrorsOnStandardErrorWithStatusOneAndUsageWithTwo) {
  const InfoResult notGif = RunOn(Text("this is not a picture"));
  EXPECT_EQ(notGif.status, 1);
  EXPECT_EQ(notGif.out, "");
  EXPECT_EQ(notGif.err,
            "pelvado-gif info: " + (dir_ / "picture.gif").string() + ": " + gifmsg::InvalidSignature + "\n");

  const InfoResult missing = Run("'" + (dir_ / "no such file.gif").string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err, "");

  const InfoResult usage = Run("");
  // Status 2 sets a wrong command line apart from a file that could not be read, which gives 1.
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "pelvado-gif info: a file is needed\nusage: pelvado-gif info FILE\n");
}

}  // namespace
