// pelvado-gif render FILE OUT.png
//
// Loads FILE through the picture facility exactly as the slide show does (the graphic class chosen by
// the extension), draws it at its natural size onto a black 24-bit bitmap and writes that bitmap as a
// 24-bit PNG. On failure the error's message goes to standard error and the exit status is 1.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"
#include "tools/commands.h"

namespace {

constexpr const char* kUsage = "usage: pelvado-gif render FILE OUT.png";

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// Writes a 24-bit bitmap (rows B,G,R, top-down, padded) as an 8-bit RGB PNG. Empty string on success,
// else libpng's reason.
std::string WritePng(TBitmap& bitmap, const std::string& fileName) {
  GdiBitmap* bits = bitmap.Handle();
  if (bits == nullptr || bits->BitsPerPixel() != 24) return "no 24-bit picture to write";
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bits->Width());
  image.height = static_cast<png_uint_32>(bits->Height());
  image.format = PNG_FORMAT_BGR;
  // The row stride counts components, which are bytes here, so the bitmap's padded rows go as they are.
  if (!png_image_write_to_file(&image, fileName.c_str(), 0, bits->Row(0),
                               static_cast<png_int_32>(bits->RowBytes()), nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    return reason.empty() ? "cannot write the PNG file" : reason;
  }
  return {};
}

int Render(int argc, char** argv) {
  if (argc != 2) return Fail(kUsage);
  const std::string input = argv[0], output = argv[1];
  try {
    const auto bitmap = DrawPictureFile(input, clBlack);
    const std::string error = WritePng(*bitmap, output);
    if (!error.empty()) return Fail(output + ": " + error);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("render", Render);

}  // namespace
