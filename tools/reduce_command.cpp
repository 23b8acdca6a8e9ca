// pelvado-gif reduce IN OUT.bmp [--reduce KIND] [--dither KIND] [--depth N]
//
// Loads IN through the picture facility, draws it onto a 24-bit bitmap at its natural size, reduces its
// colors and writes the result as a BMP file: 8 bits with its color table, or 24 bits for "none".
#include <cstdlib>
#include <cstring>
#include <string>

#include "color/color_reduction.h"
#include "platform/graphics/graphics.h"
#include "tools/commands.h"

namespace {

const std::string kUsage =
    std::string("usage: pelvado-gif reduce IN OUT.bmp [--reduce KIND] [--dither KIND] [--depth N]\n") +
    kReductionOptionsHelp;

int Fail(const std::string& message) { return FailCommand("reduce", message); }

int Reduce(int argc, char** argv) {
  std::string input, output;
  int reduction = ReduceColorCube, dither = DitherNearest;
  long depth = 8;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reduce" || arg == "--dither" || arg == "--depth") {
      if (i + 1 >= argc) return Fail(arg + " needs a value\n" + kUsage);
      const std::string value = argv[++i];
      if (arg == "--reduce") {
        reduction = ReductionKindByName(value);
        if (reduction < 0) return Fail("unknown reduction kind '" + value + "'\n" + kUsage);
      } else if (arg == "--dither") {
        dither = DitherKindByName(value);
        if (dither < 0) return Fail("unknown dither kind '" + value + "'\n" + kUsage);
      } else {
        depth = ReductionDepthByText(value);
        if (depth < 0) return Fail("--depth takes a number from 0 to 8, not '" + value + "'");
      }
    } else if (arg.rfind("--", 0) == 0) {
      return Fail("unknown option " + arg + "\n" + kUsage);
    } else if (input.empty()) {
      input = arg;
    } else if (output.empty()) {
      output = arg;
    } else {
      return Fail("too many arguments\n" + kUsage);
    }
  }
  if (output.empty()) return Fail("an input and an output file are needed\n" + kUsage);

  try {
    // A new bitmap starts white; transparent parts of the picture stay white.
    const auto bitmap = DrawPictureFile(input, clWhite);
    const auto result =
        ReduceToPalette(*bitmap, static_cast<std::uint8_t>(reduction), static_cast<std::uint8_t>(dither),
                        static_cast<std::int32_t>(depth), nullptr);
    if (result->GetEmpty()) return Fail("the reduction gave no picture");
    result->SaveToFile(output);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("reduce", Reduce);

}  // namespace
