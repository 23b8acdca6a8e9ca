// pelvado-gif copy of a picture that is not a GIF: importing it may need Qt's painting (a metafile's
// text and shapes), which must share the one application object the clipboard uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/hostile_files.h"
#include "tests/support/skip.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

TEST(CopyCommand, CopiesAMetafileAndEndsCleanly) {
  if (!fs::exists(tooltest::ToolPath())) PELVADO_SKIP("pelvado-gif not built");
  const fs::path dir = fs::temp_directory_path() / ("pelvado_copy_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path emf = dir / "squares.emf";
  const hostile::Bytes bytes = hostile::Emf(64, 48, hostile::EmfRecord(43, {8, 8, 40, 30}), 3);
  std::ofstream(emf, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The clipboard of Qt's off-screen platform, served for no time at all.
  const tooltest::CommandResult run =
      tooltest::RunCommand("QT_QPA_PLATFORM=offscreen " + tooltest::Quote(tooltest::ToolPath()) + " copy " +
                               tooltest::Quote(emf) + " --seconds 0",
                           dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  // Two application objects made the tool crash at its exit, after the work was done.
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
