// pelvado-gif render FILE OUT.png
//
// Loads FILE through the picture facility exactly as the slide show does (the graphic class chosen by
// the extension), draws it at its natural size onto a black 24-bit bitmap and writes that bitmap as a
// 24-bit PNG.
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/png_file.h"

namespace {

int Render(int argc, char** argv) {
  const std::vector<std::string> files = TCommandLine().Parse(argc, argv, 2, 2);
  const auto bitmap = DrawPictureFile(files[0], clBlack);
  WriteBitmapPng(*bitmap, files[1]);
  return 0;
}

[[maybe_unused]] const bool registered =
    RegisterCommand("render", "usage: pelvado-gif render FILE OUT.png\n", Render);

}  // namespace
