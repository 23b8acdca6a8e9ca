// pelvado-gif optimize IN.gif OUT.gif [--options LIST] [--best]: loads IN, runs OptimizeImage with the
// options of LIST (a comma list of crop, merge, cleanup, colormaps, reducecolors; default
// crop,merge,cleanup,colormaps) and the color cube as reduction kind, and writes the result with the
// LZW encoder. --best instead writes the smallest file found that shows the same pictures with the same
// delays and loop count (OptimizeGifBest), never larger than IN. OUT is written only once the whole GIF
// is made.
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "gif/gif_image.h"
#include "gif/optimize_best.h"
#include "platform/base/stream.h"
#include "tools/command_line.h"
#include "tools/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: pelvado-gif optimize IN.gif OUT.gif [--options LIST] [--best]\n"
    "  LIST    a comma list of crop, merge, cleanup, colormaps, reducecolors\n"
    "          (default crop,merge,cleanup,colormaps)\n"
    "  --best  the smallest file that shows the same (LIST plays no part)\n";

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

void OptimizeBest(const std::string& in, const std::string& out) {
  const std::vector<std::uint8_t> input = ForFile(in, [&] { return ReadWholeFile(in); });
  const std::vector<std::uint8_t> smallest = ForFile(in, [&] { return OptimizeGifBest(input); });
  ForFile(out, [&] {
    TMemoryStream bytes;
    bytes.WriteBuffer(smallest.data(), static_cast<std::int64_t>(smallest.size()));
    bytes.SaveToFile(out);
  });
}

int Optimize(int argc, char** argv) {
  TGIFOptimizeOptions options{OptimizeCrop, OptimizeMerge, OptimizeCleanup, OptimizeColorMaps};
  bool best = false;
  TCommandLine line;
  line.Flag("--best", best);
  line.Option("--options", [&options](const std::string& list) {
    if (!ParseOptions(list, options)) throw ECommandLine(toolmsg::UnknownOptimizeOption(list));
    return true;
  });
  const std::vector<std::string> files = line.Parse(argc, argv, 2, 2);
  const std::string &in = files[0], &out = files[1];
  RegisterAllPictureFormats();
  if (best) {
    OptimizeBest(in, out);
    return 0;
  }
  TGIFImage image;
  ForFile(in, [&] { image.LoadFromFile(in); });
  ForFile(out, [&] { image.OptimizeImage(options, ReduceColorCube, 8, DitherNearest); });
  // A file of nothing but comments and other extensions that carry no picture loses all its frames:
  // a GIF without frames cannot be written (nor read).
  if (image.Images().Count() == 0) throw EFileError(in, toolmsg::NothingLeftToWrite);
  image.EncoderKind = EncoderLZW;
  WriteGifFile(image, out);
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("optimize", kUsage, Optimize);

}  // namespace
