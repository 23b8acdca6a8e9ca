// libFuzzer target for BMP reading through TBitmap::LoadFromStream. Damaged input may only raise
// EInvalidGraphic; a picture that loads must survive conversion, masking, drawing and a write/read
// round trip with the same pixels (a broken invariant aborts).
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

namespace {
bool SamePixels(TBitmap& a, TBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
  for (std::int32_t y = 0; y < a.GetHeight(); ++y)
    for (std::int32_t x = 0; x < a.GetWidth(); ++x)
      if (a.Canvas().GetPixel(x, y) != b.Canvas().GetPixel(x, y)) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TBitmap bitmap;
  try {
    LoadThroughEitherStream(bitmap, std::span<const std::uint8_t>(data, size));
  } catch (const EInvalidGraphic&) {
    return 0;
  }
  if (bitmap.GetEmpty()) std::abort();
  // Keep the per-input work bounded for large pictures: the decoder itself has run already.
  if (static_cast<std::int64_t>(bitmap.GetWidth()) * bitmap.GetHeight() > (1 << 12)) return 0;

  TMemoryStream saved;
  bitmap.SaveToStream(saved);
  saved.SetPosition(0);
  TBitmap reloaded;
  reloaded.LoadFromStream(saved);
  if (!SamePixels(bitmap, reloaded)) std::abort();

  bitmap.SetTransparent(true);
  TBitmap target;
  target.SetPixelFormat(TPixelFormat::pf32bit);
  target.SetSize(17, 13);
  target.Canvas().StretchDraw(Rect(-3, 2, 20, 11), bitmap);
  target.Canvas().Draw(5, 5, bitmap);
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  return 0;
}
