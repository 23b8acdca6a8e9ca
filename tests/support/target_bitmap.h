// A drawing target for graphic tests: a 24-bit bitmap of the given size filled with one color.
#pragma once

#include <memory>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

inline std::unique_ptr<TBitmap> FilledTarget(int width, int height, TColor color) {
  auto target = std::make_unique<TBitmap>();
  target->SetPixelFormat(TPixelFormat::pf24bit);
  target->SetSize(width, height);
  target->Canvas().Brush.Color = color;
  target->Canvas().FillRect(Rect(0, 0, width, height));
  return target;
}
