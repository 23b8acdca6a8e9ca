// Small bitmaps built in tests: 24-bit pictures from a pixel function, and pixel reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphics.h"

namespace test_bitmaps {

using Rgb = std::array<int, 3>;

// A 24-bit bitmap whose pixel (x, y) is pixel(x, y).
inline std::unique_ptr<TBitmap> Make24(int width, int height, const std::function<Rgb(int, int)>& pixel) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::pf24bit);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<std::uint8_t*>(bitmap->ScanLine(y));
    for (int x = 0; x < width; ++x) {
      const Rgb c = pixel(x, y);
      row[3 * x] = static_cast<std::uint8_t>(c[2]);
      row[3 * x + 1] = static_cast<std::uint8_t>(c[1]);
      row[3 * x + 2] = static_cast<std::uint8_t>(c[0]);
    }
  }
  return bitmap;
}

// The indices of an 8-bit bitmap, row by row.
inline std::vector<int> Indices(TBitmap& bitmap) {
  std::vector<int> out;
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(bitmap.ScanLine(y));
    out.insert(out.end(), row, row + bitmap.GetWidth());
  }
  return out;
}

}  // namespace test_bitmaps
