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

TNearestColorLookup::TNearestColorLookup(HPALETTE palette, Damping damping)
    : TColorLookup(palette),
      damping_(damping),
      damped_(damping.numerator != damping.denominator || damping.limit < 255),
      coarse_(std::size_t{1} << 12, 0),
      fine_(std::size_t{1} << 18, 0),
      pool_(1, 0) {
  const std::uint32_t available = GetPaletteEntries(palette, 0, 0, nullptr);
  std::vector<TPaletteEntry> copy(std::min<std::uint32_t>(available, 256));
  colorCount_ = static_cast<std::int32_t>(
      GetPaletteEntries(palette, 0, static_cast<std::uint32_t>(copy.size()), copy.data()));
  for (std::int32_t i = 0; i < colorCount_; ++i) {
    const TPaletteEntry& e = copy[static_cast<std::size_t>(i)];
    entries_.push_back(static_cast<std::uint32_t>(e.peRed) | (static_cast<std::uint32_t>(e.peGreen) << 8) |
                       (static_cast<std::uint32_t>(e.peBlue) << 16) | (static_cast<std::uint32_t>(i) << 24));
  }
}

std::uint32_t TNearestColorLookup::ListCoarse(std::size_t cell) {
  const std::int32_t low[3] = {static_cast<std::int32_t>(cell >> 8) * 16,
                               static_cast<std::int32_t>((cell >> 4) & 15) * 16,
                               static_cast<std::int32_t>(cell & 15) * 16};
  return coarse_[cell] = List(entries_.data(), entries_.size(), low, 16);
}

std::uint32_t TNearestColorLookup::ListFine(std::size_t cell) {
  const std::size_t parent = ((cell >> 14) << 8) | (((cell >> 8) & 15) << 4) | ((cell >> 2) & 15);
  std::uint32_t from = coarse_[parent];
  if (from == 0) from = ListCoarse(parent);
  const std::int32_t low[3] = {static_cast<std::int32_t>(cell >> 12) * 4,
                               static_cast<std::int32_t>((cell >> 6) & 63) * 4,
                               static_cast<std::int32_t>(cell & 63) * 4};
  // The pool may move while the list is made: the parent's list is copied first.
  scratchFrom_.assign(pool_.begin() + from + 1, pool_.begin() + from + 1 + pool_[from]);
  return fine_[cell] = List(scratchFrom_.data(), scratchFrom_.size(), low, 4);
}

std::uint32_t TNearestColorLookup::List(const std::uint32_t* from, std::size_t count,
                                        const std::int32_t (&low)[3], std::int32_t size) {
  // An entry can be nearest to a color of the cell only when its least distance to the cell is at most
  // the greatest distance to the cell of some entry (that entry is at least that near to every color of
  // the cell). Written without branches, so that the compiler can take several entries at a time.
  std::vector<std::int32_t>& least = scratch_;
  least.resize(2 * count);
  std::int32_t* const nearSums = least.data();
  std::int32_t* const farSums = least.data() + count;
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t nearSum = 0, farSum = 0;
    for (int c = 0; c < 3; ++c) {
      const std::int32_t v = static_cast<std::int32_t>((from[i] >> (8 * c)) & 0xFF);
      const std::int32_t below = low[c] - v, above = v - (low[c] + size - 1);
      const std::int32_t nearest = std::max(0, std::max(below, above));
      const std::int32_t farthest = std::max(std::abs(below), std::abs(above));
      nearSum += nearest * nearest;
      farSum += farthest * farthest;
    }
    nearSums[i] = nearSum;
    farSums[i] = farSum;
  }
  std::int32_t bound = 0x7FFFFFFF;
  for (std::size_t i = 0; i < count; ++i) bound = std::min(bound, farSums[i]);
  const std::uint32_t at = static_cast<std::uint32_t>(pool_.size());
  pool_.push_back(0);
  for (std::size_t i = 0; i < count; ++i)
    if (nearSums[i] <= bound) pool_.push_back(from[i]);
  pool_[at] = static_cast<std::uint32_t>(pool_.size() - at - 1);
  return at;
}
