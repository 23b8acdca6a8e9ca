// Running the command-line tool pelvado-gif from the tests, and reading what it writes.
#pragma once

#include <png.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tooltest {

namespace fs = std::filesystem;

// Where the build puts the tool.
inline fs::path ToolPath() { return fs::path(PELVADO_BINARY_DIR) / "tools" / "pelvado-gif"; }

// One argument for the shell, single-quoted (a quote inside becomes '\'').
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
inline std::string Quote(const fs::path& path) { return Quote(path.string()); }

// The whole file as bytes in a string; empty when it cannot be read.
inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct CommandResult {
  int status = -1;  // the exit status; -1 when the command did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a shell command line with its standard output and error kept in files of the folder scratch.
inline CommandResult RunCommand(const std::string& commandLine, const fs::path& scratch) {
  const fs::path out = scratch / "stdout.txt";
  const fs::path err = scratch / "stderr.txt";
  const int raw = std::system((commandLine + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(out), ReadText(err)};
}

// Runs `pelvado-gif COMMAND ARGUMENTS`; the arguments are shell words, already quoted where needed.
inline CommandResult RunTool(const std::string& command, const std::string& arguments,
                             const fs::path& scratch) {
  return RunCommand(Quote(ToolPath()) + " " + command + " " + arguments, scratch);
}

// A PNG file's pixels in a libpng format (PNG_FORMAT_RGB, PNG_FORMAT_RGBA, ...), as values of Pixel
// (one byte per channel: std::uint8_t, or a struct of as many bytes as the format's pixels have).
// Width and height 0 when the file cannot be read.
template <class Pixel>
struct PngPixels {
  int width = 0, height = 0;
  std::vector<Pixel> pixels;
};
template <class Pixel>
PngPixels<Pixel> ReadPngPixels(const fs::path& path, std::uint32_t format) {
  PngPixels<Pixel> result;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
  image.format = format;
  std::vector<Pixel> pixels(PNG_IMAGE_SIZE(image) / sizeof(Pixel));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return result;
  result.width = static_cast<int>(image.width);
  result.height = static_cast<int>(image.height);
  result.pixels = std::move(pixels);
  return result;
}

}  // namespace tooltest
