// pelvado-gif frames FILE OUTDIR [--composed [--background RRGGBB]]
//
// Loads FILE as a GIF and writes, for every frame i that has pixels, OUTDIR/frame-NNN.png (NNN: i in
// three digits): the frame's own rendering at the frame's size as RGBA, the colors from its active color
// map, alpha 0 exactly where the frame is transparent and the pixel is the transparent color index, else
// 255. Frames are rendered by the plain path, as on a true-color screen. OUTDIR is created when missing.
// With --composed it writes instead what the image control shows after each frame of the animation
// played once (OUTDIR/composed-NNN.png, tools/composed_frames.h), over the background color RRGGBB
// (default 000000).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/graphics/bitmap.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/composed_frames.h"
#include "tools/png_file.h"

namespace {

constexpr const char* kUsage = "usage: pelvado-gif frames FILE OUTDIR [--composed [--background RRGGBB]]\n";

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
  if (bits == nullptr || bits->BitsPerPixel() != 8) throw Exception(toolmsg::FrameNotRendered);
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

std::string FrameFileName(const std::filesystem::path& directory, std::int32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%03d.png", static_cast<int>(index));
  return (directory / name).string();
}

int Frames(int argc, char** argv) {
  bool composed = false;
  TColor background = clBlack;
  TCommandLine line;
  line.Flag("--composed", composed);
  line.Option("--background", [&background](const std::string& text) {
    const std::optional<TColor> color = ParseBackgroundColor(text);
    if (!color) throw ECommandLine(toolmsg::NotAColor(text));
    background = *color;
    return true;
  });
  const std::vector<std::string> files = line.Parse(argc, argv, 2, 2);
  if (line.Given("--background") && !composed) throw ECommandLine(toolmsg::BackgroundWithoutComposed);
  const std::string& input = files[0];
  const std::filesystem::path output = files[1];
  if (composed) {
    WriteComposedFrames(input, output.string(), background);
    return 0;
  }
  TGIFImage image;
  // The plain rendering path, whatever the screen: indices with the frame's own colors.
  image.PaintOptions.Exclude(PaintDither);
  ForFile(input, [&] { image.LoadFromFile(input); });
  std::error_code error;
  std::filesystem::create_directories(output, error);
  if (error) throw EFileError(output.string(), error.message());
  for (std::int32_t i = 0; i < image.Images().Count(); ++i) {
    TGIFSubImage& frame = *image.Images().Frame(i);
    if (frame.Empty()) continue;
    const FramePicture picture = ForFile(input, [&] { return RenderedFrame(frame); });
    WritePngFile(FrameFileName(output, i), picture.width, picture.height, TPngRows::RGBA, picture.rgba.data(),
                 static_cast<std::size_t>(picture.width) * 4);
  }
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("frames", kUsage, Frames);

}  // namespace
