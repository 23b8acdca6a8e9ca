// pelvado-gif optimize IN.gif OUT.gif [--options LIST]: loads IN, runs OptimizeImage with the options
// of LIST (a comma list of crop, merge, cleanup, colormaps, reducecolors; default
// crop,merge,cleanup,colormaps) and the color cube as reduction kind, and writes the result with the
// LZW encoder. OUT is written only once the whole GIF is made.
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "gif/gif_image.h"
#include "platform/base/stream.h"
#include "tools/command_line.h"
#include "tools/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: pelvado-gif optimize IN.gif OUT.gif [--options LIST]\n"
    "  LIST  a comma list of crop, merge, cleanup, colormaps, reducecolors\n"
    "        (default crop,merge,cleanup,colormaps)\n";

// The options of a comma list; false for an unknown or empty name.
bool ParseOptions(const std::string& list, TGIFOptimizeOptions& options) {
  static const std::pair<const char*, TGIFOptimizeOption> kNames[] = {{"crop", OptimizeCrop},
                                                                      {"merge", OptimizeMerge},
                                                                      {"cleanup", OptimizeCleanup},
                                                                      {"colormaps", OptimizeColorMaps},
                                                                      {"reducecolors", OptimizeReduceColors}};
  options = TGIFOptimizeOptions{};
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string name =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    bool known = false;
    for (const auto& [text, option] : kNames) {
      if (name == text) {
        options.Include(option);
        known = true;
      }
    }
    if (!known) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

int Optimize(int argc, char** argv) {
  TGIFOptimizeOptions options{OptimizeCrop, OptimizeMerge, OptimizeCleanup, OptimizeColorMaps};
  TCommandLine line;
  line.Option("--options", [&options](const std::string& list) {
    if (!ParseOptions(list, options)) throw ECommandLine("unknown option in '" + list + "'");
    return true;
  });
  const std::vector<std::string> files = line.Parse(argc, argv, 2, 2);
  const std::string &in = files[0], &out = files[1];
  RegisterAllPictureFormats();
  TGIFImage image;
  ForFile(in, [&] { image.LoadFromFile(in); });
  ForFile(out, [&] { image.OptimizeImage(options, ReduceColorCube, 8, DitherNearest); });
  image.EncoderKind = EncoderLZW;
  WriteGifFile(image, out);
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("optimize", kUsage, Optimize);

}  // namespace
