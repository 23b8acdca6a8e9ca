// libFuzzer target for the ICO reader and the icon graphic: loading, the GetIconInfo query and drawing
// (stretched and clipped). Any input must either load or fail with EInvalidGraphic; a loaded icon must
// have a sane size and hand out a color image and a mask of that size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_streams.h"
#include "platform/formats/icon.h"
#include "platform/graphics/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TIcon icon;
  try {
    LoadThroughEitherStream(icon, std::span<const std::uint8_t>(data, size));
  } catch (const EInvalidGraphic&) {
    if (!icon.GetEmpty()) std::abort();  // a failed load keeps the (empty) previous state
    return 0;
  }
  const std::int32_t w = icon.GetWidth(), h = icon.GetHeight();
  if (w <= 0 || h <= 0 || icon.Handle() == nullptr) std::abort();

  TIconInfo info;
  if (!GetIconInfo(icon.Handle(), &info)) std::abort();
  if (info.hbmColor->Width() != w || info.hbmColor->Height() != h || info.hbmMask->Width() != w ||
      info.hbmMask->Height() != h || !info.hbmMask->IsMonochrome())
    std::abort();

  // Draw at natural size and stretched onto a small target partly outside it, with a clip rectangle.
  TBitmap target;
  target.SetPixelFormat(TPixelFormat::pf24bit);
  target.SetSize(24, 20);
  target.Canvas().Draw(-3, -2, icon);
  target.Canvas().SetClipRect(Rect(2, 2, 20, 18));
  target.Canvas().StretchDraw(Rect(1, 1, 1 + (w % 37) + 1, 1 + (h % 29) + 1), icon);
  return 0;
}
