#include "color/color_lookup.h"

#include <algorithm>
#include <cstdlib>

TFastColorLookup::TFastColorLookup(HPALETTE palette)
    : TColorLookup(palette),
      paletteCopy_(std::make_unique<TPaletteEntry[]>(256)),
      cellCache_(std::make_unique<std::int16_t[]>(kCellCount)) {
  // A palette may hold more entries than an 8-bit index can name; only the first 256 count.
  const std::uint32_t available = GetPaletteEntries(palette, 0, 0, nullptr);
  colorCount_ = static_cast<std::int32_t>(
      GetPaletteEntries(palette, 0, std::min<std::uint32_t>(available, 256), paletteCopy_.get()));
  std::fill_n(cellCache_.get(), kCellCount, static_cast<std::int16_t>(-1));
  // Each entry claims its own cell unless a lower entry already did.
  for (std::int32_t i = 0; i < colorCount_; ++i) {
    const TPaletteEntry& e = paletteCopy_[i];
    std::int16_t& slot = cellCache_[CellOf(e.peRed, e.peGreen, e.peBlue)];
    if (slot < 0) slot = static_cast<std::int16_t>(i);
  }
}

std::int32_t TFastColorLookup::SearchAndCache(unsigned cell, std::uint8_t red, std::uint8_t green,
                                              std::uint8_t blue) {
  std::int32_t best = 0;
  std::int32_t bestDistance = 0x30000;  // above any real distance (at most 3 * 255)
  for (std::int32_t i = 0; i < colorCount_; ++i) {
    const TPaletteEntry& e = paletteCopy_[i];
    const std::int32_t distance =
        std::abs(e.peRed - red) + std::abs(e.peGreen - green) + std::abs(e.peBlue - blue);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  cellCache_[cell] = static_cast<std::int16_t>(best);
  return best;
}
