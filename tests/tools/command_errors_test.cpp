// Every command of pelvado-gif reports its errors one way: a failure about a file as
// "pelvado-gif COMMAND: FILE: message" with status 1, a wrong command line as
// "pelvado-gif COMMAND: what is wrong" and the command's usage with status 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/skip.h"
#include "tests/support/test_names.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

struct ErrorRow {
  const char* name;
  const char* command;
  const char* arguments;  // "MISSING" stands for a file that does not exist, "OUT" for an output path
  int status;
  std::string begins;  // how standard error begins ("MISSING" again for the missing file's path)
};

class CommandErrors : public ::testing::TestWithParam<ErrorRow> {
 protected:
  void SetUp() override {
    if (!fs::exists(tooltest::ToolPath())) PELVADO_SKIP("pelvado-gif not built");
    dir_ =
        fs::temp_directory_path() / ("pelvado_errors_" + std::to_string(::getpid()) + "_" + GetParam().name);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // text with MISSING and OUT replaced by paths in the test folder.
  std::string Paths(std::string text) const {
    for (const auto& [word, path] : {std::pair{std::string("MISSING"), dir_ / "missing.gif"},
                                     std::pair{std::string("OUT"), dir_ / "out"}}) {
      for (std::size_t at; (at = text.find(word)) != std::string::npos;)
        text.replace(at, word.size(), path.string());
    }
    return text;
  }
  fs::path dir_;
};

TEST_P(CommandErrors, BeginWithTheCommandAndTheFile) {
  const ErrorRow& row = GetParam();
  const tooltest::CommandResult r = tooltest::RunTool(row.command, Paths(row.arguments), dir_);
  EXPECT_EQ(r.status, row.status) << r.err;
  EXPECT_EQ(r.err.substr(0, Paths(row.begins).size()), Paths(row.begins)) << r.err;
  if (row.status == 2) {
    EXPECT_NE(r.err.find(std::string("\nusage: pelvado-gif ") + row.command), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// The rest of the line is the system's reason.
const std::string kMissing = "MISSING: ファイル MISSING を開けません";

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandErrors,
    ::testing::Values(
        ErrorRow{"RenderMissingInput", "render", "MISSING OUT", 1, "pelvado-gif render: " + kMissing},
        ErrorRow{"InfoMissingInput", "info", "MISSING", 1, "pelvado-gif info: " + kMissing},
        ErrorRow{"ConvertMissingInput", "convert", "MISSING OUT.gif", 1, "pelvado-gif convert: " + kMissing},
        ErrorRow{"OptimizeMissingInput", "optimize", "MISSING OUT", 1, "pelvado-gif optimize: " + kMissing},
        ErrorRow{"ReduceMissingInput", "reduce", "MISSING OUT", 1, "pelvado-gif reduce: " + kMissing},
        ErrorRow{"FramesMissingInput", "frames", "MISSING OUT", 1, "pelvado-gif frames: " + kMissing},
        ErrorRow{"ComposedFramesMissingInput", "frames", "MISSING OUT --composed", 1,
                 "pelvado-gif frames: " + kMissing},
        ErrorRow{"CopyMissingInput", "copy", "MISSING", 1, "pelvado-gif copy: " + kMissing},
        ErrorRow{"RenderWithoutFiles", "render", "", 2, "pelvado-gif render: too few files\n"},
        ErrorRow{"InfoWithTwoFiles", "info", "MISSING OUT", 2, "pelvado-gif info: too many files\n"},
        ErrorRow{"ReduceDepthOutOfRange", "reduce", "MISSING OUT --depth 9", 2,
                 "pelvado-gif reduce: --depth takes a number from 0 to 8, not '9'\n"},
        ErrorRow{"ConvertUnknownDither", "convert", "MISSING OUT.gif --dither fancy", 2,
                 "pelvado-gif convert: --dither does not take 'fancy'\n"},
        ErrorRow{"OptimizeUnknownOption", "optimize", "MISSING OUT --best-ever", 2,
                 "pelvado-gif optimize: unknown option --best-ever\n"},
        ErrorRow{"CopySecondsWithoutValue", "copy", "MISSING --seconds", 2,
                 "pelvado-gif copy: --seconds needs a value\n"},
        ErrorRow{"PasteWithoutFile", "paste", "", 2, "pelvado-gif paste: a file is needed\n"}),
    testnames::ByName());

}  // namespace
