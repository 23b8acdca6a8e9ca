// pelvado-gif optimize IN.gif OUT.gif [--options LIST] [--best]: loads IN, runs OptimizeImage with the
// options of LIST (a comma list of crop, merge, cleanup, colormaps, reducecolors; default
// crop,merge,cleanup,colormaps) and the color cube as reduction kind, and writes the result with the
// LZW encoder. --best instead writes the smallest file found that shows the same pictures with the same
// delays and loop count (OptimizeGifBest), never larger than IN. OUT is written only once the whole GIF
// is made. Errors: the message on standard error, exit status 1.
#include <cstring>
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "gif/gif_image.h"
#include "gif/optimize_best.h"
#include "platform/base/stream.h"
#include "tools/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: pelvado-gif optimize IN.gif OUT.gif [--options LIST] [--best]\n"
    "  LIST    a comma list of crop, merge, cleanup, colormaps, reducecolors\n"
    "          (default crop,merge,cleanup,colormaps)\n"
    "  --best  the smallest file that shows the same (LIST plays no part)\n";

int Fail(const std::string& message) { return FailCommand("optimize", message); }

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

int OptimizeBest(const std::string& in, const std::string& out) {
  std::vector<std::uint8_t> input;
  try {
    input = ReadWholeFile(in);
  } catch (const std::exception& e) {
    return Fail(in + ": " + e.what());
  }
  std::vector<std::uint8_t> smallest;
  try {
    smallest = OptimizeGifBest(input);
  } catch (const std::exception& e) {
    return Fail(in + ": " + e.what());
  }
  try {
    TMemoryStream bytes;
    bytes.WriteBuffer(smallest.data(), static_cast<std::int64_t>(smallest.size()));
    bytes.SaveToFile(out);
  } catch (const std::exception& e) {
    return Fail(out + ": " + e.what());
  }
  return 0;
}

int Optimize(int argc, char** argv) {
  std::string in, out;
  TGIFOptimizeOptions options{OptimizeCrop, OptimizeMerge, OptimizeCleanup, OptimizeColorMaps};
  bool best = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--best") {
      best = true;
    } else if (arg == "--options") {
      if (i + 1 >= argc) return Fail("--options needs a list\n" + std::string(kUsage));
      const std::string list = argv[++i];
      if (!ParseOptions(list, options)) return Fail("unknown option in '" + list + "'\n" + kUsage);
    } else if (arg.rfind("--", 0) == 0) {
      return Fail("unknown option " + arg + "\n" + kUsage);
    } else if (in.empty()) {
      in = arg;
    } else if (out.empty()) {
      out = arg;
    } else {
      return Fail("too many arguments\n" + std::string(kUsage));
    }
  }
  if (out.empty()) return Fail("an input and an output file are needed\n" + std::string(kUsage));
  RegisterAllPictureFormats();
  if (best) return OptimizeBest(in, out);
  TGIFImage image;
  try {
    image.LoadFromFile(in);
  } catch (const std::exception& e) {
    return Fail(in + ": " + e.what());
  }
  try {
    image.OptimizeImage(options, ReduceColorCube, 8, DitherNearest);
    // A file of nothing but comments and other extensions that carry no picture loses all its frames:
    // a GIF without frames cannot be written (nor read).
    if (image.Images().Count() == 0)
      return Fail(in + ": nothing is left to write: the file holds no picture");
    image.EncoderKind = EncoderLZW;
    TMemoryStream bytes;
    image.SaveToStream(bytes);
    bytes.SaveToFile(out);
  } catch (const std::exception& e) {
    return Fail(out + ": " + e.what());
  }
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("optimize", Optimize);

}  // namespace
