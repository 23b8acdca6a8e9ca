// pelvado-gif frames FILE OUTDIR [--composed [--background RRGGBB]]
//
// Loads FILE as a GIF and writes, for every frame i that has pixels, OUTDIR/frame-NNN.png (NNN: i in
// three digits): the frame's own rendering at the frame's size as RGBA, the colors from its active color
// map, alpha 0 exactly where the frame is transparent and the pixel is the transparent color index, else
// 255. Frames are rendered by the plain path, as on a true-color screen. OUTDIR is created when missing.
// On an error the message goes to standard error and the exit status is 1.
// With --composed it writes instead what the image control shows after each frame of the animation
// played once (OUTDIR/composed-NNN.png, tools/composed_frames.h), over the background color RRGGBB
// (default 000000).
#include <png.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/graphics/bitmap.h"
#include "tools/commands.h"
#include "tools/composed_frames.h"

namespace {

constexpr const char* kUsage = "usage: pelvado-gif frames FILE OUTDIR [--composed [--background RRGGBB]]";

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// A picture of one frame, 4 bytes per pixel (red, green, blue, alpha), rows top to bottom.
struct FramePicture {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// The frame's own rendering: its cached bitmap (palette indices with the color table of the frame's
// colors) and its transparency mask.
FramePicture RenderedFrame(TGIFSubImage& frame) {
  TBitmap* bitmap = frame.Bitmap();
  HBITMAP bits = bitmap ? bitmap->Handle() : nullptr;
  if (bits == nullptr || bits->BitsPerPixel() != 8) throw Exception("frame was not rendered");
  const HBITMAP mask = frame.HasMask() ? frame.Mask() : nullptr;
  FramePicture picture;
  picture.width = bits->Width();
  picture.height = bits->Height();
  picture.rgba.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4);
  const TColorTable& table = bits->ColorTable();
  std::uint8_t* out = picture.rgba.data();
  for (std::int32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* row = bits->Row(y);
    const std::uint8_t* maskRow = mask ? mask->Row(y) : nullptr;
    for (std::int32_t x = 0; x < picture.width; ++x, out += 4) {
      const TRGBQuad color = row[x] < table.size() ? table[row[x]] : TRGBQuad{};
      out[0] = color.rgbRed;
      out[1] = color.rgbGreen;
      out[2] = color.rgbBlue;
      out[3] = maskRow && ((maskRow[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
    }
  }
  return picture;
}

// Empty string on success, else libpng's reason.
std::string WritePng(const FramePicture& picture, const std::string& fileName) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, fileName.c_str(), 0, picture.rgba.data(), 0, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    return reason.empty() ? "cannot write the PNG file" : reason;
  }
  return {};
}

std::string FrameFileName(const std::filesystem::path& directory, std::int32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%03d.png", static_cast<int>(index));
  return (directory / name).string();
}

struct FramesOptions {
  std::string input;
  std::filesystem::path output;
  bool composed = false;
  TColor background = clBlack;
};

// The arguments: FILE and OUTDIR, and the options. Returns false when they do not fit; error then holds
// what to say (the usage when it is empty).
bool ParseArguments(int argc, char** argv, FramesOptions& options, std::string& error) {
  std::vector<std::string> positional;
  bool background = false;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--composed") {
      options.composed = true;
    } else if (argument == "--background") {
      if (i + 1 >= argc) return false;
      const std::optional<TColor> color = ParseBackgroundColor(argv[++i]);
      if (!color) {
        error = std::string("--background: not a color RRGGBB: ") + argv[i];
        return false;
      }
      options.background = *color;
      background = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return false;
    } else {
      positional.push_back(argument);
    }
  }
  if (background && !options.composed) return false;
  if (positional.size() != 2) return false;
  options.input = positional[0];
  options.output = positional[1];
  return true;
}

int Frames(int argc, char** argv) {
  FramesOptions options;
  std::string error;
  if (!ParseArguments(argc, argv, options, error)) return Fail(error.empty() ? kUsage : error);
  if (options.composed)
    return WriteComposedFrames(options.input, options.output.string(), options.background);
  try {
    TGIFImage image;
    // The plain rendering path, whatever the screen: indices with the frame's own colors.
    image.PaintOptions.Exclude(PaintDither);
    image.LoadFromFile(options.input);
    std::error_code error;
    std::filesystem::create_directories(options.output, error);
    if (error) return Fail(options.output.string() + ": " + error.message());
    for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
      TGIFSubImage& frame = *image.Images().Frame(i);
      if (frame.Empty()) continue;
      const std::string fileName = FrameFileName(options.output, i);
      const std::string failure = WritePng(RenderedFrame(frame), fileName);
      if (!failure.empty()) return Fail(fileName + ": " + failure);
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("frames", Frames);

}  // namespace
