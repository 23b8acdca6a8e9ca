/*
 * Fills a local entry list and passes it to CreatePalette, except for the halftone and system
 * color palettes, which come from the window system. No state is shared, so the builders can run
 * in any order.
 */
#include "color/fixed_palettes.h"

#include <vector>

namespace {
// Each level must lie in 0..255, because the cast keeps only the low 8 bits: 256 would become
// black.
std::unique_ptr<GdiPalette> GrayPalette(std::initializer_list<int> levels) {
  std::vector<TPaletteEntry> entries;
  for (const int v : levels) {
    const auto y = static_cast<std::uint8_t>(v);
    entries.push_back({y, y, y, PC_NOCOLLAPSE});
  }
  return CreatePalette(entries.data(), static_cast<int>(entries.size()));
}
}  // namespace

std::unique_ptr<GdiPalette> Gray256Palette() {
  std::vector<TPaletteEntry> entries(256);
  for (int i = 0; i < 256; ++i) {
    const auto y = static_cast<std::uint8_t>(i);
    entries[i] = {y, y, y, PC_NOCOLLAPSE};
  }
  return CreatePalette(entries.data(), 256);
}

std::unique_ptr<GdiPalette> BlackWhitePalette() { return GrayPalette({0, 255}); }

std::unique_ptr<GdiPalette> SystemGrayPalette() { return GrayPalette({0, 128, 192, 255}); }

std::unique_ptr<GdiPalette> HalftonePalette() {
  // The halftone palette is made for the screen; without a screen context there is none to make.
  if (GetScreenDC() == nullptr) throw EOutOfResources(msg::OutOfResources);
  return CreateHalftonePalette();
}

std::unique_ptr<GdiPalette> ColorCubePalette() {
  std::vector<TPaletteEntry> entries;
  entries.reserve(216);
  // Red must stay the outer loop and blue the inner one to give the index r*36 + g*6 + b: levels
  // (1, 2, 3) land in entry 51 as (51, 102, 153).
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        entries.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                           static_cast<std::uint8_t>(b * 51), 0});
  return CreatePalette(entries.data(), 216);
}

std::unique_ptr<GdiPalette> SystemColorsPalette() { return CopyPalette(GetStockDefaultPalette()); }
