/*
 * Turns a command's arguments into values in the caller's variables and a list of files. Each
 * declaration puts a name and a callback in options_; Parse walks the arguments once and runs the
 * matching callback on the spot. The callbacks made here hold references to the caller's
 * variables, so options must be declared before Parse, and those variables must still exist when
 * it runs.
 */
#include "tools/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "color/color_reduction.h"
#include "tools/commands.h"

void TCommandLine::Flag(const std::string& name, bool& flag) {
  // Parse hands a flag an empty string; the assignment yields true, so a flag is never refused.
  options_.push_back({name, false, [&flag](const std::string&) { return flag = true; }});
}

void TCommandLine::Option(const std::string& name, ReadValue read) {
  options_.push_back({name, true, std::move(read)});
}

namespace {
// Reads text as a whole number from low to high; false for anything else.
bool ReadWholeNumber(const std::string& text, long low, long high, long& number) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "12x" leaves end on the x and fails.
  // Empty text needs its own test, because end then sits on the terminator as after a full read.
  // errno, cleared above since strtol never resets it, reveals a number too large for long.
  if (text.empty() || *end != '\0' || errno != 0 || n < low || n > high) return false;
  number = n;
  return true;
}
}  // namespace

void TCommandLine::Number(const std::string& name, long low, long high, long& number) {
  Option(name, [name, low, high, &number](const std::string& value) {
    if (!ReadWholeNumber(value, low, high, number))
      throw ECommandLine(toolmsg::NumberOutOfRange(name, low, high, value));
    return true;
  });
}

bool TCommandLine::Given(const std::string& name) const {
  for (const Declared& option : options_)
    if (option.name == name) return option.given;
  return false;
}

std::vector<std::string> TCommandLine::Parse(int argc, char** argv, std::size_t minFiles,
                                             std::size_t maxFiles) {
  std::vector<std::string> files;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    // An empty argument or a lone "-" counts as a file.
    if (argument.size() < 2 || argument[0] != '-') {
      files.push_back(argument);
      continue;
    }
    Declared* option = nullptr;
    for (Declared& declared : options_)
      if (declared.name == argument) option = &declared;
    if (option == nullptr) throw ECommandLine(toolmsg::UnknownOption(argument));
    std::string value;
    if (option->takesValue) {
      if (i + 1 >= argc) throw ECommandLine(toolmsg::NeedsValue(argument));
      // The next argument is taken whatever it looks like, so "--depth -1" reaches the range check
      // as -1 and is not looked up as an option.
      value = argv[++i];
    }
    if (!option->read(value)) throw ECommandLine(toolmsg::DoesNotTake(argument, value));
    option->given = true;
  }
  if (files.size() < minFiles) throw ECommandLine(minFiles == 1 ? toolmsg::FileNeeded : toolmsg::TooFewFiles);
  if (files.size() > maxFiles) throw ECommandLine(toolmsg::TooManyFiles);
  return files;
}

namespace {
// clang-format off
constexpr const char* kReductionNames[] = {"none",       "system20",  "halftone",  "systemgray",    "monochrome",
                                           "grayscale",  "colorcube", "quantize",  "quantizesystem"};
constexpr const char* kDitherNames[] = {"nearest", "floydsteinberg",    "stucki", "sierra",
                                        "jarvisjudiceninke", "stevensonarce", "burkes"};
// clang-format on

// Reads a name of names into kind; false for another name.
template <std::size_t N>
bool KindByName(const char* const (&names)[N], const std::string& name, std::uint8_t& kind) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) {
      // The position in the table becomes the kind, so "stucki" gives 2; reordering a table
      // changes what its names select.
      kind = static_cast<std::uint8_t>(i);
      return true;
    }
  }
  return false;
}
}  // namespace

void AddReductionOptions(TCommandLine& line, TReductionSettings& settings) {
  line.Option("--reduce", [&settings](const std::string& v) {
    if (v != "best") return KindByName(kReductionNames, v, settings.reduction);
    settings.reduction = ReduceBest;
    return true;
  });
  line.Option("--dither",
              [&settings](const std::string& v) { return KindByName(kDitherNames, v, settings.dither); });
  line.Number("--depth", 0, 8, settings.depth);
}

const char* const kReductionOptionsHelp =
    "  --reduce  none, system20, halftone, systemgray, monochrome, grayscale, colorcube (default),\n"
    "            quantize, quantizesystem, best\n"
    "  --dither  nearest (default), floydsteinberg, stucki, sierra, jarvisjudiceninke, stevensonarce, "
    "burkes\n"
    "  --depth   bits per pixel of the quantize and best palettes, 0 to 8 (default 8: 256 colors)\n";
