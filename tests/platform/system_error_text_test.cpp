// The file system's reasons in the messages of failed opens speak Japanese like the window: real
// opens of a missing file, a folder, a path through a file and a name too long, and the numbered text
// for a reason a user does not meet with picture files.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/stream.h"
#include "tests/support/test_names.h"

namespace {

struct OpenFailureRow {
  std::string name;
  std::string path;  // under a fresh folder holding a file "file.bmp" and a folder "folder.bmp"
  std::string reason;
};

class FailedOpenTest : public ::testing::TestWithParam<OpenFailureRow> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("pelvado_open_" + GetParam().name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "folder.bmp");
    std::ofstream(dir_ / "file.bmp") << "BM";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_P(FailedOpenTest, NamesTheFileAndSaysWhyInJapanese) {
  const std::string path = (dir_ / GetParam().path).string();
  try {
    TFileStream stream(path, TFileMode::fmOpenRead);
    FAIL() << "opened " << path;
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "ファイル " + path + " を開けません: " + GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FailedOpenTest,
    ::testing::Values(
        OpenFailureRow{"MissingFile", "missing.jpg", "ファイルが見つかりません"},
        OpenFailureRow{"Folder", "folder.bmp", "ファイルではなくフォルダーです"},
        OpenFailureRow{"PathThroughAFile", "file.bmp/x.jpg", "パスの途中にフォルダーではないものがあります"},
        OpenFailureRow{"NameTooLong", std::string(300, 'a') + ".jpg", "ファイル名が長すぎます"}),
    testnames::ByName());

TEST(SystemErrorText, AReasonWithoutAJapaneseTextGivesItsNumberAndTheLibrarysText) {
  EXPECT_EQ(SystemErrorText(EPROTO), "システム エラー " + std::to_string(EPROTO) + " (Protocol error)");
}

}  // namespace
