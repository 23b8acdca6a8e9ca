// Helpers of the rendering and drawing tests: small still GIFs described by their parts, a palette
// screen for the length of a test, and drawing targets.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gif/gif_image.h"
#include "gif_fixture.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/gdi.h"

namespace giftest {

// One frame of a still GIF: its place, pixels (row by row), local colors (none: the global ones) and
// transparent index (none: not transparent).
struct FrameSpec {
  std::uint16_t left = 0, top = 0, width = 1, height = 1;
  Bytes pixels;
  std::vector<TColor> localColors;
  std::optional<std::uint8_t> transparent;
};

// Color table bytes of the colors (red in the low byte of each).
inline Bytes ColorBytes(const std::vector<TColor>& colors) {
  Bytes out;
  for (TColor c : colors) out.insert(out.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
  return out;
}

// The size bits of a color table of n colors (2 << bits entries, padded with black).
inline std::uint8_t TableSizeBits(std::size_t n) {
  std::uint8_t bits = 0;
  while ((std::size_t{2} << bits) < n) ++bits;
  return bits;
}

inline Bytes PaddedColorBytes(const std::vector<TColor>& colors) {
  Bytes out = ColorBytes(colors);
  out.resize((std::size_t{2} << TableSizeBits(colors.size())) * 3, 0);
  return out;
}

// A GIF of a screen of the given size, the global colors (none: no global table) and the frames.
inline Bytes GifFile(std::uint16_t width, std::uint16_t height, const std::vector<TColor>& globalColors,
                     const std::vector<FrameSpec>& frames) {
  Bytes out =
      globalColors.empty()
          ? Header(width, height, 0)
          : Cat({Header(width, height, static_cast<std::uint8_t>(0x80 | TableSizeBits(globalColors.size()))),
                 PaddedColorBytes(globalColors)});
  for (const FrameSpec& f : frames) {
    if (f.transparent) out = Cat({out, GraphicControl(0x01, 0, *f.transparent)});
    const bool local = !f.localColors.empty();
    out = Cat({out, ImageDescriptor(
                        f.left, f.top, f.width, f.height,
                        local ? static_cast<std::uint8_t>(0x80 | TableSizeBits(f.localColors.size())) : 0)});
    if (local) out = Cat({out, PaddedColorBytes(f.localColors)});
    out = Cat({out, EncodedImage(8, f.pixels)});
  }
  return Cat({out, {0x3B}});
}

// A still GIF whose one frame covers the screen.
inline Bytes StillGif(std::uint16_t width, std::uint16_t height, const std::vector<TColor>& colors,
                      const Bytes& pixels, std::optional<std::uint8_t> transparent = std::nullopt) {
  return GifFile(width, height, colors, {FrameSpec{0, 0, width, height, pixels, {}, transparent}});
}

// The screen's format (and the codec's palette-display flag with it) for the length of a scope.
class ScreenFormat {
 public:
  explicit ScreenFormat(int bitsPerPixel) : oldBits_(Screen::BitsPerPixel()), oldPlanes_(Screen::Planes()) {
    Screen::SetFormat(bitsPerPixel, 1);
    RegisterGIFFormat();
  }
  ~ScreenFormat() {
    Screen::SetFormat(oldBits_, oldPlanes_);
    RegisterGIFFormat();
  }
  ScreenFormat(const ScreenFormat&) = delete;
  ScreenFormat& operator=(const ScreenFormat&) = delete;

 private:
  int oldBits_, oldPlanes_;
};

// Pixels of a bitmap as colors, row by row.
inline std::vector<TColor> Colors(TBitmap& bitmap) {
  std::vector<TColor> out;
  GdiBitmap* bits = bitmap.Handle();
  for (std::int32_t y = 0; y < bits->Height(); ++y)
    for (std::int32_t x = 0; x < bits->Width(); ++x) out.push_back(bits->GetPixel(x, y));
  return out;
}

// The mask bit of a pixel (1: transparent).
inline bool MaskBit(HBITMAP mask, std::int32_t x, std::int32_t y) { return mask->GetRaw(x, y) != 0; }

}  // namespace giftest
