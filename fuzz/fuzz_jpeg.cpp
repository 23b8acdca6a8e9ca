// libFuzzer target for the JPEG graphic: header loading, decoding and drawing.
//
// The last input byte picks a mode: bit 0 decodes for an 8-bit screen (libjpeg's color quantization
// into a palette) instead of 24 bits. Any input must either load or fail with EInvalidGraphic, leaving
// the image empty; a loaded picture has its header's size, and decoding either gives a bitmap of that
// size or fails with EJPEG, which the next decode raises again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/fuzz_streams.h"
#include "platform/formats/jpeg_image.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[size - 1];
  Screen::SetFormat((mode & 1) ? 8 : 24, 1);
  MeasureJPEGScreen();

  TJPEGImage image;
  try {
    LoadThroughEitherStream(image, std::span<const std::uint8_t>(data, size - 1));
  } catch (const EInvalidGraphic&) {
    if (!image.GetEmpty()) std::abort();
    return 0;
  }
  const std::int32_t w = image.GetWidth(), h = image.GetHeight();
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) std::abort();
  // Keep the per-input work bounded: the header has been read; decode only moderate pictures.
  if (static_cast<std::int64_t>(w) * h > (1 << 20)) return 0;

  try {
    TBitmap& bitmap = image.Bitmap();
    if (bitmap.GetWidth() != w || bitmap.GetHeight() != h) std::abort();
  } catch (const EJPEG& first) {
    try {
      image.Bitmap();
    } catch (const EJPEG& again) {
      if (again.MessageCode() != first.MessageCode()) std::abort();
      return 0;
    }
    std::abort();  // a failed decode must fail again until the next load
  }
  image.GetPalette();

  TBitmap target;
  target.SetPixelFormat(TPixelFormat::pf24bit);
  target.SetSize(19, 15);
  target.Canvas().StretchDraw(Rect(-2, 1, 21, 12), image);
  target.Canvas().Draw(4, 3, image);
  return 0;
}
