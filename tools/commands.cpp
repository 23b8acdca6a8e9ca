#include "tools/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "color/color_reduction.h"
#include "platform/graphics/bitmap.h"

namespace {
std::map<std::string, CommandFunction>& Commands() {
  static std::map<std::string, CommandFunction> commands;
  return commands;
}
}  // namespace

bool RegisterCommand(const char* name, CommandFunction function) {
  Commands()[name] = function;
  return true;
}

int RunCommand(const std::string& name, int argc, char** argv) {
  const auto it = Commands().find(name);
  if (it == Commands().end()) {
    std::fprintf(stderr, "pelvado-gif: unknown command '%s'; commands:%s\n", name.c_str(),
                 ListCommands().c_str());
    return 2;
  }
  return it->second(argc, argv);
}

std::string ListCommands() {
  std::string s;
  for (const auto& [name, f] : Commands()) s += " " + name;
  return s;
}

int FailCommand(const char* command, const std::string& message) {
  std::fprintf(stderr, "pelvado-gif %s: %s\n", command, message.c_str());
  return 1;
}

std::unique_ptr<TBitmap> DrawPictureFile(const std::string& fileName, TColor background) {
  RegisterAllPictureFormats();
  TPicture picture;
  picture.LoadFromFile(fileName);
  const std::int32_t width = picture.Width(), height = picture.Height();
  if (picture.Graphic() == nullptr || width <= 0 || height <= 0)
    throw Exception(fileName + ": the picture is empty");
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetSize(width, height);
  bitmap->Canvas().Brush.Color = background;
  bitmap->Canvas().FillRect(Rect(0, 0, width, height));
  bitmap->Canvas().Draw(0, 0, *picture.Graphic());
  return bitmap;
}

namespace {
// clang-format off
constexpr const char* kReductionNames[] = {"none",       "system20",  "halftone",  "systemgray",    "monochrome",
                                           "grayscale",  "colorcube", "quantize",  "quantizesystem"};
constexpr const char* kDitherNames[] = {"nearest", "floydsteinberg",    "stucki", "sierra",
                                        "jarvisjudiceninke", "stevensonarce", "burkes"};
// clang-format on

template <std::size_t N>
int IndexOfName(const char* const (&names)[N], const std::string& name) {
  for (std::size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<int>(i);
  return -1;
}
}  // namespace

int ReductionKindByName(const std::string& name) {
  return name == "best" ? ReduceBest : IndexOfName(kReductionNames, name);
}
int DitherKindByName(const std::string& name) { return IndexOfName(kDitherNames, name); }

int ReductionDepthByText(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  return text.empty() || *end != '\0' || errno != 0 || n < 0 || n > 8 ? -1 : static_cast<int>(n);
}

const char* const kReductionOptionsHelp =
    "  --reduce  none, system20, halftone, systemgray, monochrome, grayscale, colorcube (default),\n"
    "            quantize, quantizesystem, best\n"
    "  --dither  nearest (default), floydsteinberg, stucki, sierra, jarvisjudiceninke, stevensonarce, "
    "burkes\n"
    "  --depth   bits per pixel of the quantize and best palettes, 0 to 8 (default 8: 256 colors)\n";
