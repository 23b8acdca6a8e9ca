// pelvado-gif render: pixel-for-pixel agreement with libjpeg's own djpeg (turned upright as the EXIF
// orientation says) on every corpus JPEG that djpeg reads cleanly, transparency over black, error messages
// and exit status, and the registry order the command loads through. Runs the built pelvado-gif; skips when
// it (or djpeg) is absent.
#include <gtest/gtest.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/formats/jpeg_image.h"
#include "tests/support/corpus.h"
#include "tests/support/tool_run.h"
#include "tools/commands.h"

namespace fs = std::filesystem;

namespace {

using tooltest::CommandResult;
using tooltest::Quote;
using tooltest::ReadText;
using tooltest::RunCommand;
using tooltest::RunTool;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("pelvado_render_" + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

RgbImage ReadPng(const fs::path& path) {
  auto png = tooltest::ReadPngPixels<std::uint8_t>(path, PNG_FORMAT_RGB);
  return {png.width, png.height, std::move(png.pixels)};
}

// Binary PGM (gray, expanded to RGB) or PPM with maxval 255, as djpeg writes them.
RgbImage ReadPnm(const fs::path& path) {
  RgbImage out;
  const std::string data = ReadText(path);
  std::size_t pos = 0;
  std::vector<long> fields;
  std::string magic;
  while (fields.size() < 3 && pos < data.size()) {
    if (std::isspace(static_cast<unsigned char>(data[pos]))) {
      ++pos;
    } else if (data[pos] == '#') {
      pos = data.find('\n', pos);
    } else {
      const std::size_t end = data.find_first_of(" \t\r\n", pos);
      if (end == std::string::npos) return out;
      const std::string token = data.substr(pos, end - pos);
      if (magic.empty()) {
        magic = token;
      } else {
        fields.push_back(std::stol(token));
      }
      pos = end;
    }
  }
  if ((magic != "P5" && magic != "P6") || fields.size() != 3 || fields[2] != 255) return out;
  ++pos;  // the single whitespace after the maxval
  const int channels = magic == "P6" ? 3 : 1;
  const std::size_t count = static_cast<std::size_t>(fields[0] * fields[1]);
  if (data.size() < pos + count * static_cast<std::size_t>(channels)) return out;
  out.width = static_cast<int>(fields[0]), out.height = static_cast<int>(fields[1]);
  out.rgb.resize(count * 3);
  for (std::size_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c)
      out.rgb[i * 3 + static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>(data[pos + i * static_cast<std::size_t>(channels) +
                                         (channels == 3 ? static_cast<std::size_t>(c) : 0)]);
  return out;
}

// ImageMagick's options that turn a picture stored with an EXIF orientation upright ("" for 1).
std::string ImageMagickTurn(int orientation) {
  switch (orientation) {
    case 2: return "-flop";
    case 3: return "-rotate 180";
    case 4: return "-flip";
    case 5: return "-transpose";
    case 6: return "-rotate 90";
    case 7: return "-transverse";
    case 8: return "-rotate 270";
    default: return "";
  }
}

bool HaveTool() { return fs::exists(tooltest::ToolPath()); }
bool HaveDjpeg() { return std::system("command -v djpeg >/dev/null 2>&1") == 0; }

#define TOOL_OR_SKIP() \
  if (!HaveTool()) PELVADO_SKIP("pelvado-gif not built at " + tooltest::ToolPath().string())

// ---- Agreement with djpeg ----

TEST(RenderJpeg, MatchesDjpegPixelForPixelOnEveryCorpusFileItReads) {
  TOOL_OR_SKIP();
  if (!HaveDjpeg()) PELVADO_SKIP("djpeg (libjpeg-turbo-progs) is not installed");
  CORPUS_DIR_OR_SKIP(dir, "jpeg");
  TempDir temp;
  std::vector<fs::path> files = CorpusFiles(dir, ".jpg");
  for (const auto& p : CorpusFiles(dir, ".jpeg")) files.push_back(p);
  int compared = 0, comparedWithWarnings = 0, skipped = 0, turned = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    // Grayscale files are shown from 236 gray levels; their reference is quantized alike.
    bool grayscale = false;
    try {
      TJPEGImage image;
      image.LoadFromFile(file.string());
      grayscale = image.Grayscale();
    } catch (const EInvalidGraphic&) {
    }
    const fs::path pnm = temp.Path() / "reference.pnm", png = temp.Path() / "ours.png";
    const CommandResult reference =
        RunCommand(std::string("djpeg -dct float ") + (grayscale ? "-colors 236 " : "") + "-outfile " +
                       Quote(pnm) + " " + Quote(file),
                   temp.Path());
    // djpeg exits with 2 after warnings (corrupt data it recovers from): libjpeg's warnings are silent
    // for us, and the pixels libjpeg recovers must be the same; those files are compared too.
    const bool clean = reference.status == 0 && reference.err.empty();
    if (!clean && reference.status != 2) {
      ++skipped;  // djpeg fails on it
      continue;
    }
    clean ? ++compared : ++comparedWithWarnings;
    // A photo is shown upright as its EXIF orientation says: the reference is djpeg's picture turned
    // so by ImageMagick, as ImageMagick reads the tag.
    const CommandResult tag =
        RunCommand("identify -format '%[EXIF:Orientation]' " + Quote(file), temp.Path());
    const std::string turn = ImageMagickTurn(tag.status == 0 ? std::atoi(tag.out.c_str()) : 1);
    if (!turn.empty()) {
      ++turned;
      const CommandResult converted =
          RunCommand("convert " + Quote(pnm) + " " + turn + " " + Quote(pnm), temp.Path());
      ASSERT_EQ(converted.status, 0) << converted.err;
    }
    const CommandResult ours = RunTool("render", Quote(file) + " " + Quote(png), temp.Path());
    ASSERT_EQ(ours.status, 0) << ours.err;
    const RgbImage expected = ReadPnm(pnm), actual = ReadPng(png);
    ASSERT_GT(expected.width, 0) << "unreadable djpeg output";
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < expected.rgb.size(); ++i)
      if (expected.rgb[i] != actual.rgb[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << (clean ? "" : "(djpeg warned: " + reference.err + ") ")
                             << "first difference at pixel " << first / 3 << " (x "
                             << (first / 3) % static_cast<std::size_t>(expected.width) << ", y "
                             << (first / 3) / static_cast<std::size_t>(expected.width) << ")";
  }
  std::printf(
      "compared with djpeg: %d corpus JPEGs it reads cleanly, %d it reads with warnings (%d of these "
      "turned upright by their EXIF orientation); %d it refuses\n",
      compared, comparedWithWarnings, turned, skipped);
  EXPECT_GT(compared, 50);
  EXPECT_GE(turned, 10) << "the corpus's photos with an orientation tag were not found";
}

// ---- Other pictures and errors ----

// A 2 x 2 icon, 24 bits: top-left pixel masked out, the others red, green and blue.
const std::vector<std::uint8_t> kTinyIcon = {
    0,    0, 1, 0, 1, 0,                                          // directory: icon, one entry
    2,    2, 0, 0, 1, 0,   24, 0, 64, 0,   0, 0,   22, 0, 0,  0,  // 2 x 2, 24 bits, 64 bytes at 22
    40,   0, 0, 0, 2, 0,   0,  0, 4,  0,   0, 0,   1,  0, 24, 0,  // header: 2 x (2 x 2), 24 bits
    0,    0, 0, 0, 0, 0,   0,  0, 0,  0,   0, 0,   0,  0, 0,  0,
    0,    0, 0, 0, 0, 0,   0,  0, 0,  255, 0, 255, 0,  0, 0,  0,  // bottom row (B,G,R): green, blue, padding
    0,    0, 0, 0, 0, 255, 0,  0,                                 // top row: (masked), red, padding
    0,    0, 0, 0,                                                // mask, bottom row: opaque
    0x80, 0, 0, 0,                                                // mask, top row: first pixel transparent
};

TEST(RenderCommand, DrawsTransparentPartsOverBlack) {
  TOOL_OR_SKIP();
  TempDir temp;
  const fs::path ico = temp.Path() / "tiny.ico", png = temp.Path() / "tiny.png";
  std::ofstream(ico, std::ios::binary)
      .write(reinterpret_cast<const char*>(kTinyIcon.data()), static_cast<std::streamsize>(kTinyIcon.size()));
  const CommandResult run = RunTool("render", Quote(ico) + " " + Quote(png), temp.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  const RgbImage image = ReadPng(png);
  ASSERT_EQ(image.width, 2);
  ASSERT_EQ(image.height, 2);
  const std::vector<std::uint8_t> expected = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  EXPECT_EQ(image.rgb, expected);
}

struct ErrorCase {
  const char* name;
  std::string file;      // relative to the temporary folder unless absolute
  std::string contents;  // written there first unless empty
  std::string message;   // what standard error must say
};

TEST(RenderCommand, FailsWithTheErrorMessageAndStatusOne) {
  TOOL_OR_SKIP();
  TempDir temp;
  const std::string damagedJpeg = std::string(PELVADO_TEST_DATA) + "/jpeg_bad_progression.jpg";
  const ErrorCase cases[] = {
      {"unknown extension", "notes.txt", "text", "拡張子 .txt の画像形式は処理できません"},
      {"no extension", "README", "text", "拡張子 . の画像形式は処理できません"},
      {"missing file", "missing.jpg", "", "missing.jpg を開けません"},
      {"damaged icon", "broken.ico", std::string("\0\0\1\0\1\0", 6), "アイコン イメージは有効ではありません"},
      {"not a JPEG", "fake.jpg", "GIF89a", "JPEG エラー #" + std::to_string(JERR_NO_SOI)},
      {"JPEG data damaged after its header", damagedJpeg, "",
       "JPEG エラー #" + std::to_string(JERR_BAD_PROGRESSION)},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = fs::path(c.file).is_absolute() ? fs::path(c.file) : temp.Path() / c.file;
    if (!c.contents.empty()) std::ofstream(input, std::ios::binary) << c.contents;
    const fs::path out = temp.Path() / "out.png";
    const CommandResult run = RunTool("render", Quote(input) + " " + Quote(out), temp.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << "stderr: " << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// The PNG cannot be made, or its writing fails half-way: the message names the output and says why, and
// a half-written file is not left behind (a device given as the output stays).
TEST(RenderCommand, ReportsAnOutputItCannotWriteByName) {
  TOOL_OR_SKIP();
  TempDir temp;
  const fs::path ico = temp.Path() / "tiny.ico";
  std::ofstream(ico, std::ios::binary)
      .write(reinterpret_cast<const char*>(kTinyIcon.data()), static_cast<std::streamsize>(kTinyIcon.size()));
  const fs::path nowhere = temp.Path() / "missing-folder" / "out.png";
  const CommandResult missing = RunTool("render", Quote(ico) + " " + Quote(nowhere), temp.Path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("pelvado-gif render: " + nowhere.string() + ": ファイル " + nowhere.string() +
                                  " を作成できません: ",
                              0),
            0u)
      << missing.err;
  const CommandResult full = RunTool("render", Quote(ico) + " /dev/full", temp.Path());
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "pelvado-gif render: /dev/full: ストリームの書き込みエラー\n");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// ---- The registry the command loads through ----

TEST(PictureFormats, AreRegisteredInTheShowsOrder) {
  RegisterAllPictureFormats();
  std::vector<std::string> extensions;
  for (const auto& f : TPicture::FileFormats()) extensions.push_back(f.extension);
  const std::vector<std::string> expected = {"wmf", "emf", "ico", "bmp", "jpeg", "jpg", "gif"};
  EXPECT_EQ(extensions, expected);
  const TGraphicClass* ico = TPicture::FindFileFormat("ICO");
  ASSERT_NE(ico, nullptr);
  EXPECT_STREQ(ico->create()->ClassName(), "TIcon");
  for (const auto& f : TPicture::FileFormats()) {
    if (f.extension == "ico") {
      EXPECT_EQ(f.description, "アイコン");
    }
  }
}

}  // namespace
