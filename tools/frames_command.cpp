// pelvado-gif frames FILE OUTDIR [--composed [--background RRGGBB]]
//
// Loads FILE as a GIF and writes, for every frame i that has pixels, OUTDIR/frame-NNN.png (NNN: i in
// three digits): the frame's own rendering at the frame's size as RGBA, the colors from its active color
// map, alpha 0 exactly where the frame is transparent and the pixel is the transparent color index, else
// 255. Frames are rendered by the plain path, as on a true-color screen. OUTDIR is created when missing.
// With --composed it writes instead what the image control shows after each frame of the animation
// played once (OUTDIR/composed-NNN.png, tools/composed_frames.h), over the background color RRGGBB
// (default 000000).
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gif/gif_image.h"
#include "platform/graphics/bitmap.h"
#include "tools/command_line.h"
#include "tools/commands.h"
#include "tools/composed_frames.h"
#include "tools/png_file.h"

namespace {

constexpr const char* kUsage = "usage: pelvado-gif frames FILE OUTDIR [--composed [--background RRGGBB]]\n";

// Writes the frame's own rendering, its cached bitmap (palette indices with the color table of the
// frame's colors) and its transparency mask, as an RGBA PNG, converting a row at a time.
void WriteFramePng(TGIFSubImage& frame, const std::string& input, const std::string& fileName) {
  const std::pair<HBITMAP, HBITMAP> rendering = ForFile(input, [&] {
    TBitmap* bitmap = frame.Bitmap();
    HBITMAP rendered = bitmap ? bitmap->Handle() : nullptr;
    if (rendered == nullptr || rendered->BitsPerPixel() != 8) throw Exception(toolmsg::FrameNotRendered);
    return std::pair<HBITMAP, HBITMAP>(rendered, frame.HasMask() ? frame.Mask() : nullptr);
  });
  // Named copies, not a structured binding: the row function below captures them.
  const HBITMAP bits = rendering.first;
  const HBITMAP mask = rendering.second;
  const std::int32_t width = bits->Width();
  // Red, green, blue, opaque for every index; black for an index beyond the color table.
  const TColorTable& table = bits->ColorTable();
  std::array<std::array<std::uint8_t, 4>, 256> colors{};
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const TRGBQuad color = i < table.size() ? table[i] : TRGBQuad{};
    colors[i] = {color.rgbRed, color.rgbGreen, color.rgbBlue, 255};
  }
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
  WritePngFile(fileName, width, bits->Height(), TPngRows::RGBA, [&](std::int32_t y) {
    const std::uint8_t* row = bits->Row(y);
    const std::uint8_t* maskRow = mask ? mask->Row(y) : nullptr;
    std::uint8_t* out = rgba.data();
    for (std::int32_t x = 0; x < width; ++x, out += 4) {
      std::memcpy(out, colors[row[x]].data(), 4);
      if (maskRow && ((maskRow[x >> 3] >> (7 - (x & 7))) & 1)) out[3] = 0;
    }
    return rgba.data();
  });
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
    WriteFramePng(frame, input, FrameFileName(output, i));
  }
  return 0;
}

[[maybe_unused]] const bool registered = RegisterCommand("frames", kUsage, Frames);

}  // namespace
