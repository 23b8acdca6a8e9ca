// Stand-in until frame rendering lands: draws a frame pixel by pixel through its active color map.
#include "gif/painter_frame_drawing.h"

#include "gif/extensions.h"
#include "gif/gif_image.h"

void PainterRenderFrame(TGIFSubImage&) {}

// Each edge is mapped on its own instead of scaling the width, so frames that touch on the logical
// screen also touch in the target. With a screen 10 wide and a target 25 wide from 0, a frame at 3
// of width 4 spans 8 to 18, and a neighbor starting at 7 begins at 18.
TRect PainterMapToTarget(const TGIFSubImage& frame, const TRect& t) {
  const TGIFImage* image = frame.Image();
  const std::int32_t w = image->GetWidth(), h = image->GetHeight();
  return Rect(t.left + MulDiv(frame.Left(), t.Width(), w), t.top + MulDiv(frame.Top(), t.Height(), h),
              t.left + MulDiv(frame.Left() + frame.Width(), t.Width(), w),
              t.top + MulDiv(frame.Top() + frame.Height(), t.Height(), h));
}

namespace {
void Stretch(TGIFSubImage& frame, TCanvas& canvas, const TRect& r, bool masked) {
  GdiBitmap* target = nullptr;
  const TRect area = canvas.DrawableArea(r, target);
  if (target == nullptr || area.IsEmpty() || frame.Empty()) return;
  TGIFColorMap& map = frame.ActiveColorMap();
  const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
  const bool transparent = masked && frame.Transparent() && gce != nullptr;
  for (std::int32_t y = area.top; y < area.bottom; ++y) {
    // Measured from r, not from area, so that a clipped draw still picks the same source pixels.
    // The product is taken in 64 bits before the division: row 5 of 10 reads row 2 of a frame 4
    // high.
    const std::int32_t sy = static_cast<std::int32_t>(static_cast<std::int64_t>(y - r.top) * frame.Height() / r.Height());
    for (std::int32_t x = area.left; x < area.right; ++x) {
      const std::int32_t sx = static_cast<std::int32_t>(static_cast<std::int64_t>(x - r.left) * frame.Width() / r.Width());
      const std::uint8_t index = frame.Pixel(sx, sy);
      if (transparent && index == gce->TransparentColorIndex()) continue;
      // An index past the end of the color map is drawn black.
      target->SetPixel(x, y, index < map.Count() ? map.Color(index) : clBlack);
    }
  }
  canvas.Changed();
}
}  // namespace

void PainterPaintFrame(TGIFSubImage& frame, TCanvas& canvas, const TRect& target, bool masked, bool tiled) {
  if (!tiled) {
    Stretch(frame, canvas, PainterMapToTarget(frame, target), masked);
    return;
  }
  const std::int32_t w = frame.Image()->GetWidth(), h = frame.Image()->GetHeight();
  // The sizes are the loop steps below; a step of zero would never end.
  if (w <= 0 || h <= 0) return;
  for (std::int32_t x = target.left + frame.Left(); x < target.right; x += w)
    for (std::int32_t y = target.top + frame.Top(); y < target.bottom; y += h)
      Stretch(frame, canvas, Bounds(x, y, frame.Width(), frame.Height()), masked);
}
