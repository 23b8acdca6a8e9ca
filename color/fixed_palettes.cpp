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
  // The 216 colors of the cube stand in the halftone palette at entries 10 to 225, in the same order
  // (entry 10 + r * 36 + g * 6 + b holds 51 * r, 51 * g, 51 * b): the one place the cube is built.
  constexpr int kFirst = 10, kCount = 216;
  std::vector<TPaletteEntry> entries = GetStockHalftonePalette()->Entries();
  for (auto& e : entries) e.peFlags = 0;
  return CreatePalette(entries.data() + kFirst, kCount);
}

std::unique_ptr<GdiPalette> SystemColorsPalette() { return CopyPalette(GetStockDefaultPalette()); }
