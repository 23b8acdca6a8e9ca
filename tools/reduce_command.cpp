// pelvado-gif reduce IN OUT.bmp [--reduce KIND] [--dither KIND] [--depth N]
//
// Loads IN through the picture facility, draws it onto a 24-bit bitmap at its natural size, reduces its
// colors and writes the result as a BMP file: 8 bits with its color table, or 24 bits for "none".
#include <string>
#include <vector>

#include "color/color_reduction.h"
#include "platform/graphics/graphics.h"
#include "tools/command_line.h"
#include "tools/commands.h"

namespace {

const std::string kUsage =
    std::string("usage: pelvado-gif reduce IN OUT.bmp [--reduce KIND] [--dither KIND] [--depth N]\n") +
    kReductionOptionsHelp;

int Reduce(int argc, char** argv) {
  TReductionSettings settings{ReduceColorCube, DitherNearest};
  TCommandLine line;
  AddReductionOptions(line, settings);
  const std::vector<std::string> files = line.Parse(argc, argv, 2, 2);
  const std::string &input = files[0], &output = files[1];
  // A new bitmap starts white; transparent parts of the picture stay white.
  const auto bitmap = DrawPictureFile(input, clWhite);
  const auto result = ForFile(input, [&] {
    return ReduceToPalette(*bitmap, settings.reduction, settings.dither,
                           static_cast<std::int32_t>(settings.depth), nullptr);
  });
  if (result->GetEmpty()) throw EFileError(input, toolmsg::ReductionGaveNoPicture);
  ForFile(output, [&] { result->SaveToFile(output); });
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("reduce", kUsage, Reduce);

}  // namespace
